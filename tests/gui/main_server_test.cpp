// The main window on a real MariaDB: the profile list at creation, Start and
// Stop with their enabled states, a failed connect, the port parameter, Open
// Browser, Ctrl+F6 and the settings dialog's refresh of the list.
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QDesktopServices>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QUrl>

#include <poll.h>

#include <atomic>
#include <thread>

#include "framework/util/TemolabsVAR.h"
#include "host/gui/MainServer.h"
#include "tests/gui/GuiTestSupport.h"

using namespace lumora;
using namespace lumora::guitest;
using gui::TFr_MainServer;

namespace {

void SetParameter(const std::string& id, const std::string& value) {
  test::RunSql("INSERT INTO parameter (id, value) VALUES ('" + id + "', '" + value +
                   "') ON DUPLICATE KEY UPDATE value = VALUES(value)",
               "vzq_online");
}

// An update server that answers every request with the same body, from a
// thread of its own, until it goes.
class FixedAnswerServer {
 public:
  explicit FixedAnswerServer(std::string body) : body_(std::move(body)), thread_([this] { Serve(); }) {}
  ~FixedAnswerServer() {
    done_ = true;
    thread_.join();
  }
  unsigned short port() const { return socket_.port; }

 private:
  void Serve() {
    while (!done_) {
      pollfd p{socket_.fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept(socket_.fd, nullptr, nullptr);
      if (client < 0) continue;
      std::string request;
      char buf[4096];
      ssize_t n;
      while (request.find("\r\n\r\n") == std::string::npos && (n = ::read(client, buf, sizeof buf)) > 0)
        request.append(buf, static_cast<std::size_t>(n));
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) +
                                 "\r\nConnection: close\r\n\r\n" + body_;
      if (::write(client, answer.data(), answer.size()) < 0) {
      }
      ::close(client);
    }
  }
  const std::string body_;
  ListeningSocket socket_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// A shown window whose Start runs the updater against an update server on
// the given port, the version check's warning answered; the parameters that
// make it so go again with it, so that no other test meets an update.
struct WindowThatUpdates {
  explicit WindowThatUpdates(unsigned short port) {
    SetParameter("PORT_API_LUMORAONLINE", std::to_string(FreePort()));
    SetParameter("LAST_VERSION_API_NOVU", "9.9.9.9");
    SetParameter("SETTING_UPDATE", "QOVAR");
    SetParameter("IP_SERVER_UPDATE", "127.0.0.1:" + std::to_string(port));
    folder.WriteIni("[KONEKSI_01]\n" + TestProfile("Test"));
    driver.Then(Ok());  // "Harap Update System ke Versi 9.9.9.9...!"
    window = std::make_unique<TFr_MainServer>(folder.ini(), folder.location());
    window->show();
  }
  ~WindowThatUpdates() {
    window.reset();
    test::RunSql("DELETE FROM parameter WHERE id IN ('LAST_VERSION_API_NOVU', 'SETTING_UPDATE', 'IP_SERVER_UPDATE')",
                 "vzq_online");
  }
  ProgramFolder folder;
  ModalDriver driver;
  std::unique_ptr<TFr_MainServer> window;
};

QStringList Items(const QComboBox* cb) {
  QStringList items;
  for (int i = 0; i < cb->count(); ++i) items << cb->itemText(i);
  return items;
}

struct States {
  bool start, stop, port, list, browser;
  bool operator==(const States&) const = default;
};
States StatesOf(const TFr_MainServer& w) {
  return {w.ButtonStart->isEnabled(), w.ButtonStop->isEnabled(), w.EditPort->isEnabled(),
          w.cb_db->isEnabled(), w.ButtonOpenBrowser->isEnabled()};
}
// Start / Stop / port edit / profile list / Open Browser, as the window shows them.
constexpr States kStopped{true, false, true, true, false};
constexpr States kRunning{false, true, false, false, true};

}  // namespace

namespace QTest {
template <>
char* toString(const States& s) {
  return qstrdup(QString::asprintf("start=%d stop=%d port=%d list=%d browser=%d", s.start, s.stop, s.port,
                                   s.list, s.browser)
                     .toLatin1()
                     .constData());
}
}  // namespace QTest

// Receives the addresses the window hands to the desktop's browser.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> urls;
 public slots:
  void open(const QUrl& url) { urls << url; }
};

class MainServerTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { test::LoadSchema("vzq_online"); }

  void cleanup() { QDir::setCurrent(QDir::tempPath()); }

  // What the operator sees before doing anything.
  void windowAtCreation() {
    ProgramFolder f;
    f.WriteIni("[KONEKSI_01]\nName=Kantor Pusat\n");
    ModalDriver driver;
    TFr_MainServer w(f.ini(), f.location());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(driver.shown.empty());
    QCOMPARE(w.windowTitle(), QString("API-Lumora Online Ver.") + QString::fromStdString(AmbilVersi()));
    QCOMPARE(w.Version->text(), QString("Versi ") + QString::fromStdString(AmbilVersi()));
    QCOMPARE(w.scLabel28->text(), QStringLiteral("API - Lumora Online"));
    QCOMPARE(w.website->text(), TFr_MainServer::kWebsite);
    QCOMPARE(w.lbl_legal->text(), TFr_MainServer::kLegalLine);
    QVERIFY(w.ProgramIcon->pixmap().isNull());
    QVERIFY(w.ProgramIcon->isHidden());
    QCOMPARE(w.size(), QSize(350, 495));
    QVERIFY(!(w.windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(w.EditPort->text(), QStringLiteral("8080"));
    QVERIFY(w.EditPort->isReadOnly());
    QVERIFY(w.bt_setting_db->isHidden());
    QVERIFY(!w.TrayIcon1->isVisible());
    QCOMPARE(StatesOf(w), kStopped);
    QVERIFY(!w.host().Listening());
    QVERIFY(!w.host().dm().MyCon2().anyConnected());  // nothing starts by itself
    QCOMPARE(Ini(f.ini(), "Configuration", "Location"), f.location());
    for (const char* name : {"ButtonStart", "ButtonStop", "EditPort", "ButtonOpenBrowser", "cb_db",
                             "bt_setting_db", "Version", "website", "ProgramIcon", "scLabel28",
                             "scGroupBox1", "scGPPanel1", "scGPPanel2", "TrayIcon1"})
      QVERIFY2(w.findChild<QObject*>(name), name);
  }

  // The window fixes the process's number forms: the desktop's decimal comma,
  // which the toolkit took over at start, must not reach any number text.
  void processFormatsAtCreation() {
    QTemporaryDir locales;
    if (!UseDecimalCommaLocale(locales)) QSKIP("no locale with a decimal comma can be built here");
    ProgramFolder f;
    TFr_MainServer w(f.ini(), f.location());
    QCOMPARE(CNumber(), std::string("1.5"));
  }

  void logoChangesTheLegalLine() {
    ProgramFolder f;
    QImage logo(120, 60, QImage::Format_RGB32);
    logo.fill(Qt::darkBlue);
    QVERIFY(logo.save(QString::fromStdString(f.location() + "logo.png")));
    TFr_MainServer w(f.ini(), f.location());
    QCOMPARE(w.lbl_legal->text(), TFr_MainServer::kLegalLineWithLogo);
    QVERIFY(!w.ProgramIcon->pixmap().isNull());
    QVERIFY(!w.ProgramIcon->isHidden());
  }

  // The list as FormCreate fills it, and which profile it applies to the
  // main connection (a Port of 0 means none was applied).
  void profileList_data() {
    QTest::addColumn<QString>("ini");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("appliedPort");
    QTest::addColumn<QStringList>("erased");
    QTest::addColumn<QStringList>("kept");

    const QString two =
        "[KONEKSI_01]\nName=Pusat\nHost=h1\nPort=4401\n[KONEKSI_02]\nName=Cabang\nHost=h2\nPort=4402\n";
    QTest::newRow("no profile") << "" << QStringList{"KONEKSI_01 Empty"} << 0 << 3308 << QStringList{}
                                << QStringList{};
    QTest::newRow("stored index in the list")
        << "[Configuration]\nKoneksiDefault=1\n" + two << QStringList{"Pusat", "Cabang"} << 1 << 4402
        << QStringList{} << QStringList{"KONEKSI_01", "KONEKSI_02"};
    QTest::newRow("stored index 3 with two profiles")
        << "[Configuration]\nKoneksiDefault=3\n" + two << QStringList{"Pusat", "Cabang"} << 0 << 4401
        << QStringList{} << QStringList{};
    QTest::newRow("stored index -1") << "[Configuration]\nKoneksiDefault=-1\n" + two
                                     << QStringList{"Pusat", "Cabang"} << 0 << 4401 << QStringList{}
                                     << QStringList{};
    QTest::newRow("stored index blank applies nothing")
        << "[Configuration]\nKoneksiDefault=\"  \"\n" + two << QStringList{"Pusat", "Cabang"} << 0 << 0
        << QStringList{} << QStringList{};
    QTest::newRow("unnamed sections")
        << "[KONEKSI_01]\nHost=h0\n[KONEKSI_02]\nName=Cabang\nHost=h2\nPort=4402\n"
           "[KONEKSI_03]\nHost=h3\n[KONEKSI_07]\nPort=1\n[KONEKSI_25]\nName=\n"
        << QStringList{"KONEKSI_01 Empty", "Cabang"} << 0 << 3308
        << QStringList{"KONEKSI_03", "KONEKSI_07", "KONEKSI_25"} << QStringList{"KONEKSI_01", "KONEKSI_02"};
  }

  void profileList() {
    QFETCH(QString, ini);
    QFETCH(QStringList, items);
    QFETCH(int, selected);
    QFETCH(int, appliedPort);
    QFETCH(QStringList, erased);
    QFETCH(QStringList, kept);

    ProgramFolder f;
    if (!ini.isEmpty()) f.WriteIni(ini.toStdString());
    ModalDriver driver;
    TFr_MainServer w(f.ini(), f.location());
    QVERIFY(driver.shown.empty());
    QCOMPARE(Items(w.cb_db), items);
    QCOMPARE(w.cb_db->currentIndex(), selected);
    QCOMPARE(w.host().ItemIndex(), selected);
    const ConnectSettings applied = w.host().dm().MyCon2Settings();
    QCOMPARE(int(applied.port), appliedPort == 0 ? int(ConnectSettings{}.port) : appliedPort);
    if (appliedPort == 0) QCOMPARE(applied.host, ConnectSettings{}.host);
    for (const QString& s : erased) QVERIFY2(RawSection(f.ini(), s.toStdString()).empty(), qPrintable(s));
    for (const QString& s : kept) QVERIFY2(!RawSection(f.ini(), s.toStdString()).empty(), qPrintable(s));
  }

  // An error while the window is created is shown; the list keeps what was
  // filled, the remaining steps are skipped and the window still opens.
  void creationError_data() {
    QTest::addColumn<QString>("ini");
    QTest::addColumn<QString>("message");
    QTest::newRow("stored index not a number")
        << "[Configuration]\nKoneksiDefault=abc\n[KONEKSI_01]\nName=Pusat\n"
        << "'abc' is not a valid integer value";
    QTest::newRow("profile port not a number")
        << "[KONEKSI_01]\nName=Pusat\nPort=33o6\n" << "'33o6' is not a valid integer value";
  }

  void creationError() {
    QFETCH(QString, ini);
    QFETCH(QString, message);
    ProgramFolder f;
    f.WriteIni(ini.toStdString());
    ModalDriver driver;
    driver.Then(Ok());
    TFr_MainServer w(f.ini(), f.location());
    QCOMPARE(driver.shown.size(), std::size_t{1});
    QCOMPARE(driver.shown[0].icon, int(QMessageBox::Critical));
    QCOMPARE(driver.shown[0].text, message);
    QCOMPARE(Items(w.cb_db), QStringList{"Pusat"});
    QCOMPARE(w.cb_db->currentIndex(), 0);
    QCOMPARE(Ini(f.ini(), "Configuration", "Location"), std::string());
    QCOMPARE(StatesOf(w), kStopped);
  }

  void startAndStop() {
    const unsigned short port = FreePort();
    SetParameter("PORT_API_LUMORAONLINE", std::to_string(port));
    ProgramFolder f;
    f.WriteIni("[KONEKSI_01]\n" + TestProfile("Test"));
    ModalDriver driver;
    TFr_MainServer w(f.ini(), f.location());
    w.show();

    QTest::mouseClick(w.ButtonStart, Qt::LeftButton);
    QVERIFY(driver.shown.empty());
    QVERIFY(w.host().Listening());
    QCOMPARE(StatesOf(w), kRunning);
    QCOMPARE(w.EditPort->text(), QString::number(port));
    QCOMPARE(test::Send(port, "GET", "/").status, 200);
    const test::DbConfig db = test::DbConfig::FromEnv();
    QCOMPARE(Ini(f.ini(), "Configuration", "Host"), db.host);
    QCOMPARE(Ini(f.ini(), "Configuration", "Version"), AmbilVersi());
    QCOMPARE(Ini(f.ini(), "Configuration", "KoneksiDefault"), std::string("0"));
    QCOMPARE(w.host().services().settings.cDb1, std::string("vzq_online"));

    // Start is disabled while listening: a click does nothing.
    QTest::mouseClick(w.ButtonStart, Qt::LeftButton);
    QVERIFY(driver.shown.empty());

    QTest::mouseClick(w.ButtonStop, Qt::LeftButton);
    QVERIFY(!w.host().Listening());
    QCOMPARE(StatesOf(w), kStopped);
    QVERIFY(w.host().dm().MyCon2().anyConnected());  // the connection stays open

    // The second Start listens on the port the parameter table holds now.
    const unsigned short port2 = FreePort();
    SetParameter("PORT_API_LUMORAONLINE", std::to_string(port2));
    QTest::mouseClick(w.ButtonStart, Qt::LeftButton);
    QVERIFY(driver.shown.empty());
    QCOMPARE(w.host().ListeningPort(), port2);
    QCOMPARE(w.EditPort->text(), QString::number(port2));
    QCOMPARE(StatesOf(w), kRunning);
    QCOMPARE(test::Send(port2, "GET", "/").status, 200);
    QTest::mouseClick(w.ButtonStop, Qt::LeftButton);
  }

  // The enabled states follow the server itself whenever the window is idle.
  void enabledStatesFollowTheServer() {
    SetParameter("PORT_API_LUMORAONLINE", std::to_string(FreePort()));
    ProgramFolder f;
    f.WriteIni("[KONEKSI_01]\n" + TestProfile("Test"));
    TFr_MainServer w(f.ini(), f.location());
    w.show();
    ModalDriver driver;  // a box Start shows fails the test with its text, rather than wait for good
    QTest::mouseClick(w.ButtonStart, Qt::LeftButton);
    QVERIFY2(driver.shown.empty(), qPrintable(driver.shown.empty() ? QString() : driver.shown[0].text));
    QVERIFY(w.ButtonStop->isEnabled());
    w.host().ButtonStopClick();  // not through the window
    QVERIFY(!w.ButtonStart->isEnabled());
    // A real event loop that runs dry once, as the program's own does.
    QEventLoop loop;
    QTimer::singleShot(50, &loop, &QEventLoop::quit);
    loop.exec();
    QVERIFY(w.ButtonStart->isEnabled());
    QVERIFY(!w.ButtonStop->isEnabled());
    QVERIFY(w.EditPort->isEnabled());
  }

  void startWithoutDatabase() {
    ProgramFolder f;
    f.WriteIni("[KONEKSI_01]\nName=Mati\nHost=127.0.0.1\nPort=" + std::to_string(FreePort()) +
               "\nDatabaseName=kantor\n");
    ModalDriver driver;
    TFr_MainServer w(f.ini(), f.location());
    w.show();
    QMessageBox::StandardButtons buttons;
    driver.Then(Do([&](QWidget* box) {
      buttons = qobject_cast<QMessageBox*>(box)->standardButtons();
      Ok()(box);
    }));
    driver.Then(Ok());  // the version check cannot read the parameter table either
    QTest::mouseClick(w.ButtonStart, Qt::LeftButton);

    QCOMPARE(driver.shown.size(), std::size_t{2});
    QCOMPARE(driver.shown[0].kind, QStringLiteral("QMessageBox"));
    QCOMPARE(driver.shown[0].caption, QStringLiteral("Perhatian"));
    QCOMPARE(driver.shown[0].text, QStringLiteral("Maaf, tidak dapat terhubung ke database !"));
    QCOMPARE(driver.shown[0].icon, int(QMessageBox::Warning));
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(driver.shown[1].icon, int(QMessageBox::Critical));
    QVERIFY(!w.host().Listening());
    QCOMPARE(StatesOf(w), kStopped);
    QCOMPARE(w.host().services().settings.cDb1, std::string("kantor"));
    QCOMPARE(Ini(f.ini(), "Configuration", "Version"), std::string());  // nothing written
  }

  // A port parameter that is not a number, or a port that is taken: the
  // error is shown after the connection is up, so the list is locked, Open
  // Browser is enabled and nothing listens; Start can be pressed again.
  void portProblems_data() {
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("message");  // the start of the error box's text
    QTest::newRow("not a number") << false << "'80a' is not a valid integer value";
    QTest::newRow("port taken") << true << "bind";
  }

  void portProblems() {
    QFETCH(bool, taken);
    QFETCH(QString, message);
    ListeningSocket other;
    if (taken) QVERIFY(other.port != 0);
    const QString parameter = taken ? QString::number(other.port) : QStringLiteral("80a");
    SetParameter("PORT_API_LUMORAONLINE", parameter.toStdString());
    ProgramFolder f;
    f.WriteIni("[KONEKSI_01]\n" + TestProfile("Test"));
    ModalDriver driver;
    driver.Then(Ok());
    TFr_MainServer w(f.ini(), f.location());
    w.show();
    QTest::mouseClick(w.ButtonStart, Qt::LeftButton);
    QCOMPARE(driver.shown.size(), std::size_t{1});
    QCOMPARE(driver.shown[0].icon, int(QMessageBox::Critical));
    QVERIFY2(driver.shown[0].text.startsWith(message), qPrintable(driver.shown[0].text));
    QVERIFY(!w.host().Listening());
    QCOMPARE(StatesOf(w), (States{true, false, true, false, true}));
    QCOMPARE(w.EditPort->text(), parameter);

    const unsigned short port = FreePort();
    SetParameter("PORT_API_LUMORAONLINE", std::to_string(port));
    QTest::mouseClick(w.ButtonStart, Qt::LeftButton);
    QCOMPARE(driver.shown.size(), std::size_t{1});
    QCOMPARE(w.host().ListeningPort(), port);
    QCOMPARE(StatesOf(w), kRunning);
  }

  // The stored address with the port in place of its %s; the rest of the
  // text is taken as it is, never as a format.
  void openBrowser_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("expected");
    QTest::newRow("default") << "" << "http://localhost:%1";
    QTest::newRow("path after the port") << "http://localhost:%s/api/v1/" << "http://localhost:%1/api/v1/";
    QTest::newRow("other percent signs stay") << "http://127.0.0.1:%s/a?x=%d" << "http://127.0.0.1:%1/a?x=%25d";
  }

  void openBrowser() {
    QFETCH(QString, format);
    QFETCH(QString, expected);
    test::RunSql("DELETE FROM parameter WHERE id = 'URL_API_LUMORAONLINE'", "vzq_online");
    if (!format.isEmpty()) SetParameter("URL_API_LUMORAONLINE", format.toStdString());
    const unsigned short port = FreePort();
    SetParameter("PORT_API_LUMORAONLINE", std::to_string(port));
    ProgramFolder f;
    f.WriteIni("[KONEKSI_01]\n" + TestProfile("Test"));
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("http", &catcher, "open");
    ModalDriver driver;
    TFr_MainServer w(f.ini(), f.location());
    w.show();
    QTest::mouseClick(w.ButtonOpenBrowser, Qt::LeftButton);  // disabled before Start
    QVERIFY(catcher.urls.isEmpty());
    QTest::mouseClick(w.ButtonStart, Qt::LeftButton);
    QTest::mouseClick(w.ButtonOpenBrowser, Qt::LeftButton);
    QDesktopServices::unsetUrlHandler("http");
    QVERIFY(driver.shown.empty());
    QCOMPARE(catcher.urls.size(), 1);
    QCOMPARE(catcher.urls[0].toString(QUrl::FullyEncoded), expected.arg(port));
    QCOMPARE(test::QueryValue("SELECT value FROM parameter WHERE id = 'URL_API_LUMORAONLINE'"),
             std::optional<std::string>(format.isEmpty() ? "http://localhost:%s" : format.toStdString()));
  }

  void ctrlF6() {
    ProgramFolder f;
    TFr_MainServer w(f.ini(), f.location());
    w.show();
    QVERIFY(w.bt_setting_db->isHidden());
    QTest::keyClick(&w, Qt::Key_F6);
    QVERIFY(w.bt_setting_db->isHidden());
    QTest::keyClick(&w, Qt::Key_F6, Qt::ControlModifier);
    QVERIFY(!w.bt_setting_db->isHidden());
    QTest::keyClick(&w, Qt::Key_F7, Qt::ControlModifier);
    QVERIFY(!w.bt_setting_db->isHidden());
    // Pressed on any of the window's controls, the key still reaches the window.
    bool shown = true;
    for (QWidget* control : std::initializer_list<QWidget*>{w.cb_db, w.EditPort, w.ButtonStart}) {
      control->setFocus();
      QTest::keyClick(control, Qt::Key_F6, Qt::ControlModifier);
      shown = !shown;
      QVERIFY2(w.bt_setting_db->isHidden() == !shown, qPrintable(control->objectName()));
    }
  }

  // Setting Database: the profile dialog, then the list read again with the
  // stored index, without applying the profile to the connection.
  void settingDatabaseRefreshesTheList() {
    ProgramFolder f;
    f.WriteIni("[Configuration]\nKoneksiDefault=1\n[KONEKSI_01]\nName=Pusat\nHost=h1\nPort=4401\n");
    ModalDriver driver;
    TFr_MainServer w(f.ini(), f.location());
    w.show();
    QCOMPARE(w.cb_db->currentIndex(), 0);
    QTest::keyClick(&w, Qt::Key_F6, Qt::ControlModifier);

    driver.Then(Do([](QWidget* dialog) {
      QCOMPARE(dialog->objectName(), QStringLiteral("fr_ProgramSetting"));
      dialog->findChild<QPushButton*>("bt_new")->click();  // the editor is answered below
      dialog->findChild<QPushButton*>("scButton1")->click();
    }));
    driver.Then(Do([](QWidget* editor) {
      editor->findChild<QLineEdit*>("edt_connection_name")->setText("Cabang");
      editor->findChild<QLineEdit*>("edt_host_server")->setText("h2");
      editor->findChild<QCheckBox*>("chk_test_koneksi")->setChecked(false);
      editor->findChild<QPushButton*>("bt_save")->click();
    }));
    QTest::mouseClick(w.bt_setting_db, Qt::LeftButton);

    QCOMPARE(driver.shown.size(), std::size_t{2});
    QCOMPARE(driver.unexpected, 0);
    QCOMPARE(Items(w.cb_db), (QStringList{"Pusat", "Cabang"}));
    QCOMPARE(w.cb_db->currentIndex(), 1);
    QCOMPARE(w.host().cLogServer(), std::string("h2"));
    QCOMPARE(w.host().dm().MyCon2Settings().host, std::string("h1"));  // not applied
  }

  // Closing the window in the middle of an update ends it within seconds:
  // the updater looks for the close while it waits on an update server
  // that never answers.
  void closingTheWindowStopsAnUpdate() {
    ListeningSocket silent;  // takes connections, answers nothing
    QVERIFY(silent.port != 0);
    WindowThatUpdates updating(silent.port);
    TFr_MainServer& w = *updating.window;
    // The window is closed once the updater's request waits at the server.
    QElapsedTimer sinceClose;
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
      pollfd waiting{silent.fd, POLLIN, 0};
      if (sinceClose.isValid() || ::poll(&waiting, 1, 0) <= 0) return;
      sinceClose.start();
      w.close();
    });
    watch.start();
    QTest::mouseClick(w.ButtonStart, Qt::LeftButton);
    QVERIFY(sinceClose.isValid());
    QVERIFY2(sinceClose.elapsed() < 5000, qPrintable(QString::number(sinceClose.elapsed())));
    // Closed while it waited: the update ended there, without a word more.
    QCOMPARE(updating.driver.shown.size(), std::size_t{1});
    QVERIFY(!QFileInfo::exists(QString::fromStdString(updating.folder.location() + "update.ini")));
  }

  // What the update server sends reaches the operator's boxes escaped and
  // as plain text, never as markup.
  void updateServerTextsAreShownEscaped_data() {
    QTest::addColumn<QByteArray>("descriptor");
    QTest::addColumn<QString>("shown");
    QTest::newRow("controls in an entry")
        << QByteArray("[api-lumora]\nJumlahFiles=1\n1=x\x1b[2J\x1b]0;pwned\x07" "error: forged\xe2\x80\xae" "cod.zip\n")
        << QStringLiteral("'x\\x1b[2J\\x1b]0;pwned\\x07error: forged\\u202ecod.zip' is not a valid update file entry");
    QTest::newRow("characters drawn as nothing in an entry")
        << QByteArray("[api-lumora]\nJumlahFiles=1\n1=set\xe2\x80\x8bup\xc2\xad\xf3\xa0\x81\x81.zip\n")
        << QStringLiteral("'set\\u200bup\\u00ad\\U000e0041.zip' is not a valid update file entry");
    QTest::newRow("markup in the expiry date")
        << QByteArray("[api-lumora]\nJumlahFiles=1\n1=setup.zip\nTglExpired=<a href=\"http://x\">12/31/2099</a>\n")
        << QStringLiteral("'<a href=\"http://x\">12/31/2099</a>' is not a valid date");
  }
  void updateServerTextsAreShownEscaped() {
    QFETCH(QByteArray, descriptor);
    QFETCH(QString, shown);
    FixedAnswerServer answers(descriptor.toStdString());
    QVERIFY(answers.port() != 0);
    WindowThatUpdates updating(answers.port());
    Qt::TextFormat format = Qt::AutoText;
    updating.driver.Then(Do([&](QWidget* box) {
      format = qobject_cast<QMessageBox*>(box)->textFormat();
      Ok()(box);
    }));
    QTest::mouseClick(updating.window->ButtonStart, Qt::LeftButton);
    QCOMPARE(updating.driver.shown.size(), std::size_t{2});
    QCOMPARE(updating.driver.shown[1].name, QStringLiteral("ErrorBox"));
    QCOMPARE(updating.driver.shown[1].text, shown);
    QCOMPARE(format, Qt::PlainText);
  }
};

LUMORA_GUI_TEST_MAIN(MainServerTest)
#include "main_server_test.moc"
