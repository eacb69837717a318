/*
 * Keeps the host's side of the ini file and the main connection: the profile list and selected
 * index come from [Configuration], the selected profile is written into the main connection's
 * settings, and Start turns that connection into a listener for the web module. FormCreate (or
 * RefreshProfiles) fills the list before StartServer uses itemIndex_. StartServer copies the index
 * into nConIndex_, and the before-connect hook reads it on every later connect. VersionCheck
 * follows every Start: it compares the program's version with the one published in the parameter
 * store, and hands over to the updater when the program is older.
 */
#include "host/core/ServerHost.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <stdexcept>

#include "framework/db/Catalogue.h"
#include "framework/ini/IniFile.h"
#include "framework/request/ParamStore.h"
#include "framework/util/Log.h"

namespace lumora {
namespace {

constexpr const char* kConfiguration = "Configuration";

// A whole positive number from the environment; the default when unset, and
// a warning on standard error when it is something else.
long long PositiveSetting(const char* name, long long dflt) {
  // Example: "60s" stops strtoll at 's', "0" gives n <= 0, and a value past the range sets errno
  // to ERANGE; each logs the warning and returns dflt.
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return dflt;
  char* end = nullptr;
  errno = 0;
  const long long n = std::strtoll(v, &end, 10);
  if (errno != 0 || *end != '\0' || n <= 0) {
    LogLine(std::string("warning: ") + name + " '" + v + "' is not a positive whole number; using " +
            std::to_string(dflt));
    return dflt;
  }
  return n;
}

}  // namespace

int StrToInt(std::string_view text) {
  // Blanks around the number are no part of it.
  if (const auto n = ReadInteger(TrimView(text), INT_MIN, INT_MAX)) return static_cast<int>(*n);
  throw NotAnInteger(text);
}

ServerHost::ServerHost(std::string iniFile, std::string location, MessageFn message)
    : iniFile_(std::move(iniFile)),
      location_(std::move(location)),
      message_(std::move(message)),
      services_{dm_, {}} {
  // The hook is installed before the web module exists, so no connect the module triggers can skip
  // the ini re-read.
  dm_.SetMyCon2BeforeConnect([this](ConnectSettings& s) { MyCon2BeforeConnect(s); });
  webModule_ = std::make_unique<TWebModServer>(services_);
}

// Stops the listener in the body, while dm_ and the web module its requests use are still alive.
ServerHost::~ServerHost() { ButtonStopClick(); }

std::string ServerHost::ReadStoredIndex() {
  return Lower(Trim(IniGetStringValue(iniFile_, kConfiguration, "KoneksiDefault", "0")));
}

void ServerHost::FillProfiles(bool eraseEmpty) {
  profiles_ = ListProfiles(iniFile_, 25, eraseEmpty);
}

void ServerHost::FormCreate() {
  const std::string stored = ReadStoredIndex();
  FillProfiles(true);
  // The stored index only wins when it falls in range: stored "7" with three profiles leaves 0.
  // Non-numeric text throws from StrToInt.
  itemIndex_ = profiles_.empty() ? -1 : 0;
  if (!Empty(stored)) {
    const int n = StrToInt(stored);
    if (n >= 0 && n < static_cast<int>(profiles_.size())) itemIndex_ = n;
    // The default "0" is not empty, so a fresh ini still applies profile 1 to the connection.
    cb_dbChange();
  }
  IniSetStringValue(iniFile_, kConfiguration, "Location", location_);
  ReadDisplaySettings(iniFile_, display_);
}

void ReadDisplaySettings(const std::string& iniFile, DisplaySettings& d, bool withFont) {
  auto read = [&](const char* key, std::string& var) {
    var = IniGetStringValue(iniFile, kConfiguration, key, var);
  };
  if (withFont) read("FontJudulForm", d.FontJudulForm);
  read("ColorGridOddFront", d.ColorGridOddFront);
  read("ColorGridOddBg", d.ColorGridOddBg);
  read("ColorGridSelectedFront", d.ColorGridSelectedFront);
  read("ColorGridSelectedBg", d.ColorGridSelectedBg);
  read("ColorGridRow", d.ColorGridRow);
  read("ColorGridMinFront", d.ColorGridMinFront);
  read("ColorGridMaxFront", d.ColorGridMaxFront);
}

void ServerHost::RefreshProfiles() {
  const std::string stored = ReadStoredIndex();
  FillProfiles(false);
  itemIndex_ = profiles_.empty() ? -1 : 0;
  if (!Empty(stored)) {
    const int n = StrToInt(stored);
    if (n >= 0 && n < static_cast<int>(profiles_.size())) itemIndex_ = n;
  }
  // Unlike FormCreate, this changes no connection settings; only the shown host follows the
  // selection.
  if (itemIndex_ >= 0)
    cLogServer_ = IniGetStringValue(iniFile_, ProfileSection(itemIndex_ + 1), "Host", "localhost");
}

void ServerHost::cb_dbChange() {
  if (itemIndex_ < 0) return;
  const std::string s = ProfileSection(itemIndex_ + 1);
  cLogServer_ = IniGetStringValue(iniFile_, s, "Host", "localhost");
  const std::string port = IniGetStringValue(iniFile_, s, "Port", "3308");
  const std::string user = IniGetStringValue(iniFile_, s, "UserName", "");
  const std::string pass = IniGetStringValue(iniFile_, s, "Password", "");
  ConnectSettings c = dm_.MyCon2Settings();
  c.host = cLogServer_;
  c.port = static_cast<unsigned>(StrToInt(port));
  c.database = IniGetStringValue(iniFile_, s, "DatabaseName", "");
  c.user = DecryptPass(user);  // set even when blank
  c.password = DecryptPass(pass);
  dm_.ApplyMyCon2Settings(c);
}

// Runs before every connect of the main connection, also a reconnect from a
// request thread: the selected profile is read afresh from the ini file.
void ServerHost::MyCon2BeforeConnect(ConnectSettings& c) {
  // Before any Start, nConIndex_ is 0, so profile section 1 is read.
  const std::string s = ProfileSection(nConIndex_ + 1);
  c.host = IniGetStringValue(iniFile_, s, "Host", "localhost");
  c.port = static_cast<unsigned>(StrToInt(IniGetStringValue(iniFile_, s, "Port", "3306")));
  const std::string user = IniGetStringValue(iniFile_, s, "UserName", "");
  const std::string pass = IniGetStringValue(iniFile_, s, "Password", "");
  // A blank name or password keeps whatever cb_dbChange last applied, unlike cb_dbChange itself.
  if (!Empty(user)) c.user = DecryptPass(user);
  if (!Empty(pass)) c.password = DecryptPass(pass);
  c.database = IniGetStringValue(iniFile_, s, "DatabaseName", std::string(kMainSchema));
}

bool ServerHost::StartServer() {
  const char* secret = std::getenv("LUMORA_API_SECRET");
  if (!secret || !*secret) {
    message_(2,
             "LUMORA_API_SECRET is not set: the server cannot check API keys and will not "
             "start. Set it to the 32-character shared secret of the clients.");
    return false;
  }
  // Profiles enciphered under the built-in password are as good as clear
  // text to anyone who has this program.
  if (CipherPasswordIsDefault())
    LogLine("warning: LUMORA_CIPHER_KEY is not set: the database credentials of the ini file are "
            "enciphered with the built-in default password. Set it and re-encipher them with "
            "--encipher.");
  // Without a selected profile all four database names stay untouched; D is then unused.
  std::string D(kMainSchema);
  if (itemIndex_ >= 0) {
    nConIndex_ = itemIndex_;
    D = IniGetStringValue(iniFile_, ProfileSection(itemIndex_ + 1), "DatabaseName", std::string(kMainSchema));
    services_.settings.cDb1 = services_.settings.cDb2 = services_.settings.cDb3 =
        services_.settings.cDb4 = D;
  }
  ConnectionPool::Lease lease;
  try {
    // Acquiring a lease proves the database answers before any ini key is written. The lease stays
    // held for the port lookup below.
    lease = dm_.MyCon2().acquire();
  } catch (const DbError& e) {
    if (startEvents_.connectFailed)
      startEvents_.connectFailed(e.what());
    else
      message_(2, std::string(kConnectFailed) + " (" + e.what() + ")");
    return false;
  }
  // The secret is stored only once the connection is known to work.
  services_.settings.apiSecret = secret;
  IniSetStringValue(iniFile_, kConfiguration, "Host", cLogServer_);
  cCurrentVersion_ = AmbilVersi();
  IniSetStringValue(iniFile_, kConfiguration, "Version", cCurrentVersion_);
  if (itemIndex_ >= 0)
    IniSetStringValue(iniFile_, kConfiguration, "KoneksiDefault", std::to_string(itemIndex_));
  if (startEvents_.connected) startEvents_.connected();
  dTglSystem_ = Now();
  editPort_ = GetMyParameter(*lease, services_.settings, "PORT_API_LUMORAONLINE", "8080");
  // A second Start while listening keeps the old port, though editPort_ is refreshed from the
  // store.
  if (!Listening()) {
    const int port = StrToInt(editPort_);
    // StrToInt throws on text; the range check then refuses e.g. "70000". Port 0 passes.
    if (port < 0 || port > 65535) throw std::runtime_error("'" + editPort_ + "' is not a valid port");
    server_ = webModule_->NewListener();
    using std::chrono::seconds;
    server_->SetHeadTimeout(seconds(PositiveSetting("LUMORA_HEAD_TIMEOUT", 60)));
    server_->SetBodyTimeout(seconds(PositiveSetting("LUMORA_BODY_TIMEOUT", 60)));
    // Settings are in MiB: 256 << 20 is 268435456 bytes.
    server_->SetBodyMemory(static_cast<std::size_t>(PositiveSetting("LUMORA_BODY_MEMORY", 256)) << 20);
    server_->SetAnswerMemory(static_cast<std::size_t>(PositiveSetting("LUMORA_ANSWER_MEMORY", 256)) << 20);
    server_->SetAnswerDisk(static_cast<std::size_t>(PositiveSetting("LUMORA_ANSWER_DISK", 4096)) << 20);
    server_->Listen(static_cast<std::uint16_t>(port));
  }
  return true;
}

void ServerHost::VersionCheck() {
  auto lease = dm_.MyCon2().acquire();
  const ServerSettings& st = services_.settings;
  // With the check switched off, the comparison at the end uses the numbers of an earlier check,
  // both 0 before any.
  if (GetMyParameter(*lease, st, "CEK_LAST_VERSION_API_NOVU", "YA") == "YA") {
    cCurrentVersion_ = GetMyParameter(*lease, st, "LAST_VERSION_API_NOVU", "1.0.0.0");
    const auto published = VersionNumber(cCurrentVersion_);
    const auto own = VersionNumber(AmbilVersi());
    if (!published) throw std::runtime_error("'" + cCurrentVersion_ + "' is not a valid version");
    if (!own) throw std::runtime_error("'" + AmbilVersi() + "' is not a valid version");
    cCurrentVersion1_ = *published;
    AmbilVersi1_ = *own;
    // Versions compare as the integers VersionNumber gives, not as text.
    if (AmbilVersi1_ < cCurrentVersion1_) {
      message_(2, "Harap Update System ke Versi " + cCurrentVersion_ + "...!");
      lease = {};  // the updater reads the parameter store on a session of its own
      if (updater_) updater_();
      return;
    }
  }
  // A program newer than the published version publishes its own.
  if (AmbilVersi1_ > cCurrentVersion1_)
    SetMyParameter(*lease, st, "LAST_VERSION_API_NOVU", AmbilVersi());
}

bool ServerHost::ButtonStartClick() {
  const bool started = StartServer();
  // Runs even when StartServer returned false; it acquires its own connection and can throw.
  VersionCheck();
  return started;
}

void ServerHost::ButtonStopClick() {
  if (server_) {
    // Stop runs before the listener is released, so its connections end while the object still
    // exists.
    server_->Stop();
    server_.reset();
  }
}

std::string ServerHost::GetParameter(std::string_view id, std::string_view defaultValue) {
  auto lease = dm_.MyCon2().acquire();
  return GetMyParameter(*lease, services_.settings, id, defaultValue);
}

std::string ServerHost::BrowserAddress() {
  auto lease = dm_.MyCon2().acquire();
  std::string f = GetMyParameter(*lease, services_.settings, "URL_API_LUMORAONLINE", "http://localhost:%s");
  const auto at = f.find("%s");
  if (at != std::string::npos) f.replace(at, 2, editPort_);
  return f;
}

}  // namespace lumora
