#pragma once
// The profile editor: one connection profile's fields, Save with its checks,
// and a test connection to the database it names.
#include <memory>
#include <string>

#include "framework/db/ConnectionPool.h"
#include "host/gui/Form_Template.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace lumora::gui {

class Tfr_SettingKoneksi : public Tfr_template {
  Q_OBJECT

 public:
  explicit Tfr_SettingKoneksi(ServerHost& host, QWidget* parent = nullptr);
  ~Tfr_SettingKoneksi() override;

  QLineEdit* edt_connection_name;
  QLineEdit* edt_host_server;
  QLineEdit* edt_port;
  QLineEdit* edt_user_name;
  QLineEdit* edt_password;
  QLineEdit* edt_database_name;
  QLineEdit* edt_db_report;
  QLineEdit* edt_host_id;
  QLineEdit* edt_ip_vpn;
  QCheckBox* chk_online;
  QCheckBox* chk_test_koneksi;
  QPushButton* bt_save;
  QPushButton* bt_cancel;
  QPushButton* bt_test;

  // Result for the opener: 0 when opened, 2 after Save. Cancel and closing
  // the window leave it at 0.
  int Tag = 0;
  // Section of the profile being edited (KONEKSI_nn), set by the opener; the
  // connection test takes the stored credentials from it when the fields are blank.
  std::string cNamaKoneksi;

  void bt_saveClick();
  void bt_testClick();
  void bt_cancelClick();

 private:
  // Connects the test connection with the fields' values. A server that
  // cannot be reached or refuses the login throws, as does a Port that is
  // not a number.
  bool ConnectTest();

  std::unique_ptr<Session> MyConTest;
};

}  // namespace lumora::gui
