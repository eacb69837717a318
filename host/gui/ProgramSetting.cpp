/*
 * Shows the update settings from the ini file's Configuration section and lets the operator list,
 * add, edit and delete connection profiles. The constructor lays the widgets into scGPPanel1,
 * routes each handler through Guarded, then fills the dialog from the ini. A combo entry at index
 * i maps to the section ProfileSection(i + 1). Select is the one way to change the current entry,
 * and cb_backup_dbChange then copies that section into the fields. New and Edit open a
 * Tfr_SettingKoneksi and write the profile straight into the ini only when its Tag comes back as
 * 2, so Save and Cancel only close the dialog.
 */
#include "host/gui/ProgramSetting.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "framework/ini/IniFile.h"
#include "framework/util/TemolabsVAR.h"
#include "host/gui/MessageUnit.h"
#include "host/gui/SettingKoneksi.h"

namespace lumora::gui {
namespace {

constexpr const char* kConfiguration = "Configuration";

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string Text(const QLineEdit* e) { return e->text().toStdString(); }

}  // namespace

Tfr_ProgramSetting::Tfr_ProgramSetting(ServerHost& host, QWidget* parent)
    : Tfr_template(host, QStringLiteral("fr_ProgramSetting"), parent) {
  setWindowTitle(QStringLiteral("Program Setting"));
  setFixedSize(640, 420);

  auto* page = new QVBoxLayout(scGPPanel1);
  page->setContentsMargins(14, 12, 14, 12);
  page->setSpacing(10);

  // The label's object name drops the first four characters of the edit's name, so "edt_port"
  // yields "lbl_port". Every caller passes an "edt_" name, which keeps the pointer arithmetic
  // inside the string.
  auto field = [this](QGridLayout* grid, int row, int col, const char* name, const char* caption) {
    auto* label = new QLabel(QString::fromUtf8(caption), scGPPanel1);
    label->setObjectName(QStringLiteral("lbl_") + QString::fromUtf8(name + 4));
    auto* edit = new QLineEdit(scGPPanel1);
    edit->setObjectName(QString::fromUtf8(name));
    label->setBuddy(edit);
    grid->addWidget(label, row, col);
    grid->addWidget(edit, row, col + 1);
    return edit;
  };

  auto* update = new QGroupBox(QStringLiteral("Update"), scGPPanel1);
  update->setObjectName(QStringLiteral("grp_update"));
  auto* top = new QGridLayout(update);
  top->setHorizontalSpacing(10);
  // Each grid holds two label/edit pairs per row, in columns 0–1 and 2–3. The stretch on columns 1
  // and 3 lets only the edits grow.
  edt_nm_versi = field(top, 0, 0, "edt_nm_versi", "Lumora Version");
  edt_nm_domain = field(top, 1, 0, "edt_nm_domain", "Nama Domain Update");
  edt_file_setup = field(top, 2, 0, "edt_file_setup", "Nama File Setup");
  edt_ip_sms_center = field(top, 3, 0, "edt_ip_sms_center", "IP SMS Center");
  edt_ftp_domain = field(top, 0, 2, "edt_ftp_domain", "FTP Domain");
  edt_ftp_username = field(top, 1, 2, "edt_ftp_username", "FTP Username");
  edt_ftp_folder = field(top, 2, 2, "edt_ftp_folder", "FTP Folder");
  edt_ftp_password = field(top, 3, 2, "edt_ftp_password", "FTP Password");
  edt_ftp_password->setEchoMode(QLineEdit::Password);
  top->setColumnStretch(1, 1);
  top->setColumnStretch(3, 1);
  page->addWidget(update);

  auto* profile = new QGroupBox(QStringLiteral("Koneksi Database"), scGPPanel1);
  profile->setObjectName(QStringLiteral("grp_koneksi"));
  auto* mid = new QGridLayout(profile);
  mid->setHorizontalSpacing(10);
  auto* nameLabel = new QLabel(QStringLiteral("Connection Name"), scGPPanel1);
  nameLabel->setObjectName(QStringLiteral("lbl_backup_db"));
  cb_backup_db = new QComboBox(scGPPanel1);
  cb_backup_db->setObjectName(QStringLiteral("cb_backup_db"));
  // Typing in the combo never adds an item. If the text no longer matches the current item,
  // SelectedIndex reports no selection.
  cb_backup_db->setEditable(true);
  cb_backup_db->setInsertPolicy(QComboBox::NoInsert);
  cb_backup_db->setToolTip(QStringLiteral("Nama Database"));
  nameLabel->setBuddy(cb_backup_db);
  mid->addWidget(nameLabel, 0, 0);
  mid->addWidget(cb_backup_db, 0, 1, 1, 3);
  edt_host_server = field(mid, 1, 0, "edt_host_server", "Host Server");
  edt_port = field(mid, 1, 2, "edt_port", "Port");
  edt_db_name = field(mid, 2, 0, "edt_db_name", "Database Name");
  edt_db_report_name = field(mid, 2, 2, "edt_db_report_name", "Database Report Name");
  edt_host_id = field(mid, 3, 0, "edt_host_id", "Host ID");
  edt_ip_vpn = field(mid, 3, 2, "edt_ip_vpn", "Host IP VPN");
  mid->setColumnStretch(1, 1);
  mid->setColumnStretch(3, 1);
  page->addWidget(profile);

  auto* profileButtons = new QHBoxLayout;
  bt_new = new QPushButton(QStringLiteral("New"), scGPPanel1);
  bt_new->setObjectName(QStringLiteral("bt_new"));
  bt_edit = new QPushButton(QStringLiteral("Edit"), scGPPanel1);
  bt_edit->setObjectName(QStringLiteral("bt_edit"));
  bt_delete = new QPushButton(QStringLiteral("Delete"), scGPPanel1);
  bt_delete->setObjectName(QStringLiteral("bt_delete"));
  profileButtons->addWidget(bt_new);
  profileButtons->addWidget(bt_edit);
  profileButtons->addWidget(bt_delete);
  profileButtons->addStretch(1);
  page->addLayout(profileButtons);
  page->addStretch(1);

  auto* closeButtons = new QHBoxLayout;
  closeButtons->addStretch(1);
  bt_save = new QPushButton(QStringLiteral("Save"), scGPPanel1);
  bt_save->setObjectName(QStringLiteral("bt_save"));
  scButton1 = new QPushButton(QStringLiteral("Cancel"), scGPPanel1);
  scButton1->setObjectName(QStringLiteral("scButton1"));
  closeButtons->addWidget(bt_save);
  closeButtons->addWidget(scButton1);
  page->addLayout(closeButtons);
  for (QPushButton* b : {bt_new, bt_edit, bt_delete, bt_save, scButton1}) {
    // No button becomes the dialog's default, so Enter in a field presses none of them.
    b->setAutoDefault(false);
    b->setMinimumSize(90, 30);
  }

  // Each click runs its member handler inside Guarded, so an error shows in the error box and the
  // dialog stays open.
  auto on = [this](QPushButton* b, void (Tfr_ProgramSetting::*handler)()) {
    connect(b, &QPushButton::clicked, this, [this, handler] { Guarded([&] { (this->*handler)(); }); });
  };
  on(bt_new, &Tfr_ProgramSetting::bt_newClick);
  on(bt_edit, &Tfr_ProgramSetting::bt_editClick);
  on(bt_delete, &Tfr_ProgramSetting::bt_deleteClick);
  on(scButton1, &Tfr_ProgramSetting::scButton1Click);
  // The dialog stores nothing of its own: Save closes it as Cancel does.
  connect(bt_save, &QPushButton::clicked, this, &QDialog::accept);
  // Every change the code makes to the list is done under a QSignalBlocker and followed by Select.
  // This handler therefore runs once for each change, not once for every item touched.
  connect(cb_backup_db, &QComboBox::currentIndexChanged, this,
          [this] { Guarded([this] { cb_backup_dbChange(); }); });

  FormCreate();
  // An error here (a MaxKoneksi that is not a number) is shown and the
  // dialog opens with what was filled so far.
  Guarded([this] { FormCreateProgramSetting(); });
}

int Tfr_ProgramSetting::MaxKoneksi() const {
  // A missing key gives 5 profiles. The limit is passed to both ListProfiles and DeleteProfile.
  return StrToInt(IniGetStringValue(host_.IniFile(), kConfiguration, "MaxKoneksi", "5"));
}

void Tfr_ProgramSetting::FormCreateProgramSetting() {
  const std::string& ini = host_.IniFile();
  auto config = [&](const char* key, const char* def) {
    return Q(IniGetStringValue(ini, kConfiguration, key, def));
  };
  // The version shown comes from AmbilVersi, not from the ini.
  edt_nm_versi->setText(Q(AmbilVersi()));
  edt_nm_domain->setText(config("WebHost", ""));
  edt_file_setup->setText(config("FileSetup", "NovuDev.zip"));
  edt_ip_sms_center->setText(config("ServerPusat", ""));
  edt_ftp_domain->setText(config("FTPName", ""));
  edt_ftp_username->setText(config("FTPUser", ""));
  edt_ftp_folder->setText(config("FTPFolder", "/public/ftp/upload/"));
  // The FTP password is never loaded into the dialog.
  edt_ftp_password->clear();
  const int max = MaxKoneksi();

  {
    const QSignalBlocker quiet(cb_backup_db);
    cb_backup_db->clear();
    for (const std::string& name : ListProfiles(ini, max, false)) cb_backup_db->addItem(Q(name));
  }
  // On an empty list the combo stays at index -1, so cb_backup_dbChange returns without touching
  // the fields.
  Select(0);
}

int Tfr_ProgramSetting::SelectedIndex() const {
  const int i = cb_backup_db->currentIndex();
  // Returns -1 when nothing is selected or when the typed text differs from the item. For example,
  // item "Cabang" edited to "Caban" gives -1, so Edit and Delete then do nothing.
  if (i < 0 || cb_backup_db->currentText() != cb_backup_db->itemText(i)) return -1;
  return i;
}

void Tfr_ProgramSetting::Select(int index) {
  {
    const QSignalBlocker quiet(cb_backup_db);
    cb_backup_db->setCurrentIndex(index);
  }
  // Called directly, because the index change itself was blocked. This fills the fields exactly
  // once.
  cb_backup_dbChange();
}

void Tfr_ProgramSetting::cb_backup_dbChange() {
  const int i = SelectedIndex();
  // With no valid selection the profile fields keep whatever they showed before.
  if (i < 0) return;
  const std::string& ini = host_.IniFile();
  const std::string section = ProfileSection(i + 1);
  auto get = [&](const char* key, const char* def) { return Q(IniGetStringValue(ini, section, key, def)); };
  edt_host_server->setText(get("Host", "localhost"));
  // These defaults appear only when the section lacks the key; nothing is written.
  edt_port->setText(get("Port", "3308"));
  edt_db_name->setText(get("DatabaseName", "test"));
  edt_db_report_name->setText(get("DatabaseReport", "report"));
  edt_host_id->setText(get("Id", "HO"));
  edt_ip_vpn->setText(get("HostVPN", ""));
}

void Tfr_ProgramSetting::WriteProfile(const std::string& section, const Tfr_SettingKoneksi& ed,
                                      bool keepBlankCredentials) {
  const std::string& ini = host_.IniFile();
  // Each key is written to the ini as soon as it is set, so the profile is stored before the
  // dialog is closed.
  auto put = [&](const char* key, const std::string& value) { IniSetStringValue(ini, section, key, value); };
  put("Name", Text(ed.edt_connection_name));
  put("Host", Text(ed.edt_host_server));
  put("Port", Text(ed.edt_port));
  const std::string user = Text(ed.edt_user_name);
  const std::string pass = Text(ed.edt_password);
  // A new profile always gets a UserName key (empty when blank); an edited
  // one keeps what is stored unless something was typed.
  if (!keepBlankCredentials || !Empty(user)) put("UserName", EncryptPass(user));
  // The password is written only when one was typed, for new and edited profiles alike. A blank
  // one leaves any stored value in place.
  if (!Empty(pass)) put("Password", EncryptPass(pass));
  put("DatabaseName", Text(ed.edt_database_name));
  put("DatabaseReport", Text(ed.edt_db_report));
  put("Id", Text(ed.edt_host_id));
  put("HostVPN", Text(ed.edt_ip_vpn));
  put("Online", ed.chk_online->isChecked() ? "Y" : "N");
}

void Tfr_ProgramSetting::bt_newClick() {
  // The new profile takes the section after the last listed one: with 3 profiles listed, n is 4
  // and the section is ProfileSection(4).
  const int n = cb_backup_db->count() + 1;
  const std::string section = ProfileSection(n);
  const std::string& ini = host_.IniFile();
  auto get = [&](const char* key, const char* def) { return Q(IniGetStringValue(ini, section, key, def)); };

  Tfr_SettingKoneksi ed(host_, this);
  ed.cNamaKoneksi = section;
  // The editor is filled from that section if it still holds keys, else from the defaults.
  ed.edt_connection_name->setText(get("Name", "new connection"));
  ed.edt_host_server->setText(get("Host", "localhost"));
  ed.edt_port->setText(get("Port", "3308"));
  ed.edt_database_name->setText(get("DatabaseName", "test"));
  ed.edt_db_report->setText(get("DatabaseReport", "report"));
  ed.edt_host_id->setText(get("Id", "HO"));
  ed.edt_ip_vpn->setText(get("HostVPN", ""));
  ed.chk_online->setChecked(get("Online", "") == QLatin1String("Y"));
  ed.Tag = 0;
  ed.exec();
  // Only Tag 2, set by the editor, leads to a write. Any other value, including the 0 set above,
  // leaves the ini and the list untouched.
  if (ed.Tag != 2) return;

  WriteProfile(section, ed, false);
  {
    const QSignalBlocker quiet(cb_backup_db);
    // Index n - 1 is the end of the list, where the new profile then becomes the selection.
    cb_backup_db->insertItem(n - 1, ed.edt_connection_name->text());
  }
  Select(n - 1);
}

void Tfr_ProgramSetting::bt_editClick() {
  const int i = SelectedIndex();
  if (i < 0) return;  // only a listed profile can be edited
  const std::string section = ProfileSection(i + 1);
  const std::string& ini = host_.IniFile();
  // Editing shows exactly what is stored, blank for any missing key, with no defaults.
  auto get = [&](const char* key) { return Q(IniGetStringValue(ini, section, key, "")); };

  Tfr_SettingKoneksi ed(host_, this);
  ed.cNamaKoneksi = section;
  ed.edt_connection_name->setText(get("Name"));
  ed.edt_host_server->setText(get("Host"));
  ed.edt_port->setText(get("Port"));
  ed.edt_database_name->setText(get("DatabaseName"));
  ed.edt_db_report->setText(get("DatabaseReport"));
  ed.edt_host_id->setText(get("Id"));
  ed.edt_ip_vpn->setText(get("HostVPN"));
  ed.chk_online->setChecked(get("Online") == QLatin1String("Y"));
  ed.Tag = 0;
  ed.exec();
  if (ed.Tag != 2) return;

  // Passing true keeps the stored user name when the field was left blank.
  WriteProfile(section, ed, true);
  {
    const QSignalBlocker quiet(cb_backup_db);
    cb_backup_db->setItemText(i, ed.edt_connection_name->text());
  }
  Select(i);
}

void Tfr_ProgramSetting::bt_deleteClick() {
  const int i = SelectedIndex();
  if (i < 0) return;
  const int max = MaxKoneksi();
  // The question names the profile. SelectedIndex has already checked that this text matches the
  // item.
  if (!Pesan(3, QStringLiteral("Yakin menghapus koneksi ") + cb_backup_db->currentText() +
                    QStringLiteral(" ?")))
    return;
  DeleteProfile(host_.IniFile(), i, max);
  {
    const QSignalBlocker quiet(cb_backup_db);
    cb_backup_db->removeItem(i);
    // An empty list gets a placeholder item, so the combo always has an entry to select.
    if (cb_backup_db->count() == 0) cb_backup_db->addItem(Q(ProfileSection(1) + " Empty"));
  }
  // The profile above the deleted one is selected. Deleting the first selects whatever is now
  // first.
  Select(i > 0 ? i - 1 : 0);
}

void Tfr_ProgramSetting::scButton1Click() { reject(); }

}  // namespace lumora::gui
