/*
 * Builds the operator's main window around a ServerHost it owns. The window has a header with
 * title, version and optional logo, a server group with profile list, port, Start, Stop, Open
 * Browser and a hidden settings button, and a footer with website and legal text. Each button and
 * the profile list run their handler through Handle, which wraps it in Guarded and then recomputes
 * the enabled states from the host; the same refresh runs whenever the event loop is about to
 * block. The constructor wires the host's message, updater and start callbacks before FormCreate
 * fills title, version and profiles. RunOperatorWindow creates the application, rejects unknown
 * arguments and runs the window until the loop ends.
 */
#include "host/gui/MainServer.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QVBoxLayout>

#include <csignal>
#include <iostream>

#include "framework/util/Log.h"
#include "framework/util/TemolabsVAR.h"
#include "host/core/Updater.h"
#include "host/gui/MessageUnit.h"
#include "host/gui/ProgramSetting.h"

namespace lumora::gui {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The program's own icon: a rounded tile with the initials, for the window
// and the notification area.
QIcon ProgramGlyph() {
  // Drawn at run time into a transparent 64 pixel pixmap, so no icon file is needed; the tray icon
  // reuses it through windowIcon.
  QPixmap pm(64, 64);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x1b, 0x46, 0x70));
  p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
  p.setPen(Qt::white);
  QFont f(QStringLiteral("Tahoma"));
  f.setPixelSize(22);
  f.setBold(true);
  p.setFont(f);
  p.drawText(QRectF(2, 2, 60, 60), Qt::AlignCenter, QStringLiteral("API"));
  return QIcon(pm);
}

}  // namespace

// Footer text; FormCreate switches to kLegalLineWithLogo when logo.png exists in the program
// folder.
const QString TFr_MainServer::kLegalLine =
    QStringLiteral("\u00A9 Lumora Online. Hak cipta dilindungi undang-undang.");
const QString TFr_MainServer::kLegalLineWithLogo =
    QStringLiteral("Dikembangkan oleh Lumora Online untuk lembaga Anda.");
const QString TFr_MainServer::kWebsite = QStringLiteral("www.lumoraonline.co.id");

// The host comes first. Its callbacks capture this and touch widgets that BuildWidgets creates
// later, so they must not fire before BuildWidgets has run.
TFr_MainServer::TFr_MainServer(const std::string& iniFile, const std::string& location, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint) {
  setObjectName(QStringLiteral("Fr_MainServer"));
  // FServer lives in the host, which lives and dies with this window.
  host_ = std::make_unique<ServerHost>(iniFile, location, [](int kind, const std::string& text) {
    // Kind 2 passes through and any other kind is shown as kind 1; e.g. kind 3 appears as kind 1.
    Pesan(kind == 2 ? 2 : 1, text);
  });
  host_->SetUpdater([this] { Updater(); });
  ServerHost::StartEvents events;
  events.connectFailed = [this](const std::string& detail) {
    LogLine("database: " + detail);  // the box keeps its fixed text
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Perhatian"),
                    QString::fromUtf8(ServerHost::kConnectFailed), QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("ConnectFailedBox"));
    box.exec();
  };
  // Once connected the profile cannot change and the browser can be opened; ButtonStopClick
  // reverses both.
  events.connected = [this] {
    cb_db->setEnabled(false);
    ButtonOpenBrowser->setEnabled(true);
  };
  host_->SetStartEvents(std::move(events));

  BuildWidgets();
  // The enabled states follow the server whenever the event loop runs dry.
  if (auto* dispatcher = QAbstractEventDispatcher::instance())
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
            &TFr_MainServer::ApplicationEvents1Idle);
  // Run through Handle so a failure while loading profiles is caught and the enabled states are
  // still refreshed, instead of the exception leaving the constructor.
  Handle([this] { FormCreate(); });
}

TFr_MainServer::~TFr_MainServer() {
  // The server stops with the window, before the widgets its events touch go.
  host_->ButtonStopClick();
}

