/*
 * Builds the profile editor: nine labelled fields, two check boxes and the Test, Save and Cancel
 * buttons, with each button's handler run through Guarded. Save checks the required fields, runs
 * ConnectTest when "Test Connection" is ticked, then sets Tag to 2 and accepts. ConnectTest fills
 * the connection settings from the fields. A blank user name or password falls back to the
 * deciphered value in section cNamaKoneksi of the host's ini file, so the opener sets that section
 * before Test or Save. The resulting session is kept in MyConTest.
 */
#include "host/gui/SettingKoneksi.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "framework/ini/IniFile.h"
#include "framework/util/TemolabsVAR.h"
#include "host/gui/MessageUnit.h"

namespace lumora::gui {
namespace {

constexpr const char* kFieldsMissing = "Semua field harap di isi dengan benar...!";
constexpr const char* kConnected = "Koneksi berhasil...!";
constexpr const char* kNotConnected = "Koneksi gagal, harap periksa kembali...!";

std::string Text(const QLineEdit* e) { return e->text().toStdString(); }

}  // namespace

Tfr_SettingKoneksi::Tfr_SettingKoneksi(ServerHost& host, QWidget* parent)
    : Tfr_template(host, QStringLiteral("fr_SettingKoneksi"), parent) {
  setWindowTitle(QStringLiteral("Setting Koneksi"));
  setFixedSize(440, 370);

  auto* page = new QVBoxLayout(scGPPanel1);
  page->setContentsMargins(18, 16, 18, 14);
  page->setSpacing(10);
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(7);
  int row = 0;
  // Captures row by reference: each call puts the label in column 0 and the edit in column 1 of
  // the current row and moves on, so the nine fields fill rows 0 to 8 and the check boxes take row
  // 9.
  auto field = [&](const char* name, const char* caption) {
    auto* label = new QLabel(QString::fromUtf8(caption), scGPPanel1);
    // Skips the four-character "edt_" prefix every name passed here has, so "edt_host_server"
    // gives the label "lbl_host_server".
    label->setObjectName(QStringLiteral("lbl_") + QString::fromUtf8(name + 4));
    auto* edit = new QLineEdit(scGPPanel1);
    edit->setObjectName(QString::fromUtf8(name));
    label->setBuddy(edit);
    grid->addWidget(label, row, 0);
    grid->addWidget(edit, row, 1);
    ++row;
    return edit;
  };
  edt_connection_name = field("edt_connection_name", "Connection Name");
  edt_host_server = field("edt_host_server", "Host Server");
  edt_port = field("edt_port", "Port");
  edt_user_name = field("edt_user_name", "User name");
  edt_password = field("edt_password", "Password");
  edt_password->setEchoMode(QLineEdit::Password);
  edt_database_name = field("edt_database_name", "Database Name");
  edt_db_report = field("edt_db_report", "Database Report Name");
  edt_host_id = field("edt_host_id", "Host ID");
  edt_ip_vpn = field("edt_ip_vpn", "Host IP VPN");
  chk_online = new QCheckBox(QStringLiteral("Online"), scGPPanel1);
  chk_online->setObjectName(QStringLiteral("chk_online"));
  chk_test_koneksi = new QCheckBox(QStringLiteral("Test Connection"), scGPPanel1);
  chk_test_koneksi->setObjectName(QStringLiteral("chk_test_koneksi"));
  // Ticked from the start, so Save tests the connection unless the operator unticks it.
  chk_test_koneksi->setChecked(true);
  auto* checks = new QHBoxLayout;
  checks->addWidget(chk_online);
  checks->addWidget(chk_test_koneksi);
  checks->addStretch(1);
  grid->addLayout(checks, row++, 1);
  grid->setColumnStretch(1, 1);
  page->addLayout(grid);
  page->addStretch(1);

  auto* buttons = new QHBoxLayout;
  bt_test = new QPushButton(QStringLiteral("Test"), scGPPanel1);
  bt_test->setObjectName(QStringLiteral("bt_test"));
  bt_save = new QPushButton(QStringLiteral("Save"), scGPPanel1);
  bt_save->setObjectName(QStringLiteral("bt_save"));
  bt_cancel = new QPushButton(QStringLiteral("Cencel"), scGPPanel1);
  bt_cancel->setObjectName(QStringLiteral("bt_cancel"));
  buttons->addWidget(bt_test);
  buttons->addStretch(1);
  // No button is auto-default, so Enter in a field presses none of them.
  for (QPushButton* b : {bt_test, bt_save, bt_cancel}) {
    b->setAutoDefault(false);
    b->setMinimumSize(90, 30);
  }
  buttons->addWidget(bt_save);
  buttons->addWidget(bt_cancel);
  page->addLayout(buttons);

  connect(bt_save, &QPushButton::clicked, this, [this] { Guarded([this] { bt_saveClick(); }); });
  connect(bt_test, &QPushButton::clicked, this, [this] { Guarded([this] { bt_testClick(); }); });
  connect(bt_cancel, &QPushButton::clicked, this, [this] { Guarded([this] { bt_cancelClick(); }); });

  FormCreate();
}

Tfr_SettingKoneksi::~Tfr_SettingKoneksi() = default;

bool Tfr_SettingKoneksi::ConnectTest() {
  // Drops the previous test session before a new one is opened.
  MyConTest.reset();
  ConnectSettings c;
  c.host = Text(edt_host_server);
  c.database = Text(edt_database_name);
  // StrToInt turns the Port text "3306" into 3306.
  c.port = static_cast<unsigned>(StrToInt(Text(edt_port)));
  c.user = Text(edt_user_name);
  c.password = Text(edt_password);
  // Blank fields leave the stored credentials of the profile in force.
  const std::string& ini = host_.IniFile();
  // The stored value is used only when the field is blank and the section holds a non-empty value;
  // otherwise the blank stays.
  if (Empty(c.user)) {
    const std::string stored = IniGetStringValue(ini, cNamaKoneksi, "UserName", "");
    if (!Empty(stored)) c.user = DecryptPass(stored);
  }
  if (Empty(c.password)) {
    const std::string stored = IniGetStringValue(ini, cNamaKoneksi, "Password", "");
    if (!Empty(stored)) c.password = DecryptPass(stored);
  }
  c.connectTimeoutSeconds = 30;
  // The settings are captured by value, so the session keeps its own copy after this function
  // returns.
  auto session = std::make_unique<Session>([c] { return c; });
  session->connect();
  MyConTest = std::move(session);  // stays open until the next test or the editor's end
  return MyConTest->connected();
}

void Tfr_SettingKoneksi::bt_testClick() {
  Pesan(1, std::string(ConnectTest() ? kConnected : kNotConnected));
}

void Tfr_SettingKoneksi::bt_saveClick() {
  // User name, password and VPN IP may be blank; the first blank required field warns and stops
  // the save.
  for (const QLineEdit* required : {edt_connection_name, edt_host_server, edt_port,
                                    edt_database_name, edt_db_report, edt_host_id}) {
    if (Empty(Text(required))) {
      Pesan(2, std::string(kFieldsMissing));
      return;
    }
  }
  // With the box unticked, Save accepts without contacting the server.
  if (chk_test_koneksi->isChecked()) {
    if (!ConnectTest()) {
      Pesan(1, std::string(kNotConnected));
      return;
    }
    Pesan(1, std::string(kConnected));
  }
  // Set before accept, so the opener sees 2 once the dialog closes.
  Tag = 2;
  accept();
}

// Leaves Tag at 0, telling the opener nothing was saved.
void Tfr_SettingKoneksi::bt_cancelClick() { reject(); }

}  // namespace lumora::gui
