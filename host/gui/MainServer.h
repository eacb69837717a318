#pragma once
// The operator's main window: pick a connection profile, start and stop the
// API server, open it in the browser, and (after Ctrl+F6) reach the profile
// settings. The work itself is the host's (ServerHost); the window shows it.
#include <QWidget>

#include <memory>
#include <string>

#include "host/core/ServerHost.h"

class QCloseEvent;
class QComboBox;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QSystemTrayIcon;

namespace lumora::gui {

// The application's title before the window adds its version to it.
inline constexpr const char* kApplicationTitle = "API-Lumora Online";

class TFr_MainServer : public QWidget {
  Q_OBJECT

 public:
  // `iniFile`: the program's ini file; `location`: the program's folder with
  // its trailing separator.
  TFr_MainServer(const std::string& iniFile, const std::string& location, QWidget* parent = nullptr);
  ~TFr_MainServer() override;

  ServerHost& host() { return *host_; }

  QWidget* scGPPanel1;
  QWidget* scGPPanel2;
  QLabel* ProgramIcon;
  QLabel* lbl_legal;
  QLabel* scLabel28;
  QLabel* Version;
  QLabel* website;
  QGroupBox* scGroupBox1;
  QLabel* scGPCharImage1;
  QLabel* scGPCharImage2;
  QComboBox* cb_db;
  QLineEdit* EditPort;
  QPushButton* ButtonStart;
  QPushButton* ButtonStop;
  QPushButton* ButtonOpenBrowser;
  QPushButton* bt_setting_db;
  QSystemTrayIcon* TrayIcon1;

  // Event handlers. Each runs guarded: an error it does not catch is shown
  // in the error box and the window stays usable.
  void FormCreate();
  void cb_dbChange();
  void ButtonStartClick();
  void StartServer();
  void ButtonStopClick();
  void ButtonOpenBrowserClick();
  void ApplicationEvents1Idle();
  void FormKeyDown(QKeyEvent* e);
  void bt_setting_dbClick();

  // Downloads, checks and starts a newer program (run by the version check).
  void Updater();
  // A balloon message of the notification-area icon (shown from then on).
  void Balloon(const QString& text);

  // The two texts of the legal line and the institution's address.
  static const QString kLegalLine;
  static const QString kLegalLineWithLogo;
  static const QString kWebsite;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  // Closing the window ends the program, also in the middle of an update.
  void closeEvent(QCloseEvent* e) override;

 private:
  void BuildWidgets();
  // Runs a handler guarded, then brings the enabled states up to date.
  template <class F>
  void Handle(F&& handler);
  // The profile list as the host holds it, without running cb_dbChange.
  void ShowProfileList();

  std::unique_ptr<ServerHost> host_;
  // The window has been closed: an update running stops.
  bool closed_ = false;
};

// The program with its window: creates the application and the main window
// and runs the message loop until the window is closed. Qt's own options are
// taken from argv; any other argument but --ini FILE is refused.
int RunOperatorWindow(int& argc, char** argv, const std::string& iniFile, const std::string& location);

}  // namespace lumora::gui
