#pragma once
// The host's logic without widgets: the profile list, the profile applied to
// the main connection, Start, Stop and the version check. The headless program
// and the operator's window both drive it.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/db/DataModule.h"
#include "framework/http/HttpServer.h"
#include "framework/request/WebContext.h"
#include "framework/util/TemolabsVAR.h"
#include "framework/webmodule/WebModuleServer.h"

namespace lumora {

// A whole number as the settings give it (surrounding blanks allowed);
// anything else throws the error the operator sees.
int StrToInt(std::string_view text);

// Grid colours and the form-title font of [Configuration]; only the dialogs use them.
struct DisplaySettings {
  std::string FontJudulForm, ColorGridOddFront = "0", ColorGridOddBg = "15780518",
                             ColorGridSelectedFront = "16777215", ColorGridSelectedBg = "16711680",
                             ColorGridRow = "2", ColorGridMinFront = "32768",
                             ColorGridMaxFront = "255";
};

// Reads the display keys of [Configuration] into d (absent keys keep d's
// values); the dialogs' base form reads the grid colours only.
void ReadDisplaySettings(const std::string& iniFile, DisplaySettings& d, bool withFont = true);

class ServerHost {
 public:
  // Operator messages: kind 1 information, 2 warning (as the dialogs number them).
  using MessageFn = std::function<void(int kind, const std::string& text)>;

  // What the operator's window shows of Start at the moments the headless
  // program only logs. Both may be left unset.
  struct StartEvents {
    // The database could not be reached; replaces the warning message. The
    // detail is the connector's own message.
    std::function<void(const std::string& detail)> connectFailed;
    // The connection is up and the ini keys are written; from here on the
    // profile list is locked and the API's address can be opened, even when
    // a later step of Start fails.
    std::function<void()> connected;
  };

  ServerHost(std::string iniFile, std::string location, MessageFn message);
  ~ServerHost();

  void SetStartEvents(StartEvents events) { startEvents_ = std::move(events); }
  // What the version check runs when the program is older than the
  // published version (the window's or the headless program's updater).
  void SetUpdater(std::function<void()> updater) { updater_ = std::move(updater); }

  // What the main window does when it is created: profile list (erasing
  // unnamed sections 02..25), stored index, Location, display settings.
  // Throws what the platform would report in its error box.
  void FormCreate();
  // Re-reads the list after the settings dialog, without erasing.
  void RefreshProfiles();

  const std::vector<std::string>& Profiles() const { return profiles_; }
  int ItemIndex() const { return itemIndex_; }
  void SelectItem(int index) { itemIndex_ = index; }
  // Applies the selected profile to the main connection.
  void cb_dbChange();

  // Start: connect, ini writes, port from the parameter store, listen. False
  // (after the connection message) when the database cannot be reached or
  // the API secret is missing. Other errors are thrown.
  bool StartServer();
  // The version check that follows every Start.
  void VersionCheck();
  // Start as the Start button runs it: StartServer, then the version check.
  bool ButtonStartClick();
  void ButtonStopClick();
  bool Listening() const { return server_ && server_->Active(); }
  std::uint16_t ListeningPort() const { return server_ ? server_->port() : 0; }
  const std::string& EditPort() const { return editPort_; }
  // The API's address: the stored format with the port in place of "%s".
  std::string BrowserAddress();
  // A parameter-store value on the main connection (stored with the default when missing).
  std::string GetParameter(std::string_view id, std::string_view defaultValue);

  Tdm_bpr1& dm() { return dm_; }
  Services& services() { return services_; }
  const std::string& IniFile() const { return iniFile_; }
  // The program's folder, with its trailing separator.
  const std::string& Location() const { return location_; }
  const DisplaySettings& Display() const { return display_; }
  const std::string& cLogServer() const { return cLogServer_; }
  int nConIndex() const { return nConIndex_; }
  const DateTime& dTglSystem() const { return dTglSystem_; }

  // Message of a failed connection at Start.
  static constexpr const char* kConnectFailed = "Maaf, tidak dapat terhubung ke database !";

 private:
  void MyCon2BeforeConnect(ConnectSettings& s);
  std::string ReadStoredIndex();
  void FillProfiles(bool eraseEmpty);

  std::string iniFile_;
  std::string location_;
  MessageFn message_;
  StartEvents startEvents_;
  std::function<void()> updater_;
  Tdm_bpr1 dm_;
  Services services_;
  std::unique_ptr<TWebModServer> webModule_;
  std::unique_ptr<HttpServer> server_;
  std::vector<std::string> profiles_;
  int itemIndex_ = -1;
  // Written by Start, read by the before-connect event of any request thread
  // that reconnects.
  std::atomic<int> nConIndex_{0};
  std::string cLogServer_;
  std::string cCurrentVersion_;
  std::string editPort_ = "8080";
  long long cCurrentVersion1_ = 0;
  long long AmbilVersi1_ = 0;
  DateTime dTglSystem_;
  DisplaySettings display_;
};

}  // namespace lumora
