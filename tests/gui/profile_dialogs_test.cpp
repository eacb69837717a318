// The profile list dialog and the profile editor: New, Edit and Delete as
// they land in the ini file, the editor's checks, and its connection test
// against the test MariaDB.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <memory>

#include "framework/util/TemolabsVAR.h"
#include "host/gui/ProgramSetting.h"
#include "host/gui/SettingKoneksi.h"
#include "tests/gui/GuiTestSupport.h"

using namespace lumora;
using namespace lumora::guitest;
using gui::Tfr_ProgramSetting;
using gui::Tfr_SettingKoneksi;

namespace {

using Fields = QMap<QString, QString>;

// Fills the editor's fields, ticks or unticks its boxes, then presses a button.
Action Editor(const Fields& fields, bool online, bool testConnection, const char* button) {
  // The fields and flags are captured by value because the action runs later, when the driver
  // meets the editor, after the caller's temporaries are gone.
  return [=](QWidget* w) {
    auto* ed = qobject_cast<Tfr_SettingKoneksi*>(w);
    // The QVERIFY checks inside the action return from the lambda on failure, so a wrong widget or
    // a missing field stops it before anything is clicked.
    QVERIFY(ed);
    for (auto it = fields.begin(); it != fields.end(); ++it) {
      auto* edit = ed->findChild<QLineEdit*>(it.key());
      QVERIFY2(edit, qPrintable(it.key()));
      edit->setText(it.value());
    }
    ed->chk_online->setChecked(online);
    ed->chk_test_koneksi->setChecked(testConnection);
    // The button is found by object name, for example "bt_save" or "bt_test", and clicking it is
    // what closes or keeps the editor.
    ed->findChild<QPushButton*>(button)->click();
  };
}

// The editor's fields as it opened, user name and password included.
Fields FieldsOf(Tfr_SettingKoneksi* ed) {
  // Only line edits whose object name starts with "edt_" are collected, so the result can be
  // compared field by field with an expected map.
  Fields f;
  for (QLineEdit* e : ed->findChildren<QLineEdit*>())
    if (e->objectName().startsWith("edt_")) f[e->objectName()] = e->text();
  return f;
}

QStringList Items(const QComboBox* cb) {
  QStringList items;
  for (int i = 0; i < cb->count(); ++i) items << cb->itemText(i);
  return items;
}

// Builds one profile section for the ini; for example Numbered("01", "A") gives [KONEKSI_01] with
// Name=A, Host=h01, Port=4401, UserName and Password encrypted from user01 and pass01,
// DatabaseName=db01, DatabaseReport=rep01, Id=ID01, HostVPN=vpn01 and Online=Y.
std::string Numbered(const std::string& n, const std::string& name) {
  return "[KONEKSI_" + n + "]\nName=" + name + "\nHost=h" + n + "\nPort=44" + n +
         "\nUserName=" + EncryptPass("user" + n) + "\nPassword=" + EncryptPass("pass" + n) +
         "\nDatabaseName=db" + n + "\nDatabaseReport=rep" + n + "\nId=ID" + n + "\nHostVPN=vpn" + n +
         "\nOnline=Y\n";
}

// The folder is declared before the host, so it is built first and destroyed last; the ini is
// written before the ServerHost is constructed so the host sees it, and the host's message
// callback ignores everything it is given.
struct Program {
  ProgramFolder folder;
  std::unique_ptr<ServerHost> host;
  explicit Program(const std::string& ini = "") {
    if (!ini.empty()) folder.WriteIni(ini);
    host = std::make_unique<ServerHost>(folder.ini(), folder.location(), [](int, const std::string&) {});
  }
  std::string ini() const { return folder.ini(); }
};

}  // namespace

// The list dialog is built on a Program's host and is driven either by clicking its buttons or by
// queuing answers for the editor and message boxes it opens; results are read back from the ini
// file and from the dialog's own widgets.
class ProfileDialogsTest : public QObject {
  Q_OBJECT