// Fixed 350 by 495 size; the window is centred on the primary screen at the end, once the size is
// known.
void TFr_MainServer::BuildWidgets() {
  setFixedSize(350, 495);
  setWindowIcon(ProgramGlyph());
  // Everything sits on one client widget that carries the window's style, so
  // the dialogs the window opens (its children) keep their own looks.
  auto* frame = new QVBoxLayout(this);
  frame->setContentsMargins(0, 0, 0, 0);
  auto* client = new QWidget(this);
  client->setObjectName(QStringLiteral("MainClient"));
  client->setAttribute(Qt::WA_StyledBackground);
  frame->addWidget(client);
  client->setStyleSheet(QStringLiteral(
      "#MainClient { background: #eef2f6; }"
      "#scGPPanel1 { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #22558a, stop:1 #16395c); }"
      "#scGPPanel1 QLabel { color: white; }"
      "#scLabel28 { font: bold 20px; }"
      "#Version { color: #cfe3f7; }"
      "#scGPPanel2 { background: #dde5ee; border-top: 1px solid #c3cfdb; }"
      "#website { color: #1b4670; }"
      "#lbl_legal { color: #51606f; font-size: 10px; }"
      "QGroupBox { font-weight: bold; border: 1px solid #b8c6d4; border-radius: 4px;"
      "  margin-top: 10px; padding-top: 6px; background: white; }"
      "QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 4px; color: #1b4670; }"
      "QPushButton { min-height: 28px; }"));

  auto* root = new QVBoxLayout(client);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  scGPPanel1 = new QWidget(client);
  scGPPanel1->setObjectName(QStringLiteral("scGPPanel1"));
  scGPPanel1->setAttribute(Qt::WA_StyledBackground);
  scGPPanel1->setFixedHeight(170);
  auto* head = new QVBoxLayout(scGPPanel1);
  head->setContentsMargins(16, 14, 16, 12);
  head->setSpacing(4);
  ProgramIcon = new QLabel(scGPPanel1);
  ProgramIcon->setObjectName(QStringLiteral("ProgramIcon"));
  ProgramIcon->setFixedSize(160, 72);
  ProgramIcon->setAlignment(Qt::AlignCenter);
  ProgramIcon->hide();  // shown with a logo only
  scLabel28 = new QLabel(QStringLiteral("API - Lumora Online"), scGPPanel1);
  scLabel28->setObjectName(QStringLiteral("scLabel28"));
  scLabel28->setAlignment(Qt::AlignCenter);
  Version = new QLabel(scGPPanel1);
  Version->setObjectName(QStringLiteral("Version"));
  Version->setAlignment(Qt::AlignCenter);
  // Logo, title and version as one block in the middle of the panel; without
  // a logo the title stands there alone.
  head->addStretch(1);
  head->addWidget(ProgramIcon, 0, Qt::AlignHCenter);
  head->addSpacing(6);
  head->addWidget(scLabel28);
  head->addWidget(Version);
  head->addStretch(1);
  root->addWidget(scGPPanel1);

  auto* body = new QVBoxLayout;
  body->setContentsMargins(14, 12, 14, 10);
  scGroupBox1 = new QGroupBox(QStringLiteral("Server"), client);
  scGroupBox1->setObjectName(QStringLiteral("scGroupBox1"));
  auto* grid = new QGridLayout(scGroupBox1);
  grid->setContentsMargins(12, 14, 12, 12);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(9);
  // Both glyphs use the style's small icon size, so they follow the platform's metrics.
  const int glyph = style()->pixelMetric(QStyle::PM_SmallIconSize);
  scGPCharImage1 = new QLabel(scGroupBox1);
  scGPCharImage1->setObjectName(QStringLiteral("scGPCharImage1"));
  scGPCharImage1->setPixmap(style()->standardIcon(QStyle::SP_DriveNetIcon).pixmap(glyph, glyph));
  cb_db = new QComboBox(scGroupBox1);
  cb_db->setObjectName(QStringLiteral("cb_db"));
  cb_db->setEditable(false);
  cb_db->setToolTip(QStringLiteral("Koneksi database"));
  auto* portLabel = new QLabel(QStringLiteral("Port"), scGroupBox1);
  portLabel->setObjectName(QStringLiteral("lbl_port"));
  EditPort = new QLineEdit(QStringLiteral("8080"), scGroupBox1);
  EditPort->setObjectName(QStringLiteral("EditPort"));
  // Shown only; StartServer writes the host's port into it.
  EditPort->setReadOnly(true);
  ButtonStart = new QPushButton(QStringLiteral("Start"), scGroupBox1);
  ButtonStart->setObjectName(QStringLiteral("ButtonStart"));
  ButtonStop = new QPushButton(QStringLiteral("Stop"), scGroupBox1);
  ButtonStop->setObjectName(QStringLiteral("ButtonStop"));
  // Stop and Open Browser start disabled; ApplicationEvents1Idle and the connected event enable
  // them once the server runs.
  ButtonStop->setEnabled(false);
  ButtonOpenBrowser = new QPushButton(QStringLiteral("Open Browser"), scGroupBox1);
  ButtonOpenBrowser->setObjectName(QStringLiteral("ButtonOpenBrowser"));
  ButtonOpenBrowser->setEnabled(false);
  bt_setting_db = new QPushButton(QStringLiteral("Setting Database"), scGroupBox1);
  bt_setting_db->setObjectName(QStringLiteral("bt_setting_db"));
  // Hidden until Control+F6 toggles it in FormKeyDown.
  bt_setting_db->hide();
  portLabel->setBuddy(EditPort);
  grid->addWidget(scGPCharImage1, 0, 0);
  grid->addWidget(cb_db, 0, 1, 1, 2);
  grid->addWidget(portLabel, 1, 0);
  grid->addWidget(EditPort, 1, 1, 1, 2);
  grid->addWidget(ButtonStart, 2, 1);
  grid->addWidget(ButtonStop, 2, 2);
  grid->addWidget(ButtonOpenBrowser, 3, 1, 1, 2);
  grid->addWidget(bt_setting_db, 4, 1, 1, 2);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(2, 1);
  body->addWidget(scGroupBox1);
  body->addStretch(1);
  root->addLayout(body, 1);

  scGPPanel2 = new QWidget(client);
  scGPPanel2->setObjectName(QStringLiteral("scGPPanel2"));
  scGPPanel2->setAttribute(Qt::WA_StyledBackground);
  auto* foot = new QVBoxLayout(scGPPanel2);
  foot->setContentsMargins(14, 8, 14, 10);
  foot->setSpacing(3);
  auto* web = new QHBoxLayout;
  scGPCharImage2 = new QLabel(scGPPanel2);
  scGPCharImage2->setObjectName(QStringLiteral("scGPCharImage2"));
  scGPCharImage2->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(glyph, glyph));
  website = new QLabel(scGPPanel2);
  website->setObjectName(QStringLiteral("website"));
  web->addWidget(scGPCharImage2);
  web->addWidget(website, 1);
  lbl_legal = new QLabel(kLegalLine, scGPPanel2);
  lbl_legal->setObjectName(QStringLiteral("lbl_legal"));
  lbl_legal->setWordWrap(true);
  foot->addLayout(web);
  foot->addWidget(lbl_legal);
  root->addWidget(scGPPanel2);

  TrayIcon1 = new QSystemTrayIcon(windowIcon(), this);
  TrayIcon1->setObjectName(QStringLiteral("TrayIcon1"));

  // Connects each button to its member handler through Handle, so every click has its exception
  // caught and the enabled states refreshed.
  auto onClick = [this](QPushButton* b, void (TFr_MainServer::*handler)()) {
    connect(b, &QPushButton::clicked, this, [this, handler] { Handle([&] { (this->*handler)(); }); });
  };
  onClick(ButtonStart, &TFr_MainServer::ButtonStartClick);
  onClick(ButtonStop, &TFr_MainServer::ButtonStopClick);
  onClick(ButtonOpenBrowser, &TFr_MainServer::ButtonOpenBrowserClick);
  onClick(bt_setting_db, &TFr_MainServer::bt_setting_dbClick);
  // ShowProfileList blocks this signal while refilling, so only operator selections reach
  // cb_dbChange.
  connect(cb_db, &QComboBox::currentIndexChanged, this, [this] { Handle([this] { cb_dbChange(); }); });

  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
}

