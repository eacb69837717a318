// The dialogs' base form: Enter and Esc, view-only mode, required fields,
// dragging by a label, the label files, and the stored labels of label_form
// on the test MariaDB (download at creation, the administrator's label editor).
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <filesystem>
#include <memory>

#include "host/gui/Form_Template.h"
#include "host/gui/ProgramSetting.h"
#include "host/gui/SettingKoneksi.h"
#include "tests/gui/GuiTestSupport.h"

using namespace lumora;
using namespace lumora::guitest;
using gui::Tfr_ProgramSetting;
using gui::Tfr_SettingKoneksi;

namespace {

// Holds a program folder and a ServerHost built on that folder's ini file and location, so each
// test gets its own host with nothing left from an earlier one.
struct Program {
  ProgramFolder folder;
  std::unique_ptr<ServerHost> host;
  explicit Program(const std::string& ini = "") {
    // An empty text writes no ini file, so the host starts from whatever the folder holds without
    // one.
    if (!ini.empty()) folder.WriteIni(ini);
    // The host is built after the ini file is written, so it reads that text; its message callback
    // discards every report.
    host = std::make_unique<ServerHost>(folder.ini(), folder.location(), [](int, const std::string&) {});
  }
  // The main connection open on the test database, as after a Start.
  void Connect() {
    // FormCreate runs first and the four database names are set after it, so these names are the
    // ones the connection uses.
    host->FormCreate();
    auto& st = host->services().settings;
    st.cDb1 = st.cDb2 = st.cDb3 = st.cDb4 = "vzq_online";
    // Acquiring a lease opens the main connection. The lease is released when the function
    // returns, but labelEditorRefused still expects anyConnected() to be true afterwards.
    auto lease = host->dm().MyCon2().acquire();
  }
  bool Exists(const std::string& file) const { return std::filesystem::exists(folder.location() + file); }
  void Touch(const std::string& file) const {
    // Writes a small but valid ini section, so the file exists with content that creation must
    // delete.
    std::ofstream(folder.location() + file) << "[x]\na=b\n";
  }
};

// A required field (Tag 1) is shown with a yellow base colour; this checks for exactly Qt::yellow.
bool Yellow(const QWidget* w) { return w->palette().color(QPalette::Base) == QColor(Qt::yellow); }

// The values are pasted into the statement as they are. This is why kStored holds two-character
// \r\n escapes, which MariaDB turns into CR LF inside the quoted literal.
void StoreLabels(const std::string& form, const std::string& text, const std::string& loaded) {
  test::RunSql("INSERT INTO label_form (nama_form, file_label, loaded) VALUES ('" + form + "', '" + text +
                   "', '" + loaded + "')",
               "vzq_online");
}

// Gives an empty optional when the form has no row, which labelEditorRefused relies on.
std::optional<std::string> StoredLabels(const std::string& form) {
  return test::QueryValue("SELECT file_label FROM label_form WHERE nama_form = '" + form + "'");
}

// Adds a user row with level '1', which the label tests count as an administrator.
void MakeAdmin() { test::RunSql("INSERT INTO user (user, level) VALUES ('', '1')", "vzq_online"); }

const std::string kStored =
    "[fr_SettingKoneksi]\\r\\nlbl_host_server=Alamat Server\\r\\ntag_edt_port=1\\r\\n"
    "hint_edt_port=Port MariaDB\\r\\n";

}  // namespace

class FormTemplateTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { test::LoadSchema("vzq_online"); }

  void init() {
    // Runs before each test, so labels, users and parameters from one test never reach the next.
    test::RunSql("DELETE FROM label_form; DELETE FROM user; DELETE FROM parameter", "vzq_online");
  }

  void cleanup() {
    QDir::setCurrent(QDir::tempPath());
    // The "no label_form table" row renames the table away. cleanup runs after each test, so the
    // table is restored for later tests even if a check failed first.
    if (test::QueryValue("SHOW TABLES LIKE 'label_form_away'"))
      test::RunSql("RENAME TABLE label_form_away TO label_form", "vzq_online");
  }

  void enterMovesToTheNextField() {
    Program p;
    Tfr_SettingKoneksi ed(*p.host);
    ed.show();
    QVERIFY(QTest::qWaitForWindowActive(&ed));
    ed.edt_connection_name->setFocus();
    QTest::keyClick(ed.edt_connection_name, Qt::Key_Return);
    // Return and keypad Enter both move focus to the next field in tab order.
    QCOMPARE(QApplication::focusWidget(), ed.edt_host_server);
    QTest::keyClick(ed.edt_host_server, Qt::Key_Enter);
    QCOMPARE(QApplication::focusWidget(), ed.edt_port);
    QVERIFY(ed.isVisible());
    // On a button, Enter presses it.
    ed.bt_cancel->setFocus();
    QTest::keyClick(ed.bt_cancel, Qt::Key_Return);
    QVERIFY(!ed.isVisible());
    // Closing with Cancel leaves the dialog's Tag at 0.
    QCOMPARE(ed.Tag, 0);
  }

  void enterInTheProfileList() {
    Program p;
    Tfr_ProgramSetting d(*p.host);
    d.show();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    d.cb_backup_db->setFocus();
    // The key is sent to whatever holds focus once the combo box has taken it; Return must then
    // move on to the host edit.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(QApplication::focusWidget(), d.edt_host_server);
  }

  void escClosesAsCancel() {
    Program p;
    Tfr_ProgramSetting d(*p.host);
    d.show();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    d.edt_port->setFocus();
    QTest::keyClick(d.edt_port, Qt::Key_Escape);
    QVERIFY(!d.isVisible());
    // Esc closes the dialog the same way Cancel does, with a Rejected result.
    QCOMPARE(d.result(), int(QDialog::Rejected));
  }

  void viewOnlyMode() {
    Program p;
    Tfr_SettingKoneksi ed(*p.host);
    // View-only mode is chosen by disabling lbl_view_only before show(), and show() applies it to
    // the controls.
    ed.lbl_view_only->setEnabled(false);
    ed.show();
    // Each line edit in the dialog is checked, and a failure names the edit.
    for (QLineEdit* e : ed.findChildren<QLineEdit*>()) QVERIFY2(e->isReadOnly(), qPrintable(e->objectName()));
    QVERIFY(!ed.chk_online->isEnabled());
    QVERIFY(!ed.chk_test_koneksi->isEnabled());
    QVERIFY(!ed.bt_save->isEnabled());
    QVERIFY(!ed.bt_test->isEnabled());
    QVERIFY(ed.bt_cancel->isEnabled());  // the way out stays open

    Tfr_ProgramSetting d(*p.host);
    d.lbl_view_only->setEnabled(false);
    d.show();
    QVERIFY(d.edt_host_server->isReadOnly());
    QVERIFY(!d.cb_backup_db->isEnabled());
    for (QPushButton* b : {d.bt_new, d.bt_edit, d.bt_delete, d.bt_save, d.scButton1})
      QVERIFY2(!b->isEnabled(), qPrintable(b->objectName()));
  }

  void normalModeMarksRequiredFields() {
    Program p;
    Tfr_SettingKoneksi ed(*p.host);
    // The Tag is set before show(), because show() is where the required fields get their colour.
    gui::SetTag(ed.edt_port, 1);
    ed.show();
    QVERIFY(Yellow(ed.edt_port));
    QVERIFY(!Yellow(ed.edt_host_server));
    QVERIFY(!ed.edt_port->isReadOnly());
    QVERIFY(ed.bt_save->isEnabled());
  }

  void dragByALabel() {
    Program p;
    Tfr_SettingKoneksi ed(*p.host);
    ed.show();
    QVERIFY(QTest::qWaitForWindowExposed(&ed));
    auto* label = ed.findChild<QLabel*>("lbl_host_server");
    QVERIFY(label);
    const QPoint before = ed.pos();
    // Pressed at (5,5) and released at (35,25), the mouse moves by (30,20), so the window must
    // move by exactly that amount.
    QTest::mousePress(label, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseMove(label, QPoint(35, 25));
    QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(35, 25));
    QCOMPARE(ed.pos(), before + QPoint(30, 20));
  }

  // Creation reads the grid colours and leaves no label file behind.
  void creation() {
    // Only ColorGridRow is set here. Other colours keep their defaults, such as ColorGridOddBg at
    // 15780518.
    Program p("[Configuration]\nColorGridRow=7\n");
    // Both label files exist before the dialog is built, so the checks below prove that creation
    // removes them.
    p.Touch("label.ini");
    p.Touch("fr_SettingKoneksi.ini");
    Tfr_SettingKoneksi ed(*p.host);
    QVERIFY(!p.Exists("label.ini"));
    QVERIFY(!p.Exists("fr_SettingKoneksi.ini"));
    QCOMPARE(ed.GridColours().ColorGridRow, std::string("7"));
    QCOMPARE(ed.GridColours().ColorGridOddBg, std::string("15780518"));
    QCOMPARE(ed.cNewLabelIni(), p.folder.location() + "fr_SettingKoneksi.ini");
  }

  // Every dialog sets the process's number forms again when it is created.
  void creationFixesTheProcessFormats() {
    // The temporary locale folder must outlive the loop, since each pass builds the decimal-comma
    // locale again.
    QTemporaryDir locales;
    Program p;
    for (int dialog = 0; dialog < 2; ++dialog) {
      // The locale is switched back to a decimal comma before each dialog, so each dialog must fix
      // the number format itself and give "1.5".
      if (!UseDecimalCommaLocale(locales)) QSKIP("no locale with a decimal comma can be built here");
      std::unique_ptr<QDialog> d;
      if (dialog == 0) d = std::make_unique<Tfr_ProgramSetting>(*p.host);
      else d = std::make_unique<Tfr_SettingKoneksi>(*p.host);
      QVERIFY2(CNumber() == "1.5", d->objectName().toLatin1().constData());
    }
  }

  // Stored labels are applied at creation when their row is marked loaded;
  // for an administrator the differences they made are stored back.
  void storedLabels_data() {
    QTest::addColumn<QString>("loaded");
    QTest::addColumn<bool>("admin");
    QTest::addColumn<bool>("tableMissing");
    // applied means the stored caption, Tag and hint reached the dialog.
    QTest::addColumn<bool>("applied");
    QTest::newRow("loaded, operator") << "Y" << false << false << true;
    QTest::newRow("loaded, administrator") << "Y" << true << false << true;
    QTest::newRow("not loaded") << "N" << true << false << false;
    QTest::newRow("no label_form table") << "Y" << true << true << false;
  }

  void storedLabels() {
    QFETCH(QString, loaded);
    QFETCH(bool, admin);
    QFETCH(bool, tableMissing);
    QFETCH(bool, applied);
    Program p("[KONEKSI_01]\n" + TestProfile("Test"));
    p.Connect();
    StoreLabels("fr_SettingKoneksi", kStored, loaded.toStdString());
    if (admin) MakeAdmin();
    // With the table renamed, the dialog's creation must still show no box and apply no labels.
    if (tableMissing) test::RunSql("RENAME TABLE label_form TO label_form_away", "vzq_online");

    // The driver exists before the dialog, so any box shown during creation is recorded.
    ModalDriver driver;
    Tfr_SettingKoneksi ed(*p.host);
    ed.show();
    // A short wait lets queued events run before the checks.
    QTest::qWait(10);
    QVERIFY(driver.shown.empty());
    auto* label = ed.findChild<QLabel*>("lbl_host_server");
    QCOMPARE(label->text(), applied ? QStringLiteral("Alamat Server") : QStringLiteral("Host Server"));
    QCOMPARE(gui::TagOf(ed.edt_port), applied ? 1 : 0);
    QCOMPARE(Yellow(ed.edt_port), applied);
    QCOMPARE(ed.edt_port->toolTip(), applied ? QStringLiteral("Port MariaDB") : QString());
    // A blank hint becomes the edit's own name.
    QCOMPARE(ed.edt_host_id->toolTip(), applied ? QStringLiteral("edt_host_id") : QString());
    QVERIFY(!p.Exists("label.ini"));
    QVERIFY(!p.Exists("fr_SettingKoneksi.ini"));
    // With the table gone there is no row to read back.
    if (tableMissing) return;

    const auto row = StoredLabels("fr_SettingKoneksi");
    QVERIFY(row);
    if (applied && admin) {
      QVERIFY(row->find("lbl_host_server=Alamat Server") != std::string::npos);
      QVERIFY(row->find("tag_edt_port=1") != std::string::npos);
      QVERIFY(row->find("hint_edt_port=Port MariaDB") != std::string::npos);
      QVERIFY(test::QueryValue("SELECT waktu FROM label_form WHERE nama_form = 'fr_SettingKoneksi'")->size() > 0);
    } else {
      QCOMPARE(*row, std::string("[fr_SettingKoneksi]\r\nlbl_host_server=Alamat Server\r\ntag_edt_port=1\r\n"
                                 "hint_edt_port=Port MariaDB\r\n"));
    }
  }

  // The administrator's right click on a label asks once for its caption and
  // stores the form's labels; a label with Tag 1 also goes to the parameter store.
  void labelEditorOnALabel() {
    Program p("[KONEKSI_01]\n" + TestProfile("Test"));
    p.Connect();
    MakeAdmin();
    Tfr_SettingKoneksi ed(*p.host);
    ed.show();
    auto* label = ed.findChild<QLabel*>("lbl_connection_name");
    // The Tag is set after show(), so only the editor reads it, on the right click.
    gui::SetTag(label, 1);
    // Built after show(), the driver counts only the editor's boxes.
    ModalDriver driver;
    QString proposed;
    driver.Then(Do([&](QWidget* w) {
      proposed = qobject_cast<QInputDialog*>(w)->textValue();
      Answer("Nama Koneksi")(w);
    }));
    QTest::mouseClick(label, Qt::RightButton);
    QCOMPARE(driver.shown.size(), std::size_t{1});
    QCOMPARE(driver.shown[0].caption, QStringLiteral("Change Caption"));
    QCOMPARE(driver.shown[0].text, QStringLiteral("Caption "));
    // The input box proposes the label's current caption.
    QCOMPARE(proposed, QStringLiteral("Connection Name"));
    QCOMPARE(label->text(), QStringLiteral("Nama Koneksi"));
    const auto row = StoredLabels("fr_SettingKoneksi");
    QVERIFY(row);
    QVERIFY2(row->find("lbl_connection_name=Nama Koneksi") != std::string::npos, row->c_str());
    // Because the label has Tag 1, its new caption is also stored in the parameter table under the
    // label's object name.
    QCOMPARE(test::QueryValue("SELECT value FROM parameter WHERE id = 'lbl_connection_name'"),
             std::optional<std::string>("Nama Koneksi"));
    QVERIFY(!p.Exists("label.ini"));
  }

  // On an edit (once a label file made it editable): its Tag, then its hint.
  void labelEditorOnAnEdit() {
    Program p("[KONEKSI_01]\n" + TestProfile("Test"));
    p.Connect();
    MakeAdmin();
    // The stored hint gives edt_port a hint before the editor runs, so the editor has one to
    // propose.
    StoreLabels("fr_SettingKoneksi", "[fr_SettingKoneksi]\\r\\nhint_edt_port=Port MariaDB\\r\\n", "Y");
    Tfr_SettingKoneksi ed(*p.host);
    ed.show();
    ModalDriver driver;
    QStringList proposed;
    auto answer = [&](const QString& text) {
      // text is captured by value because the handler runs later, after the call to answer has
      // returned; proposed is captured by reference so the test can read what was collected.
      return Do([&proposed, text](QWidget* w) {
        proposed << qobject_cast<QInputDialog*>(w)->textValue();
        Answer(text)(w);
      });
    };
    // The Tag is asked for first, then the hint. The values proposed are the current Tag 0 and the
    // stored hint.
    driver.Then(answer("1")).Then(answer("Nomor port"));
    QTest::mouseClick(ed.edt_port, Qt::RightButton);
    QCOMPARE(driver.shown.size(), std::size_t{2});
    QCOMPARE(driver.shown[0].caption, QStringLiteral("Change Tag"));
    QCOMPARE(driver.shown[1].caption, QStringLiteral("Change Hint"));
    QCOMPARE(proposed, (QStringList{"0", "Port MariaDB"}));
    QCOMPARE(gui::TagOf(ed.edt_port), 1);
    QCOMPARE(ed.edt_port->toolTip(), QStringLiteral("Nomor port"));
    const auto row = StoredLabels("fr_SettingKoneksi");
    QVERIFY(row->find("tag_edt_port=1") != std::string::npos);
    QVERIFY(row->find("hint_edt_port=Nomor port") != std::string::npos);
  }

  // Nobody but an administrator edits labels, and a right click never opens
  // the connection.
  void labelEditorRefused_data() {
    QTest::addColumn<bool>("connected");
    QTest::newRow("operator") << true;
    QTest::newRow("connection closed") << false;
  }

  void labelEditorRefused() {
    QFETCH(bool, connected);
    Program p("[KONEKSI_01]\n" + TestProfile("Test"));
    // The "operator" row connects but adds no administrator. The "connection closed" row has an
    // administrator but never connects. The editor is refused in both.
    if (connected) p.Connect();
    else MakeAdmin();
    Tfr_SettingKoneksi ed(*p.host);
    ed.show();
    ModalDriver driver;
    QTest::mouseClick(ed.findChild<QLabel*>("lbl_connection_name"), Qt::RightButton);
    QTest::qWait(20);
    QVERIFY(driver.shown.empty());
    QVERIFY(!StoredLabels("fr_SettingKoneksi"));
    // The right click must leave the connection exactly as it found it.
    QCOMPARE(p.host->dm().MyCon2().anyConnected(), connected);
  }
};

LUMORA_GUI_TEST_MAIN(FormTemplateTest)
#include "form_template_test.moc"