 private slots:
  // The schema is loaded once for the whole class; the connection tests below open the vzq_online
  // database that it provides.
  void initTestCase() { test::LoadSchema("vzq_online"); }
  // After each test the working directory is set back to the system temp folder.
  void cleanup() { QDir::setCurrent(QDir::tempPath()); }

  void upperPanel() {
    // This ini holds a Configuration section but no profile, so the list falls back to its
    // placeholder entry.
    Program p("[Configuration]\nWebHost=update.bank.id\nServerPusat=10.9.9.9\nFTPName=ftp.bank.id\n"
              "FTPUser=upd\nFTPPassword=secret\n");
    Tfr_ProgramSetting d(*p.host);
    QCOMPARE(d.windowTitle(), QStringLiteral("Program Setting"));
    QCOMPARE(d.edt_nm_versi->text(), QString::fromStdString(AmbilVersi()));
    QCOMPARE(d.edt_nm_domain->text(), QStringLiteral("update.bank.id"));
    QCOMPARE(d.edt_file_setup->text(), QStringLiteral("NovuDev.zip"));
    QCOMPARE(d.edt_ip_sms_center->text(), QStringLiteral("10.9.9.9"));
    QCOMPARE(d.edt_ftp_domain->text(), QStringLiteral("ftp.bank.id"));
    QCOMPARE(d.edt_ftp_username->text(), QStringLiteral("upd"));
    QCOMPARE(d.edt_ftp_folder->text(), QStringLiteral("/public/ftp/upload/"));
    // The password field stays empty although the ini holds an FTPPassword value.
    QCOMPARE(d.edt_ftp_password->text(), QString());
    QCOMPARE(d.cb_backup_db->toolTip(), QStringLiteral("Nama Database"));
    // The list of a file without profiles, and the first item's defaults.
    QCOMPARE(Items(d.cb_backup_db), QStringList{"KONEKSI_01 Empty"});
    QCOMPARE(d.edt_host_server->text(), QStringLiteral("localhost"));
    QCOMPARE(d.edt_port->text(), QStringLiteral("3308"));
    QCOMPARE(d.edt_db_name->text(), QStringLiteral("test"));
    QCOMPARE(d.edt_db_report_name->text(), QStringLiteral("report"));
    QCOMPARE(d.edt_host_id->text(), QStringLiteral("HO"));
    QCOMPARE(d.edt_ip_vpn->text(), QString());
    // Typing in the upper panel stores nothing.
    const std::string before = p.folder.ReadIni();
    d.edt_nm_domain->setText("lain");
    d.bt_save->click();
    QCOMPARE(p.folder.ReadIni(), before);
  }

  void listIsBoundByMaxKoneksi() {
    // Three profiles are stored, but MaxKoneksi=2 limits the list to the first two.
    Program p("[Configuration]\nMaxKoneksi=2\n" + Numbered("01", "A") + Numbered("02", "B") + Numbered("03", "C"));
    Tfr_ProgramSetting d(*p.host);
    QCOMPARE(Items(d.cb_backup_db), (QStringList{"A", "B"}));
    // Choosing the second item reloads the lower fields from KONEKSI_02, which gives h02 and
    // vpn02.
    d.cb_backup_db->setCurrentIndex(1);
    QCOMPARE(d.edt_host_server->text(), QStringLiteral("h02"));
    QCOMPARE(d.edt_ip_vpn->text(), QStringLiteral("vpn02"));
  }

  void maxKoneksiNotANumber() {
    // "lima" cannot be read as an integer, so building the dialog raises the error box; the Ok
    // queued before construction answers it so the constructor can return.
    Program p("[Configuration]\nMaxKoneksi=lima\n" + Numbered("01", "A"));
    ModalDriver driver;
    driver.Then(Ok());
    Tfr_ProgramSetting d(*p.host);
    QCOMPARE(driver.shown.size(), std::size_t{1});
    QCOMPARE(driver.shown[0].text, QStringLiteral("'lima' is not a valid integer value"));
    QCOMPARE(d.edt_file_setup->text(), QStringLiteral("NovuDev.zip"));  // filled before the error
    QCOMPARE(d.cb_backup_db->count(), 0);
  }