template <class F>
void TFr_MainServer::Handle(F&& handler) {
  // Guarded runs the handler; the button states are then recomputed from the host even when the
  // handler threw.
  Guarded(std::forward<F>(handler));
  ApplicationEvents1Idle();
}

void TFr_MainServer::ShowProfileList() {
  // Blocking keeps the clear and refill from firing cb_dbChange; ItemIndex then selects the host's
  // current profile.
  const QSignalBlocker quiet(cb_db);
  cb_db->clear();
  for (const std::string& name : host_->Profiles()) cb_db->addItem(Q(name));
  cb_db->setCurrentIndex(host_->ItemIndex());
}

void TFr_MainServer::FormCreate() {
  SetProcessFormats();
  const QString cLocation = Q(host_->Location());
  QDir::setCurrent(cLocation);
  const QString version = Q(AmbilVersi());
  Version->setText(QStringLiteral("Versi ") + version);
  website->setText(kWebsite);
  const QString title = QString::fromUtf8(kApplicationTitle) + QStringLiteral(" Ver.") + version;
  QCoreApplication::setApplicationName(title);
  setWindowTitle(title);
  const QString logo = cLocation + QStringLiteral("logo.png");
  const bool haveLogo = QFileInfo::exists(logo);
  // The legal line changes as soon as logo.png exists, even if the picture later fails to load.
  if (haveLogo) lbl_legal->setText(kLegalLineWithLogo);

  // The host fills the list before anything in it can fail (a stored index
  // that is not a number); the list shows what it got either way.
  try {
    host_->FormCreate();
  } catch (...) {
    ShowProfileList();
    throw;
  }
  ShowProfileList();

  QPixmap picture;
  const bool shown = haveLogo && picture.load(logo);
  // Scaled into the 160 by 72 label, keeping its aspect ratio; a file that does not load leaves
  // the label cleared and hidden.
  if (shown)
    ProgramIcon->setPixmap(picture.scaled(ProgramIcon->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  else
    ProgramIcon->clear();
  ProgramIcon->setVisible(shown);
}

void TFr_MainServer::cb_dbChange() {
  // The index reaches the host first, so its cb_dbChange works on the newly chosen profile.
  host_->SelectItem(cb_db->currentIndex());
  host_->cb_dbChange();
}

void TFr_MainServer::StartServer() {
  try {
    // The port field shows the host's port after a failed start as well as a successful one, and
    // the exception goes on to Handle.
    host_->StartServer();
  } catch (...) {
    EditPort->setText(Q(host_->EditPort()));
    throw;
  }
  EditPort->setText(Q(host_->EditPort()));
}

void TFr_MainServer::ButtonStartClick() {
  StartServer();
  // The version check runs only after a start that did not throw.
  host_->VersionCheck();
}

void TFr_MainServer::ButtonStopClick() {
  // Undoes the connected event's changes; Start, Stop and the port field follow through Handle's
  // refresh.
  host_->ButtonStopClick();
  cb_db->setEnabled(true);
  ButtonOpenBrowser->setEnabled(false);
}

void TFr_MainServer::ButtonOpenBrowserClick() {
  // fromUserInput turns an address without a scheme into an http URL.
  QDesktopServices::openUrl(QUrl::fromUserInput(Q(host_->BrowserAddress())));
}

void TFr_MainServer::ApplicationEvents1Idle() {
  // Runs on each aboutToBlock and after each handled click, so these widgets track the host's
  // listening state even when it changes outside a click.
  const bool listening = host_->Listening();
  ButtonStart->setEnabled(!listening);
  ButtonStop->setEnabled(listening);
  EditPort->setEnabled(!listening);
}

void TFr_MainServer::FormKeyDown(QKeyEvent* e) {
  // Each Control+F6 flips the settings button between hidden and shown.
  if (e->key() == Qt::Key_F6 && (e->modifiers() & Qt::ControlModifier))
    bt_setting_db->setVisible(bt_setting_db->isHidden());
}

void TFr_MainServer::keyPressEvent(QKeyEvent* e) {
  FormKeyDown(e);
  QWidget::keyPressEvent(e);  // passed on unchanged
}

void TFr_MainServer::closeEvent(QCloseEvent* e) {
  // Read by the updater's StopRequested callback, which sees the close between files.
  closed_ = true;
  QWidget::closeEvent(e);
}

void TFr_MainServer::bt_setting_dbClick() {
  {
    // The dialog is destroyed at the end of this block, before the host reloads its profiles.
    Tfr_ProgramSetting fr_ProgramSetting(*host_, this);
    fr_ProgramSetting.exec();
  }
  try {
    // The list is redrawn whether the reload succeeds or throws; the exception then goes on to
    // Handle.
    host_->RefreshProfiles();
  } catch (...) {
    ShowProfileList();
    throw;
  }
  ShowProfileList();
}

void TFr_MainServer::Balloon(const QString& text) {
  // Made visible on the first message and left visible afterwards.
  TrayIcon1->show();
  TrayIcon1->showMessage(QCoreApplication::applicationName(), ShownText(text));
}

void TFr_MainServer::Updater() {
  // Hands the updater callbacks into this window, so the update code itself needs no widgets.
  UpdaterUi ui;
  ui.Balloon = [this](const std::string& text) { Balloon(QString::fromStdString(text)); };
  ui.Pesan = [](int nId, const std::string& text) { return lumora::gui::Pesan(nId, text); };
  // The window stays blocked while the files come in, but repaints between them.
  ui.ProcessMessages = [] { QCoreApplication::processEvents(); };
  // While the updater waits, the window repaints and sees a close (the
  // operator's input waits until the next file).
  ui.StopRequested = [this] {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    return closed_;
  };
  ui.StartProgram = [](const update::Target& program, const std::string& sha256) {
    return update::StartProgram(program, sha256);
  };
  // quit ends app.exec in RunOperatorWindow, which then returns.
  ui.EndApplication = [] { QCoreApplication::quit(); };
  lumora::Updater(*host_, ui);
}

int RunOperatorWindow(int& argc, char** argv, const std::string& iniFile, const std::string& location) {
  // QApplication removes the options it recognises from argc and argv, so arguments() holds only
  // what is left.
  QApplication app(argc, argv);
  // Qt has taken its own options; only --ini FILE may be left.
  const QStringList args = QCoreApplication::arguments();
  for (qsizetype i = 1; i < args.size(); ++i) {
    // --ini and its value are skipped; any other leftover, or --ini as the last argument, prints a
    // message and returns 2 before a window exists. For example, prog --ini a.ini passes and prog
    // --ini fails.
    if (args[i] == QLatin1String("--ini") && i + 1 < args.size()) {
      ++i;
      continue;
    }
    std::cerr << "api-lumora: unknown argument '" << args[i].toStdString() << "'" << std::endl;
    return 2;
  }
  // Client connections that close early must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // The plain title; FormCreate later appends the version.
  QCoreApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
  // The window lives on the stack, so its destructor stops the server once app.exec returns.
  TFr_MainServer Fr_MainServer(iniFile, location);
  Fr_MainServer.show();
  return app.exec();
}

}  // namespace lumora::gui
