#pragma once
// The profile list dialog: the update settings for reading, the connection
// profiles of the ini file, and New, Edit and Delete on them.
#include <string>

#include "host/gui/Form_Template.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace lumora::gui {

class Tfr_SettingKoneksi;

class Tfr_ProgramSetting : public Tfr_template {
  Q_OBJECT

 public:
  explicit Tfr_ProgramSetting(ServerHost& host, QWidget* parent = nullptr);

  // Update settings: shown only, never stored by this dialog.
  QLineEdit* edt_nm_versi;
  QLineEdit* edt_nm_domain;
  QLineEdit* edt_file_setup;
  QLineEdit* edt_ip_sms_center;
  QLineEdit* edt_ftp_domain;
  QLineEdit* edt_ftp_username;
  QLineEdit* edt_ftp_folder;
  QLineEdit* edt_ftp_password;
  // The profiles, and the selected one.
  QComboBox* cb_backup_db;
  QLineEdit* edt_host_server;
  QLineEdit* edt_port;
  QLineEdit* edt_db_name;
  QLineEdit* edt_db_report_name;
  QLineEdit* edt_host_id;
  QLineEdit* edt_ip_vpn;
  QPushButton* bt_new;
  QPushButton* bt_edit;
  QPushButton* bt_delete;
  QPushButton* bt_save;
  QPushButton* scButton1;

  void cb_backup_dbChange();
  void bt_newClick();
  void bt_editClick();
  void bt_deleteClick();
  void scButton1Click();

  // The list item the operator has selected, -1 when none is (also when the
  // text was typed over).
  int SelectedIndex() const;

 private:
  void FormCreateProgramSetting();
  int MaxKoneksi() const;
  void Select(int index);
  // Writes the editor's fields into the section; credentials enciphered.
  // `keepBlankCredentials`: a blank user name or password leaves the stored one.
  void WriteProfile(const std::string& section, const Tfr_SettingKoneksi& ed, bool keepBlankCredentials);
};

}  // namespace lumora::gui