  // The new profile takes the next section after the stored ones: KONEKSI_04 after three profiles,
  // and KONEKSI_02 after the placeholder, which therefore counts as the first slot.
  void newProfile_data() {
    QTest::addColumn<QString>("ini");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("pass");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QStringList>("items");

    const QString three = QString::fromStdString(Numbered("01", "A") + Numbered("02", "B") + Numbered("03", "C"));
    QTest::newRow("after three profiles") << three << "kasir" << "" << "KONEKSI_04"
                                          << QStringList{"A", "B", "C", "Baru"};
    QTest::newRow("after KONEKSI_01 Empty") << "" << "kasir" << "rahasia" << "KONEKSI_02"
                                            << QStringList{"KONEKSI_01 Empty", "Baru"};
    QTest::newRow("blank user name") << three << "" << "rahasia" << "KONEKSI_04"
                                     << QStringList{"A", "B", "C", "Baru"};
  }

  void newProfile() {
    QFETCH(QString, ini);
    QFETCH(QString, user);
    QFETCH(QString, pass);
    QFETCH(QString, section);
    QFETCH(QStringList, items);

    Program p(ini.toStdString());
    Tfr_ProgramSetting d(*p.host);
    // The driver is created after the list dialog, so the first box it meets is the editor opened
    // by New.
    ModalDriver driver;
    Fields opened;
    std::string cNamaKoneksi;
    driver.Then(Do([&](QWidget* w) {
      auto* ed = qobject_cast<Tfr_SettingKoneksi*>(w);
      opened = FieldsOf(ed);
      cNamaKoneksi = ed->cNamaKoneksi;
      // A new profile opens with Online unticked and Test Connection ticked; the Editor call then
      // ticks Online and unticks the test so that Save writes without connecting.
      QVERIFY(!ed->chk_online->isChecked());
      QVERIFY(ed->chk_test_koneksi->isChecked());
      Editor({{"edt_connection_name", "Baru"}, {"edt_user_name", user}, {"edt_password", pass}}, true,
             false, "bt_save")(w);
    }));
    d.bt_new->click();

    QCOMPARE(opened, (Fields{{"edt_connection_name", "new connection"},
                             {"edt_host_server", "localhost"},
                             {"edt_port", "3308"},
                             {"edt_user_name", ""},
                             {"edt_password", ""},
                             {"edt_database_name", "test"},
                             {"edt_db_report", "report"},
                             {"edt_host_id", "HO"},
                             {"edt_ip_vpn", ""}}));
    // cNamaKoneksi is read while the editor is open; it names the section that Save will write.
    QCOMPARE(QString::fromStdString(cNamaKoneksi), section);
    const auto raw = RawSection(p.ini(), section.toStdString());
    QCOMPARE(raw.at("Name"), std::string("Baru"));
    QCOMPARE(raw.at("Host"), std::string("localhost"));
    QCOMPARE(raw.at("Port"), std::string("3308"));
    QCOMPARE(raw.at("DatabaseName"), std::string("test"));
    QCOMPARE(raw.at("DatabaseReport"), std::string("report"));
    QCOMPARE(raw.at("Id"), std::string("HO"));
    QCOMPARE(raw.at("HostVPN"), std::string(""));
    QCOMPARE(raw.at("Online"), std::string("Y"));
    // The user name is always written (empty when blank); the password only when typed.
    QCOMPARE(DecryptPass(raw.at("UserName")), user.toStdString());
    // A blank user name is stored as an empty value, for which DecryptPass gives an empty string
    // as well; a typed one must not appear in the file as typed.
    if (user.isEmpty()) QCOMPARE(raw.at("UserName"), std::string());
    else QVERIFY(raw.at("UserName") != user.toStdString());
    // The Password key exists only when something was typed; count() is 0 or 1.
    QCOMPARE(raw.count("Password"), std::size_t(pass.isEmpty() ? 0 : 1));
    if (!pass.isEmpty()) QCOMPARE(DecryptPass(raw.at("Password")), pass.toStdString());

    // The new item is added at the end of the list and selected, and the lower fields then show
    // the defaults saved with it.
    QCOMPARE(Items(d.cb_backup_db), items);
    QCOMPARE(d.cb_backup_db->currentIndex(), items.size() - 1);
    QCOMPARE(d.edt_host_server->text(), QStringLiteral("localhost"));
    QCOMPARE(d.edt_ip_vpn->text(), QString());
  }

  // Edit shows the stored values without defaults and keeps stored
  // credentials unless something was typed.
  void editProfile_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("pass");
    QTest::newRow("credentials not typed") << "" << "";
    QTest::newRow("password typed") << "" << "baru";
    QTest::newRow("both typed") << "teller" << "baru";
  }

  void editProfile() {
    QFETCH(QString, user);
    QFETCH(QString, pass);
    // The first profile has no Port and no Online key.
    Program p("[KONEKSI_01]\nName=A\nHost=h01\nUserName=" + EncryptPass("user01") +
              "\nPassword=" + EncryptPass("pass01") + "\nDatabaseName=db01\n" + Numbered("02", "B"));
    // The stored values are kept so that untyped credentials can be checked against them after
    // Save.
    const auto before = RawSection(p.ini(), "KONEKSI_01");
    Tfr_ProgramSetting d(*p.host);
    ModalDriver driver;
    Fields opened;
    bool online = true;
    driver.Then(Do([&](QWidget* w) {
      auto* ed = qobject_cast<Tfr_SettingKoneksi*>(w);
      opened = FieldsOf(ed);
      online = ed->chk_online->isChecked();
      Editor({{"edt_connection_name", "A2"},
              {"edt_port", "3306"},
              {"edt_db_report", "r"},
              {"edt_host_id", "KC"},
              {"edt_user_name", user},
              {"edt_password", pass}},
             false, false, "bt_save")(w);
    }));
    d.bt_edit->click();

    // Edit fills in no defaults: Port, DatabaseReport and Id are missing from the stored section
    // and open empty, and the credentials open blank even though they are stored.
    QCOMPARE(opened, (Fields{{"edt_connection_name", "A"},
                             {"edt_host_server", "h01"},
                             {"edt_port", ""},
                             {"edt_user_name", ""},
                             {"edt_password", ""},
                             {"edt_database_name", "db01"},
                             {"edt_db_report", ""},
                             {"edt_host_id", ""},
                             {"edt_ip_vpn", ""}}));
    // With no Online key the box opens unticked, and unticking it makes Save write N.
    QVERIFY(!online);
    const auto raw = RawSection(p.ini(), "KONEKSI_01");
    QCOMPARE(raw.at("Name"), std::string("A2"));
    QCOMPARE(raw.at("Port"), std::string("3306"));
    QCOMPARE(raw.at("Online"), std::string("N"));
    if (user.isEmpty()) QCOMPARE(raw.at("UserName"), before.at("UserName"));
    else QCOMPARE(DecryptPass(raw.at("UserName")), user.toStdString());
    if (pass.isEmpty()) QCOMPARE(raw.at("Password"), before.at("Password"));
    else QCOMPARE(DecryptPass(raw.at("Password")), pass.toStdString());
    QCOMPARE(Items(d.cb_backup_db), (QStringList{"A2", "B"}));
    // The edited item stays selected, and its fields are reloaded, which is why Port now shows
    // 3306.
    QCOMPARE(d.cb_backup_db->currentIndex(), 0);
    QCOMPARE(d.edt_port->text(), QStringLiteral("3306"));
  }

  void editWithoutSelectedItemDoesNothing() {
    Program p(Numbered("01", "A"));
    Tfr_ProgramSetting d(*p.host);
    // Edit text that matches no item leaves the combo box with no selection, so SelectedIndex()
    // gives -1, and neither Edit nor Delete should then open a box.
    d.cb_backup_db->setEditText("ketikan");
    QCOMPARE(d.SelectedIndex(), -1);
    ModalDriver driver;
    d.bt_edit->click();
    d.bt_delete->click();
    QTest::qWait(20);
    QVERIFY(driver.shown.empty());
  }

  // Cancel, Esc or closing the editor writes nothing.
  void leavingTheEditorWritesNothing_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("how");
    // Each of the two buttons is paired with three ways out of the editor, which makes six rows.
    for (const char* op : {"bt_new", "bt_edit"}) {
      QTest::newRow((QString(op) + ", Cancel").toLatin1()) << op << "cancel";
      QTest::newRow((QString(op) + ", Esc").toLatin1()) << op << "esc";
      QTest::newRow((QString(op) + ", closed").toLatin1()) << op << "close";
    }
  }

  void leavingTheEditorWritesNothing() {
    QFETCH(QString, button);
    QFETCH(QString, how);
    Program p(Numbered("01", "A"));
    Tfr_ProgramSetting d(*p.host);
    const std::string before = p.folder.ReadIni();
    ModalDriver driver;
    int tag = -1;
    driver.Then(Do([&](QWidget* w) {
      auto* ed = qobject_cast<Tfr_SettingKoneksi*>(w);
      ed->edt_connection_name->setText("Diubah");
      ed->chk_test_koneksi->setChecked(false);
      if (how == "cancel") ed->bt_cancel->click();
      else if (how == "esc") QTest::keyClick(ed->edt_connection_name, Qt::Key_Escape);
      else ed->close();
      // Tag is read once the editor has been left; 0 is what leaving without saving gives, and a
      // successful save gives 2.
      tag = ed->Tag;
    }));
    d.findChild<QPushButton*>(button)->click();
    QCOMPARE(driver.shown.size(), std::size_t{1});
    QCOMPARE(tag, 0);
    // The name was changed in the editor, and Test Connection unticked, before it was left, yet
    // the file must stay byte for byte the same.
    QCOMPARE(p.folder.ReadIni(), before);
    QCOMPARE(Items(d.cb_backup_db), QStringList{"A"});
  }

  void deleteProfile_data() {
    QTest::addColumn<QString>("ini");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("shownHost");

    const std::string a = Numbered("01", "A"), b = Numbered("02", "B"), c = Numbered("03", "C");
    QTest::newRow("second of three") << QString::fromStdString(a + b + c) << 1 << "ok"
                                     << "Yakin menghapus koneksi B ?" << QStringList{"A", "C"} << 0 << "h01";
    QTest::newRow("first item") << QString::fromStdString(a + b) << 0 << "ok" << "Yakin menghapus koneksi A ?"
                                << QStringList{"B"} << 0 << "h02";
    QTest::newRow("the only profile") << QString::fromStdString(a) << 0 << "ok"
                                      << "Yakin menghapus koneksi A ?" << QStringList{"KONEKSI_01 Empty"} << 0
                                      << "localhost";
    QTest::newRow("refused") << QString::fromStdString(a + b) << 1 << "cancel"
                             << "Yakin menghapus koneksi B ?" << QStringList{"A", "B"} << 1 << "h02";
    QTest::newRow("closed with the cross") << QString::fromStdString(a + b) << 1 << "cross"
                                           << "Yakin menghapus koneksi B ?" << QStringList{"A", "B"} << 1
                                           << "h02";
  }

  void deleteProfile() {
    QFETCH(QString, ini);
    QFETCH(int, index);
    QFETCH(QString, answer);
    QFETCH(QString, question);
    QFETCH(QStringList, items);
    QFETCH(int, selected);
    QFETCH(QString, shownHost);

    Program p(ini.toStdString());
    const std::string before = p.folder.ReadIni();
    std::vector<std::map<std::string, std::string>> old;
    // old[k] holds section k + 1 before the delete, for sections 1 to 4, so section 4 is read as
    // empty when it does not exist.
    for (int n = 1; n <= 4; ++n) old.push_back(RawSection(p.ini(), ProfileSection(n)));
    Tfr_ProgramSetting d(*p.host);
    d.cb_backup_db->setCurrentIndex(index);
    ModalDriver driver;
    driver.Then(answer == "ok" ? Press("OkButton") : answer == "cancel" ? Press("CancelButton")
                                                                        : Press("CloseButton"));
    d.bt_delete->click();

    QCOMPARE(driver.shown.size(), std::size_t{1});
    QCOMPARE(driver.shown[0].caption, QStringLiteral("Konfirmasi"));
    QCOMPARE(driver.shown[0].text, question);
    QCOMPARE(Items(d.cb_backup_db), items);
    QCOMPARE(d.cb_backup_db->currentIndex(), selected);
    QCOMPARE(d.edt_host_server->text(), shownHost);
    if (answer != "ok") {
      QCOMPARE(p.folder.ReadIni(), before);
      return;
    }
    // Every later profile moved down one number with all ten keys as stored.
    for (int n = index + 1; n <= 3; ++n) {
      const auto now = RawSection(p.ini(), ProfileSection(n));
      for (const std::string& key : kProfileKeys) {
        const auto from = old[n].find(key);
        QCOMPARE(now.at(key), from == old[n].end() ? std::string() : from->second);
      }
    }
    // Sections before the deleted one are compared whole against old[n - 1], which was read from
    // the same section number.
    for (int n = 1; n <= index; ++n)
      QCOMPARE(RawSection(p.ini(), ProfileSection(n)), old[n - 1]);
    // Section KONEKSI_25 is expected to hold every profile key, each with an empty value.
    const auto last = RawSection(p.ini(), "KONEKSI_25");
    for (const std::string& key : kProfileKeys) QCOMPARE(last.at(key), std::string());
  }

  // The shift stops at MaxKoneksi: a profile numbered above it stays where it is.
  void deleteStopsAtMaxKoneksi() {
    Program p("[Configuration]\nMaxKoneksi=2\n" + Numbered("01", "A") + Numbered("02", "B") + Numbered("03", "C"));
    Tfr_ProgramSetting d(*p.host);
    ModalDriver driver;
    driver.Then(Ok());
    // No item was chosen, so the delete takes the selection the dialog opened with; the result
    // below shows it was the first profile, A.
    d.bt_delete->click();
    QCOMPARE(Ini(p.ini(), "KONEKSI_01", "Name"), std::string("B"));
    QCOMPARE(Ini(p.ini(), "KONEKSI_02", "Name"), std::string("C"));
    // Section 3 lies above MaxKoneksi, so it keeps C even though C was also copied down into
    // section 2.
    QCOMPARE(Ini(p.ini(), "KONEKSI_03", "Name"), std::string("C"));
    QCOMPARE(Items(d.cb_backup_db), QStringList{"B"});
  }

  // Save checks six fields in order; user name and password may be blank.
  void editorChecks_data() {
    QTest::addColumn<QString>("blank");
    QTest::addColumn<bool>("refused");
    // Each of these six fields refuses Save when blank; the three rows after the loop are fields
    // that Save accepts blank.
    for (const char* f : {"edt_connection_name", "edt_host_server", "edt_port", "edt_database_name",
                          "edt_db_report", "edt_host_id"})
      QTest::newRow(f) << f << true;
    QTest::newRow("edt_user_name") << "edt_user_name" << false;
    QTest::newRow("edt_password") << "edt_password" << false;
    QTest::newRow("edt_ip_vpn") << "edt_ip_vpn" << false;
  }

  void editorChecks() {
    QFETCH(QString, blank);
    QFETCH(bool, refused);
    Program p;
    Tfr_SettingKoneksi ed(*p.host);
    QCOMPARE(ed.windowTitle(), QStringLiteral("Setting Koneksi"));
    QCOMPARE(ed.bt_cancel->text(), QStringLiteral("Cencel"));
    QCOMPARE(ed.edt_password->echoMode(), QLineEdit::Password);
    ed.cNamaKoneksi = "KONEKSI_01";
    // Every edt_ field is filled with "x" first, so the one field made blank below is the only
    // reason Save could refuse.
    for (QLineEdit* e : ed.findChildren<QLineEdit*>())
      if (e->objectName().startsWith("edt_")) e->setText("x");
    ed.edt_port->setText("1");  // nothing listens: Save must not try to connect
    // Three spaces count as blank for the required fields.
    ed.findChild<QLineEdit*>(blank)->setText("   ");
    ed.chk_test_koneksi->setChecked(false);
    // The editor is shown so that isVisible() can tell whether Save closed it.
    ed.show();
    ModalDriver driver;
    // Only a refused Save raises a box, so Ok is queued only for those rows.
    if (refused) driver.Then(Ok());
    ed.bt_save->click();
    if (refused) {
      QCOMPARE(driver.shown.size(), std::size_t{1});
      QCOMPARE(driver.shown[0].caption, QStringLiteral("Perhatian"));
      QCOMPARE(driver.shown[0].text, QStringLiteral("Semua field harap di isi dengan benar...!"));
      QVERIFY(ed.isVisible());
      QCOMPARE(ed.Tag, 0);
    } else {
      QVERIFY(driver.shown.empty());
      QVERIFY(!ed.isVisible());
      QCOMPARE(ed.Tag, 2);
    }
  }

  // The connection test against the test database: typed credentials, the
  // stored ones behind blank fields, a refused login and a Port that is not
  // a number; by Test and by Save with Test Connection ticked.
  void connectionTest_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("pass");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("message");  // a Pesan text, or the start of an error box's text
    QTest::addColumn<bool>("errorBox");
    QTest::addColumn<int>("tag");

    // The test database's host, port and credentials come from the environment, so the rows with
    // typed credentials use real ones.
    const test::DbConfig db = test::DbConfig::FromEnv();
    const QString user = QString::fromStdString(db.user), pass = QString::fromStdString(db.password);
    const QString port = QString::number(db.port);
    QTest::newRow("test, typed") << "bt_test" << user << pass << port << "Koneksi berhasil...!" << false << 0;
    // Blank user and password fields make the test use the credentials stored in KONEKSI_01, which
    // TestProfile wrote.
    QTest::newRow("test, stored") << "bt_test" << "" << "" << port << "Koneksi berhasil...!" << false << 0;
    QTest::newRow("test, wrong password") << "bt_test" << user << "salah" << port << "Access denied" << true << 0;
    // "33a" cannot be read as a port number, so the error box shows the integer message instead of
    // a connection result.
    QTest::newRow("test, port not a number") << "bt_test" << user << pass << "33a" << "'33a' is not a valid integer value"
                                             << true << 0;
    // A successful Save sets Tag to 2 and closes the editor; a failed connection test during Save
    // leaves Tag at 0 and the editor open.
    QTest::newRow("save, stored") << "bt_save" << "" << "" << port << "Koneksi berhasil...!" << false << 2;
    QTest::newRow("save, wrong password") << "bt_save" << user << "salah" << port << "Access denied" << true << 0;
  }

  void connectionTest() {
    QFETCH(QString, button);
    QFETCH(QString, user);
    QFETCH(QString, pass);
    QFETCH(QString, port);
    QFETCH(QString, message);
    QFETCH(bool, errorBox);
    QFETCH(int, tag);

    const test::DbConfig db = test::DbConfig::FromEnv();
    // The stored profile supplies the credentials used when the user and password fields are left
    // blank.
    Program p("[KONEKSI_01]\n" + TestProfile("Test"));
    Tfr_SettingKoneksi ed(*p.host);
    ed.cNamaKoneksi = "KONEKSI_01";
    ed.edt_connection_name->setText("Test");
    ed.edt_host_server->setText(QString::fromStdString(db.host));
    ed.edt_port->setText(port);
    ed.edt_user_name->setText(user);
    ed.edt_password->setText(pass);
    ed.edt_database_name->setText("vzq_online");
    ed.edt_db_report->setText("report");
    ed.edt_host_id->setText("HO");
    ed.show();
    ModalDriver driver;
    driver.Then(Ok());
    ed.findChild<QPushButton*>(button)->click();

    QCOMPARE(driver.shown.size(), std::size_t{1});
    QCOMPARE(driver.unexpected, 0);
    if (errorBox) {
      QCOMPARE(driver.shown[0].kind, QStringLiteral("QMessageBox"));
      QVERIFY2(driver.shown[0].text.startsWith(message), qPrintable(driver.shown[0].text));
    } else {
      QCOMPARE(driver.shown[0].kind, QStringLiteral("Pesan"));
      QCOMPARE(driver.shown[0].caption, QStringLiteral("Informasi"));
      QCOMPARE(driver.shown[0].text, message);
    }
    QCOMPARE(ed.Tag, tag);
    // The editor is hidden only after a successful Save, the one case with Tag 2.
    QCOMPARE(ed.isVisible(), tag != 2);
  }

  // Through the list dialog: Edit without typing credentials, Save with the
  // connection test, which uses the stored ones; the profile is written and
  // the stored credentials stay.
  void editAndSaveWithStoredCredentials() {
    Program p("[KONEKSI_01]\n" + TestProfile("Test"));
    const auto before = RawSection(p.ini(), "KONEKSI_01");
    Tfr_ProgramSetting d(*p.host);
    ModalDriver driver;
    // Two answers are queued in order: the first fills and saves the editor, the second answers
    // the success message raised by the connection test during that Save.
    driver.Then(Editor({{"edt_connection_name", "Pusat"}, {"edt_db_report", "rep"}, {"edt_host_id", "HO"}},
                       false, true, "bt_save"));
    driver.Then(Ok());  // "Koneksi berhasil...!"
    d.bt_edit->click();
    QCOMPARE(driver.shown.size(), std::size_t{2});
    QCOMPARE(driver.shown[1].text, QStringLiteral("Koneksi berhasil...!"));
    const auto raw = RawSection(p.ini(), "KONEKSI_01");
    QCOMPARE(raw.at("Name"), std::string("Pusat"));
    QCOMPARE(raw.at("UserName"), before.at("UserName"));
    QCOMPARE(raw.at("Password"), before.at("Password"));
  }

  // A failed connection test during Save writes nothing.
  void failedTestOnSaveWritesNothing() {
    Program p("[KONEKSI_01]\n" + TestProfile("Test"));
    const std::string before = p.folder.ReadIni();
    Tfr_ProgramSetting d(*p.host);
    ModalDriver driver;
    // bt_save's click returns only after the error box has been answered by the Ok queued next, so
    // the visibility check runs once the failed Save is over; Cancel then leaves the editor.
    driver.Then(Do([](QWidget* w) {
      auto* ed = qobject_cast<Tfr_SettingKoneksi*>(w);
      ed->edt_db_report->setText("rep");
      ed->edt_host_id->setText("HO");
      ed->edt_password->setText("salah");
      ed->bt_save->click();   // error box, answered below
      QVERIFY(ed->isVisible());
      ed->bt_cancel->click();
    }));
    driver.Then(Ok());
    d.bt_edit->click();
    QCOMPARE(driver.shown.size(), std::size_t{2});
    // The second box is the critical error box from the failed connection test, not a Pesan.
    QCOMPARE(driver.shown[1].icon, int(QMessageBox::Critical));
    QCOMPARE(p.folder.ReadIni(), before);
  }
};

LUMORA_GUI_TEST_MAIN(ProfileDialogsTest)
#include "profile_dialogs_test.moc"
