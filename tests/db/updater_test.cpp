// The self-updater against a real update server: an HTTP and an FTP server
// on loopback (tests/updater/update_server.py), a signed test archive whose
// setup program records that it ran, and the parameter store of the test
// database.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zip.h>

#include <algorithm>
#include <functional>
#include <map>
#include <tuple>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "framework/ini/IniFile.h"
#include "framework/util/Failure.h"
#include "framework/util/TemolabsVAR.h"
#include "host/core/ServerHost.h"
#include "host/core/Updater.h"
#include "tests/support/HeadlessProgram.h"
#include "tests/support/TestSupport.h"

extern char** environ;

namespace lumora {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test::QueryValue;
using test::RunSql;

void WriteFile(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
}
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a shell command line; true when it succeeded.
bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }
std::string Quoted(const std::string& text) {
  std::string q = "'";
  for (char ch : text) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return q + "'";
}

// Polls until ready() holds; false when it did not within `within`.
bool WaitFor(const std::function<bool()>& ready, std::chrono::milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Bytes no compressor shrinks, the same on every run.
std::string RandomBytes(std::size_t size) {
  std::mt19937 random(26);
  std::string bytes(size, '\0');
  for (char& b : bytes) b = static_cast<char>(random() & 0xff);
  return bytes;
}

// The permission bits of what stands at p (a link not followed).
int Mode(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// A publisher's Ed25519 key pair, made and used with the openssl commands
// the README gives publishers, so that what they sign is what the updater
// accepts.
struct SigningKey {
  fs::path folder;
  SigningKey() {
    static int made = 0;
    folder = fs::temp_directory_path() / ("lumora-update-key-" + std::to_string(::getpid()) + "-" +
                                          std::to_string(++made));
    fs::create_directories(folder);
    const std::string at = "cd " + Quoted(folder.string()) + " && ";
    EXPECT_TRUE(Shell(at + "openssl genpkey -algorithm ed25519 -out private.pem 2>/dev/null && "
                           "openssl pkey -in private.pem -pubout -out public.pem"));
  }
  ~SigningKey() { fs::remove_all(folder); }
  void WritePublicPem(const fs::path& p) const {
    fs::create_directories(p.parent_path());
    fs::copy_file(folder / "public.pem", p, fs::copy_options::overwrite_existing);
  }
  // Signs file as the given entry of the given version, into file + ".sig".
  void Sign(const fs::path& file, const std::string& version, const std::string& entry) const {
    const std::string name = Quoted(file.filename().string());
    EXPECT_TRUE(Shell("cd " + Quoted(file.parent_path().string()) + " && printf '%s\\n%s\\n%s\\n' " +
                      Quoted(version) + " " + Quoted(entry) + " \"$(sha256sum " + name +
                      " | cut -d' ' -f1)\" > " + Quoted((folder / "msg").string()) +
                      " && openssl pkeyutl -sign -rawin -inkey " + Quoted((folder / "private.pem").string()) +
                      " -in " + Quoted((folder / "msg").string()) + " -out " + name + ".sig"))
        << file;
  }
  // The signature the updater used to take: over the file's bytes alone.
  void SignBytesOnly(const fs::path& file) const {
    EXPECT_TRUE(Shell("openssl pkeyutl -sign -rawin -inkey " + Quoted((folder / "private.pem").string()) + " -in " +
                      Quoted(file.string()) + " -out " + Quoted(file.string() + ".sig")));
  }
};

// A ZIP archive of (name, content, unix mode) entries; a mode of -1 records
// none (as a Windows tool makes it).
std::string MakeZip(const std::vector<std::tuple<std::string, std::string, int>>& entries) {
  const fs::path tmp = fs::temp_directory_path() / ("lumora-zip-" + std::to_string(::getpid()) + ".zip");
  fs::remove(tmp);
  int err = 0;
  zip_t* z = zip_open(tmp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (const auto& [name, content, mode] : entries) {
    zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
    const zip_int64_t i = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (mode < 0)
      zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_DOS, 0);
    else
      zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>((0100000 | mode) << 16));
  }
  zip_close(z);
  std::string data = ReadFile(tmp);
  fs::remove(tmp);
  return data;
}

// A helper process killed when the test ends.
class Server {
 public:
  Server(const std::vector<std::string>& args, const fs::path& portFile) {
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
    for (int i = 0; i < 200 && !fs::exists(portFile); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    port_ = ReadFile(portFile);
  }
  ~Server() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& port() const { return port_; }

 private:
  pid_t pid_ = 0;
  std::string port_;
};

constexpr const char* kPublished = "9.9.9.9";

class UpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::LoadSchema("vzq_online");
    key = new SigningKey();
  }
  static void TearDownTestSuite() { delete key; }

  void SetUp() override {
    dir = fs::temp_directory_path() / ("lumora-updater-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    // The program in one folder, its ini file (given with --ini) in another:
    // the updater works beside the ini file and never needs the program's.
    prog = dir / "prog";
    home = dir / "etc";
    www = dir / "www";
    ftp = dir / "ftp";
    fs::create_directories(prog);
    fs::create_directories(home);
    fs::create_directories(www);
    fs::create_directories(ftp / "pub" / "updater");
    ini = (home / "api-lumora.ini").string();
    const test::DbConfig c = test::DbConfig::FromEnv();
    IniSetStringValue(ini, "KONEKSI_01", "Name", "Test");
    IniSetStringValue(ini, "KONEKSI_01", "Host", c.host);
    IniSetStringValue(ini, "KONEKSI_01", "Port", std::to_string(c.port));
    IniSetStringValue(ini, "KONEKSI_01", "UserName", EncryptPass(c.user));
    IniSetStringValue(ini, "KONEKSI_01", "Password", EncryptPass(c.password));
    IniSetStringValue(ini, "KONEKSI_01", "DatabaseName", "vzq_online");
    IniSetStringValue(ini, "Configuration", "UpdatePublicKey", "keys/update.pem");
    key->WritePublicPem(home / "keys" / "update.pem");

    const std::string script = std::string(LUMORA_SOURCE_DIR) + "/tests/updater/update_server.py";
    http = std::make_unique<Server>(std::vector<std::string>{"/usr/bin/python3", script, "http", www.string(),
                                                             (dir / "http.port").string()},
                                    dir / "http.port");
    ftpServer = std::make_unique<Server>(
        std::vector<std::string>{"/usr/bin/python3", script, "ftp", ftp.string(), (dir / "ftp.port").string(),
                                 "upd", "s3cret"},
        dir / "ftp.port");
    ASSERT_FALSE(http->port().empty());
    ASSERT_FALSE(ftpServer->port().empty());

    const auto apiPort = std::to_string(test::FreePort());
    // The server's own HTTP is reached through a redirect, which the download follows.
    RunSql("DELETE FROM parameter; INSERT INTO parameter (id, value) VALUES "
           "('PORT_API_LUMORAONLINE', '" + apiPort + "'), ('LAST_VERSION_API_NOVU', '" + kPublished + "'), "
           "('SETTING_UPDATE', 'QOVAR'), ('IP_SERVER_UPDATE', '10.1.1.1'), "
           "('IP_SERVER_UPDATE_LOKAL', 'unused.invalid'), "
           "('UPDATE_VIA', 'HTTP'), "
           "('FTP_NAME', '127.0.0.1:" + ftpServer->port() + "'), ('FTP_USER', 'upd'), "
           "('FTP_PASSWORD', '" + EncryptPass("s3cret") + "'), ('FTP_FOLDER', 'pub/')",
           "vzq_online");
    // Outside the update server's network the first address serves.
    SetParameter("IP_SERVER_UPDATE", "127.0.0.1:" + http->port() + "/moved");
    setenv("LUMORA_API_SECRET", test::kSecret, 1);
  }
  void TearDown() override {
    AwaitSetup();
    http.reset();
    ftpServer.reset();
    fs::remove_all(dir);
  }

  static void SetParameter(const std::string& id, const std::string& value) {
    RunSql("REPLACE INTO parameter (id, value) VALUES ('" + id + "', '" + value + "')", "vzq_online");
  }

  // Publishes a descriptor and files on both servers, each file signed as
  // its entry of the published version.
  void Publish(const std::string& descriptor, const std::map<std::string, std::string>& files) {
    WriteFile(www / "upload" / "updater" / "updateapi-lumora.ini", descriptor);
    for (const auto& [entry, data] : files) {
      std::string rel = entry;
      std::replace(rel.begin(), rel.end(), '\\', '/');
      const fs::path served = www / "upload" / "updater" / rel;
      WriteFile(served, data);
      key->Sign(served, kPublished, entry);
      const fs::path fetched = ftp / "pub" / "updater" / fs::path(rel).filename();
      WriteFile(fetched, data);
      fs::copy_file(served.string() + ".sig", fetched.string() + ".sig", fs::copy_options::overwrite_existing);
    }
  }

  static std::string Descriptor(const std::string& body) { return "[api-lumora]\n" + body; }
  // The setup program of the test archive: it records that it ran (the
  // updater starts it from its open file, so it names its folder in full).
  std::string SetupScript(const std::string& says = "ran") const {
    return "#!/bin/sh\n{ echo " + says + " > " + Quoted((home / "update" / "setup-ran").string()) + "; } 2>/dev/null\n";
  }
  std::string SetupZip() const {
    return MakeZip({{"setup", SetupScript(), 0755}, {"docs/readme.txt", "new version\n", 0644}});
  }
  fs::path Served(const std::string& name) const { return www / "upload" / "updater" / name; }
  static constexpr const char* kDescriptorName = "updateapi-lumora.ini";

  // A fresh start for one case of a table: nothing downloaded, nothing
  // served, no request seen.
  void Clean() {
    AwaitSetup();
    for (const char* p : {"update", "Backup", "update.ini", "update.ini.part"}) fs::remove_all(home / p);
    fs::remove_all(www / "upload");
    fs::remove(www / "requests.log");
    IniSetStringValue(ini, "Configuration", "LastVersionDownload", "1.0.0.0");
    onEvent = nullptr;
  }
  // Makes the update server misbehave for a served file (see update_server.py).
  void Mark(const std::string& name, const std::string& marker, const std::string& content = "") {
    WriteFile(Served(name + "." + marker), content);
  }
  int AllRequests() const {
    std::ifstream in(www / "requests.log");
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }

  // Runs Start with the updater wired as the window wires it; `answers` are
  // the operator's replies to the confirmations, in order (no once they run
  // out). onEvent, when set, sees every balloon and message as it comes.
  void Run(std::deque<bool> answers, const UpdaterLimits& limits = {}) {
    events.clear();
    started.clear();
    ended = false;
    stopRequested = false;
    ServerHost host(ini, prog.string() + "/", [this](int kind, const std::string& text) {
      events.push_back("message" + std::to_string(kind) + ": " + text);
    });
    UpdaterUi ui;
    ui.Balloon = [this](const std::string& t) { Record("balloon: " + t); };
    ui.Pesan = [this, &answers](int nId, const std::string& t) {
      Record("pesan" + std::to_string(nId) + ": " + t);
      if (nId != 3) return true;
      if (answers.empty()) return false;
      const bool a = answers.front();
      answers.pop_front();
      return a;
    };
    ui.ProcessMessages = [] {};
    ui.StopRequested = [this] { return stopRequested; };
    ui.StartProgram = [this](const update::Target& p, const std::string& sha256) {
      started = p.Path();
      return update::StartProgram(p, sha256);
    };
    ui.EndApplication = [this] { ended = true; };
    UpdaterMachine machine{[this] { return online; }, [this] { return localIP; }};
    host.SetUpdater([&] { Updater(host, ui, machine, limits); });
    host.FormCreate();
    // What the window shows in its error box ends the updater.
    try {
      EXPECT_TRUE(host.ButtonStartClick());
    } catch (const std::exception& e) {
      events.push_back("error: " + MessageOf(e));
    }
    host.ButtonStopClick();
  }

  void Record(const std::string& event) {
    events.push_back(event);
    if (onEvent) onEvent(event);
  }
  // The last event, or the last n, fewer when fewer came: a case whose
  // earlier step failed fails its comparison instead of reading outside the
  // list.
  std::string LastEvent() const { return events.empty() ? "(no event)" : events.back(); }
  std::vector<std::string> LastEvents(std::size_t n) const {
    return std::vector<std::string>(events.end() - static_cast<std::ptrdiff_t>(std::min(n, events.size())),
                                    events.end());
  }
  bool Has(const std::string& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }
  bool HasStarting(const std::string& start) const {
    return std::any_of(events.begin(), events.end(), [&](const std::string& e) { return e.rfind(start, 0) == 0; });
  }
  std::string LastVersionDownload() const {
    return IniGetStringValue(ini, "Configuration", "LastVersionDownload", "(none)");
  }
  int Requests(const std::string& path) const {
    std::ifstream in(www / "requests.log");
    int n = 0;
    for (std::string line; std::getline(in, line);)
      if (line.rfind(path + " ", 0) == 0) ++n;
    return n;
  }
  // A setup program started runs on its own: it has written what it writes
  // before its folder is cleared.
  void AwaitSetup() const {
    if (ended) SetupRan();
  }
  // The shell creates the file before it writes the line: only a whole line
  // says the program has run.
  bool SetupRan() const {
    for (int i = 0; i < 100; ++i) {
      const std::string said = ReadFile(home / "update" / "setup-ran");
      if (!said.empty() && said.back() == '\n') return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  static SigningKey* key;
  fs::path dir, prog, home, www, ftp;
  std::string ini;
  std::unique_ptr<Server> http, ftpServer;
  std::vector<std::string> events;
  std::function<void(const std::string&)> onEvent;
  bool stopRequested = false;
  std::string started;
  bool ended = false;
  bool online = true;
  std::string localIP = "192.168.7.7";
};
SigningKey* UpdaterTest::key = nullptr;

TEST_F(UpdaterTest, OlderProgramDownloadsVerifiesExtractsAsksTwiceAndStartsTheSetup) {
  Publish(Descriptor("JumlahFiles=1\n1=setup.zip\nTglExpired=12/31/2099\n"), {{"setup.zip", SetupZip()}});
  Run({true, true, true});
  const std::string F = home.string() + "/";
  const std::string url = "http://127.0.0.1:" + http->port() + "/moved/upload/updater/";
  const std::vector<std::string> expected = {
      "message2: Harap Update System ke Versi 9.9.9.9...!",
      "balloon: Checking New Version...",
      "balloon: Setting Using : QOVAR",
      "balloon: Download file " + url + "updateapi-lumora.ini...",
      "pesan3: Versi Terbaru telah tersedia, Download Update sekarang ?",
      "balloon: Proses download file setup.zip, harap tunggu sampai selesai download...",
      "balloon: Proses download file " + url + "setup.zip to " + F + "update/setup.zip",
      "balloon: Proses Download file setup.zip selesai...",
      "balloon: Proses Extract file setup.zip",
      "balloon: Proses Extract file setup.zip selesai...",
      "pesan3: System akan menutup semua Aplikasi api-lumora yang masih aktif\r\ndan menjalankan Setup Aplikasi "
      "api-lumora Versi 9.9.9.9\r\ndan pastikan pekerjaan anda telah tersimpan..., Lanjutkan ?",
      "pesan3: Program akan menutup semua aplikasi yang terkait\r\ndan menjalankan Setup Program dengan Versi yang "
      "baru\r\ndan pastikan pekerjaan anda telah tersimpan..., Lanjutkan ?",
  };
  EXPECT_EQ(events, expected);
  EXPECT_EQ(LastVersionDownload(), kPublished);
  // Everything lands beside the ini file; the program's folder is never written.
  EXPECT_TRUE(fs::is_regular_file(home / "update.ini"));
  EXPECT_EQ(ReadFile(home / "update" / "docs" / "readme.txt"), "new version\n");
  EXPECT_TRUE(fs::is_directory(home / "Backup"));
  EXPECT_TRUE(fs::is_empty(prog));
  EXPECT_EQ(started, F + "update/setup");
  EXPECT_TRUE(ended);
  EXPECT_TRUE(SetupRan());
  // Every download asked for a fresh copy.
  EXPECT_EQ(Requests("/upload/updater/setup.zip"), 1);
  std::ifstream log(www / "requests.log");
  for (std::string line; std::getline(log, line);) EXPECT_NE(line.find(" no-cache"), std::string::npos) << line;

  // Declined at the setup's first question: the next Start finds the
  // version downloaded, skips the download and asks again.
  fs::remove(home / "update" / "setup-ran");
  Run({false});
  EXPECT_TRUE(Has("balloon: Versi Terbaru sudah berhasil didownload..."));
  EXPECT_FALSE(Has("pesan3: Versi Terbaru telah tersedia, Download Update sekarang ?"));
  EXPECT_EQ(Requests("/upload/updater/setup.zip"), 1);
  EXPECT_TRUE(Has("balloon: Proses Extract file setup.zip selesai..."));
  EXPECT_TRUE(started.empty());
  EXPECT_FALSE(ended);
  // Yes, then no at the second question: nothing starts either.
  Run({true, false});
  EXPECT_TRUE(started.empty());
  EXPECT_FALSE(fs::exists(home / "update" / "setup-ran"));
  EXPECT_TRUE(fs::is_empty(prog));
}

TEST_F(UpdaterTest, DeclinedDownloadEndsBeforeTheExpiryDateAndIsRequiredFromIt) {
  const DateTime today = Now();
  char todayText[16];
  std::snprintf(todayText, sizeof todayText, "%02d/%02d/%04d", today.month, today.day, today.year);
  struct Case {
    std::string expiry;
    bool downloads;
  } cases[] = {{"12/31/2099", false}, {todayText, true}, {"01/01/2013", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expiry);
    fs::remove_all(home / "update");
    Publish(Descriptor("JumlahFiles=1\n1=setup.zip\nTglExpired=" + c.expiry + "\n"), {{"setup.zip", SetupZip()}});
    Run({false});
    EXPECT_EQ(Has("pesan1: Anda diwajibkan update program saat ini juga...!"), c.downloads);
    EXPECT_EQ(fs::exists(home / "update" / "setup"), c.downloads);
    EXPECT_EQ(LastVersionDownload(), c.downloads ? kPublished : "(none)");
    EXPECT_TRUE(started.empty());
  }
}

TEST_F(UpdaterTest, AFileWithoutAValidSignatureIsDeletedAndNothingRuns) {
  const fs::path served = www / "upload" / "updater" / "setup.zip";
  struct Case {
    const char* name;
    std::function<void()> spoil;
  } cases[] = {
      {"signature of other bytes", [&] {
         WriteFile(dir / "other" / "setup.zip", "other bytes");
         key->Sign(dir / "other" / "setup.zip", kPublished, "setup.zip");
         fs::copy_file(dir / "other" / "setup.zip.sig", served.string() + ".sig", fs::copy_options::overwrite_existing);
       }},
      // A signed archive of an earlier version, served again for this one.
      {"signed for an earlier version", [&] { key->Sign(served, "9.9.9.8", "setup.zip"); }},
      {"signed as another entry", [&] { key->Sign(served, kPublished, "old.zip"); }},
      {"signed over the bytes alone", [&] { key->SignBytesOnly(served); }},
      // The download is skipped for what an earlier run left; it is checked all the same.
      {"left from an earlier version", [this] {
         WriteFile(home / "update" / "setup.zip", SetupZip());
         key->Sign(home / "update" / "setup.zip", "9.9.9.8", "setup.zip");
         IniSetStringValue(ini, "Configuration", "LastVersionDownload", kPublished);
       }},
      {"missing signature", [&] { fs::remove(served.string() + ".sig"); }},
      {"no public key set", [this] { IniSetStringValue(ini, "Configuration", "UpdatePublicKey", ""); }},
      {"another key", [this] {
         SigningKey other;
         other.WritePublicPem(home / "keys" / "update.pem");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home / "update");
    IniSetStringValue(ini, "Configuration", "UpdatePublicKey", "keys/update.pem");
    key->WritePublicPem(home / "keys" / "update.pem");
    Publish(Descriptor("JumlahFiles=1\n1=setup.zip\n"), {{"setup.zip", SetupZip()}});
    c.spoil();
    Run({true, true, true});
    EXPECT_FALSE(fs::exists(home / "update" / "setup.zip"));
    EXPECT_FALSE(fs::exists(home / "update" / "setup"));
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(LastVersionDownload(), "1.0.0.0");
    EXPECT_TRUE(HasStarting("pesan2: File setup.zip ditolak dan dihapus"));
  }
}

TEST_F(UpdaterTest, FailuresAreToldAndNothingIsExtracted) {
  // The archive is missing on the server.
  Publish(Descriptor("JumlahFiles=1\n1=setup.zip\n"), {});
  Run({true});
  EXPECT_TRUE(Has("balloon: Proses Download file setup.zip gagal...!"));
  EXPECT_TRUE(Has("balloon: Proses Download file setup.zip selesai..."));
  EXPECT_EQ(LastEvent(), "balloon: File setup.zip tidak ada..., silahkan ulangi kembali");
  EXPECT_EQ(LastVersionDownload(), "1.0.0.0");

  // A list whose first entry is missing: nothing to fetch, and the entry "0" is reported.
  const int fetched = Requests("/upload/updater/setup.zip");
  Publish(Descriptor("JumlahFiles=2\n1=setup.zip\n"), {{"setup.zip", SetupZip()}});
  Run({true});
  EXPECT_EQ(Requests("/upload/updater/setup.zip"), fetched);
  EXPECT_EQ(LastEvent(), "balloon: File 0 tidak ada..., silahkan ulangi kembali");

  // The descriptor cannot be fetched.
  fs::remove(www / "upload" / "updater" / "updateapi-lumora.ini");
  Run({true});
  EXPECT_EQ(LastEvents(2),
            (std::vector<std::string>{"pesan2: Update Gagal...!", "balloon: Update gagal..."}));

  // Another update source than the institution's own server.
  Publish(Descriptor("JumlahFiles=1\n1=setup.zip\n"), {{"setup.zip", SetupZip()}});
  SetParameter("SETTING_UPDATE", "");
  Run({true});
  EXPECT_EQ(LastEvent(), "balloon: Update gagal...");
  EXPECT_FALSE(fs::exists(home / "update" / "setup.zip"));
  SetParameter("SETTING_UPDATE", "QOVAR");

  // FTP with a wrong password.
  SetParameter("UPDATE_VIA", "FTP");
  SetParameter("FTP_PASSWORD", EncryptPass("wrong"));
  Run({true});
  EXPECT_TRUE(Has("pesan1: File setup.zip Gagal didownload...!"));
  EXPECT_EQ(LastEvent(), "balloon: File setup.zip tidak ada..., silahkan ulangi kembali");

  // No network at all.
  online = false;
  Run({true});
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(std::vector<std::string>(events.begin() + 1, events.end()),
            std::vector<std::string>{"balloon: Tidak connect ke internet...!"});
}

TEST_F(UpdaterTest, FtpFetchesEveryListedFileFromTheInsideAddress) {
  // A machine whose address is the update server's takes the inside settings.
  localIP = "10.1.1.1";
  SetParameter("IP_SERVER_UPDATE", "10.1.1.1");
  SetParameter("IP_SERVER_UPDATE_LOKAL", "127.0.0.1:" + http->port());
  SetParameter("UPDATE_VIA", "FTP");
  SetParameter("FTP_NAME", "127.0.0.1:1");  // the outside host: nothing listens
  SetParameter("FTP_NAME_LOKAL", "127.0.0.1:" + ftpServer->port());
  SetParameter("FTP_USER_LOKAL", "upd");
  SetParameter("FTP_PASSWORD_LOKAL", EncryptPass("s3cret"));
  SetParameter("FTP_FOLDER_LOKAL", "pub/");
  Publish(Descriptor("JumlahFiles=3\n3=lib\\data.bin\n4=setup.zip\n5=0\n6=never.zip\n"),
          {{"lib\\data.bin", "library bytes"}, {"setup.zip", SetupZip()}, {"never.zip", "x"}});
  Run({true, true, true});
  EXPECT_EQ(ReadFile(home / "update" / "lib" / "data.bin"), "library bytes");
  EXPECT_TRUE(fs::is_directory(home / "Backup" / "lib"));
  EXPECT_FALSE(fs::exists(home / "update" / "never.zip"));
  EXPECT_EQ(ReadFile(home / "update" / "setup"), SetupScript());
  EXPECT_EQ(LastVersionDownload(), kPublished);
  EXPECT_TRUE(ended);
  EXPECT_TRUE(SetupRan());
}

// An entry names one file on the update server, however it is spelt: what a
// URL would take as a query, a fragment or an escape is sent encoded, and the
// file is written under the entry's own name.
TEST_F(UpdaterTest, EachEntryIsAskedForAsOneFileAndWrittenUnderItsOwnName) {
  struct Case {
    std::string entry;
    std::string requested;  // the request target on the HTTP server
    std::string written;    // below the update folder
  } cases[] = {
      {"u8?x=1.zip", "/upload/updater/u8%3Fx%3D1.zip", "u8?x=1.zip"},
      {"u8#frag.zip", "/upload/updater/u8%23frag.zip", "u8#frag.zip"},
      {"u8%2e%2e.zip", "/upload/updater/u8%252e%252e.zip", "u8%2e%2e.zip"},
      {"my setup+1.zip", "/upload/updater/my%20setup%2B1.zip", "my setup+1.zip"},
      {"sub\\caf\u00e9;v=2&x.bin", "/upload/updater/sub/caf%C3%A9%3Bv%3D2%26x.bin", "sub/caf\u00e9;v=2&x.bin"},
      // Letters, digits, ".", "-", "_" and "/" go as they are.
      {"Lib2\\data-1_2.v3.bin", "/upload/updater/Lib2/data-1_2.v3.bin", "Lib2/data-1_2.v3.bin"},
  };
  const std::string F = home.string() + "/";
  for (const char* via : {"HTTP", "FTP"}) {
    SetParameter("UPDATE_VIA", via);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(via) + " " + c.entry);
      Clean();
      const std::string bytes = "bytes of " + c.entry;
      Publish(Descriptor("JumlahFiles=1\n1=" + c.entry + "\n2=setup.zip\n"),
              {{c.entry, bytes}, {"setup.zip", SetupZip()}});
      Run({true, true, true});
      EXPECT_EQ(ReadFile(home / "update" / c.written), bytes);
      EXPECT_FALSE(HasStarting("pesan2: "));
      EXPECT_EQ(started, F + "update/setup");
      if (std::string(via) == "HTTP") {
        EXPECT_EQ(Requests(c.requested), 1);
        EXPECT_EQ(Requests(c.requested + ".sig"), 1);
        // The balloon shows what is asked for.
        EXPECT_TRUE(Has("balloon: Proses download file http://127.0.0.1:" + http->port() + "/moved" + c.requested +
                        " to " + F + "update/" + c.written));
      }
    }
  }
}

// The program's name (which names the descriptor) and the FTP folder are
// asked for as written as well.
TEST_F(UpdaterTest, TheProgramsNameAndTheFtpFolderAreAskedForAsWritten) {
  const std::string named = (home / "api lumora#2.ini").string();
  fs::copy_file(ini, named);
  ini = named;
  SetParameter("UPDATE_VIA", "FTP");
  SetParameter("FTP_FOLDER", "up date#1/");
  Publish("[api lumora#2]\nJumlahFiles=1\n1=setup.zip\n", {{"setup.zip", SetupZip()}});
  fs::rename(Served(kDescriptorName), Served("updateapi lumora#2.ini"));
  fs::rename(ftp / "pub", ftp / "up date#1");
  Run({true, true, true});
  EXPECT_TRUE(Has("balloon: Download file http://127.0.0.1:" + http->port() +
                  "/moved/upload/updater/updateapi%20lumora%232.ini..."));
  EXPECT_EQ(Requests("/upload/updater/updateapi%20lumora%232.ini"), 1);
  EXPECT_EQ(ReadFile(home / "update" / "setup.zip"), ReadFile(ftp / "up date#1" / "updater" / "setup.zip"));
  EXPECT_EQ(started, home.string() + "/update/setup");
  EXPECT_TRUE(SetupRan());
}

TEST_F(UpdaterTest, NothingIsWrittenThroughALinkPlantedBesideTheIniFile) {
  // What a link planted in the updater's folders points at, outside them.
  const fs::path victim = dir / "outside" / "victim";
  const fs::path victimFolder = dir / "outside" / "folder";
  const std::string descriptor = Descriptor("JumlahFiles=1\n1=lib\\data.bin\n2=setup.zip\n");
  struct Case {
    std::string planted;  // below the ini file's folder
    bool folder;          // a linked folder is refused; a linked file is replaced
  } cases[] = {
      // The descriptor, a download, its signature and extracted entries, each
      // at the name written first and at the name it is renamed to.
      {"update.ini", false},
      {"update.ini.part", false},
      {"update/setup.zip", false},
      {"update/setup.zip.part", false},
      {"update/setup.zip.sig.part", false},
      {"update/lib/data.bin", false},
      {"update/lib/data.bin.part", false},
      {"update/setup", false},
      {"update/setup.part", false},
      {"update/docs/readme.txt", false},
      {"update/docs/readme.txt.part", false},
      {"update", true},
      {"update/lib", true},
      {"update/docs", true},
      {"Backup/lib", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.planted);
    fs::remove_all(home / "update");
    fs::remove_all(home / "Backup");
    fs::remove(home / "update.ini");
    fs::remove_all(dir / "outside");
    IniSetStringValue(ini, "Configuration", "LastVersionDownload", "1.0.0.0");
    WriteFile(victim, "kept");
    fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(victimFolder);
    Publish(descriptor, {{"lib\\data.bin", "library bytes"}, {"setup.zip", SetupZip()}});
    fs::create_directories((home / c.planted).parent_path());
    fs::create_symlink(c.folder ? victimFolder : victim, home / c.planted);

    Run({true, true, true});

    EXPECT_EQ(ReadFile(victim), "kept");
    EXPECT_EQ(fs::status(victim).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(fs::is_empty(victimFolder));
    if (c.folder) {
      // Refused as an error the operator sees; nothing runs.
      EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const std::string& e) {
        return e.rfind("error: ", 0) == 0 && e.find("link") != std::string::npos;
      }));
      EXPECT_TRUE(started.empty());
    } else {
      // The link was replaced, not followed, and the update went through.
      EXPECT_FALSE(fs::is_symlink(home / c.planted));
      EXPECT_EQ(ReadFile(home / "update" / "lib" / "data.bin"), "library bytes");
      EXPECT_EQ(ReadFile(home / "update" / "setup"), SetupScript());
      EXPECT_EQ(started, home.string() + "/update/setup");
      EXPECT_TRUE(SetupRan());
    }
  }
}

TEST(UpdaterPieces, EntriesAndArchiveNamesCannotLeaveTheUpdateFolder) {
  struct Case {
    std::string entry, path;  // "" path: refused
  } cases[] = {{"setup.zip", "setup.zip"}, {"sub\\setup.zip", "sub/setup.zip"}, {"sub/setup.zip", "sub/setup.zip"},
               {"..\\setup.zip", ""},      {"/etc/passwd", ""},               {"a\\b\\c.zip", ""},
               {"C:\\setup.zip", ""},      {"", ""},                          {"sub\\..", ""},
               // Names that would break a line, drive a terminal or turn the
               // writing direction wherever they are shown.
               {"x\x1b[2J.zip", ""}, {"cod\u202e.zip", ""}, {"a\r\nb.zip", ""}, {"\xff.zip", ""},
               {"sub\x07\\setup.zip", ""},
               // Names that would read as other names: drawn as nothing, the
               // character leaves "setup.zip" on the screen.
               {"set\u200bup.zip", ""}, {"set\u2060up.zip", ""}, {"\ufeffsetup.zip", ""}, {"set\u00adup.zip", ""},
               {"setup\U000E0041.zip", ""}, {"lib\u3164\\data.bin", ""}, {"setup\ufe0f.zip", ""},
               // Other letters, and what a URL would take as more than a name, are names.
               {"ok\u00e9.zip", "ok\u00e9.zip"}, {"sub\\u8?x=1#f%2e.zip", "sub/u8?x=1#f%2e.zip"}};
  for (const Case& c : cases) {
    if (c.path.empty())
      EXPECT_THROW(update::EntryPath(c.entry), std::runtime_error) << c.entry;
    else
      EXPECT_EQ(update::EntryPath(c.entry), c.path) << c.entry;
  }

  const fs::path dir = fs::temp_directory_path() / ("lumora-unzip-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "out");
  auto extract = [&] {
    const std::optional<update::OpenFile> archive = update::OpenFile::Open({dir.string(), "a.zip"});
    EXPECT_TRUE(archive);
    if (archive) update::ExtractArchive(*archive, {dir.string(), "out"}, {});
  };
  for (const std::string bad : {"../escape.txt", "/tmp/abs.txt", "ok/../../escape.txt"}) {
    WriteFile(dir / "a.zip", MakeZip({{"fine.txt", "x", 0644}, {bad, "evil", 0644}}));
    EXPECT_THROW(extract(), std::runtime_error) << bad;
    EXPECT_TRUE(fs::is_empty(dir / "out")) << bad;
  }
  WriteFile(dir / "a.zip", "not an archive");
  EXPECT_THROW(extract(), std::runtime_error);
  fs::remove_all(dir);
}


// The entry of a descriptor as a hostile update server writes it: a screen
// clear, a window title, a forged "error:" line and a right-to-left override
// that shows "cod.zip" as "piz.doc".
const std::string kHostileEntry = "x\x1b[2J\x1b]0;pwned\x07" "error: forged\u202e" "cod.zip";

TEST_F(UpdaterTest, AnEntryHoldingACharacterThatDoesNotShowIsRefusedBeforeAnythingIsFetchedOrCreated) {
  struct Case {
    std::string list, refused;
  } cases[] = {
      {"1=" + kHostileEntry + "\n", kHostileEntry},
      // Listed after a good entry, and naming a sub-folder: neither is fetched
      // nor is a folder made for it.
      {"1=setup.zip\n2=x\x1b]0;pwned\x07\\cod.zip\n", "x\x1b]0;pwned\x07\\cod.zip"},
      {"1=setup.zip\n2=lib\u2028\\data.bin\n", "lib\u2028\\data.bin"},
      {"1=\xff\xfe.zip\n", "\xff\xfe.zip"},
      // Each reads as "setup.zip" (or "lib\data.bin") wherever it is shown.
      {"1=set\u200bup.zip\n", "set\u200bup.zip"},
      {"1=\ufeffsetup.zip\n", "\ufeffsetup.zip"},
      {"1=set\u00adup.zip\n", "set\u00adup.zip"},
      {"1=setup\U000E0041.zip\n", "setup\U000E0041.zip"},
      {"1=setup.zip\n2=lib\u2060\\data.bin\n", "lib\u2060\\data.bin"},
      // A NUL byte ends a C string: the whole entry and the reason still come.
      {"1=a\0b.zip\n"s, "a\0b.zip"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    Clean();
    Publish(Descriptor("JumlahFiles=1\n" + c.list), {{"setup.zip", SetupZip()}});
    Run({true, true, true});
    EXPECT_EQ(LastEvent(), "error: '" + c.refused + "' is not a valid update file entry");
    EXPECT_FALSE(HasStarting("pesan3: Versi Terbaru telah tersedia"));
    EXPECT_EQ(AllRequests(), 1);  // the descriptor alone
    EXPECT_FALSE(fs::exists(home / "update"));
    EXPECT_FALSE(fs::exists(home / "Backup"));
    EXPECT_TRUE(started.empty());
  }
}

TEST_F(UpdaterTest, TheHeadlessProgramLogsWhatTheServerSendsEscaped) {
  struct Case {
    std::string descriptor, line;
  } cases[] = {
      {"JumlahFiles=1\n1=" + kHostileEntry + "\n",
       "version check: 'x\\x1b[2J\\x1b]0;pwned\\x07error: forged\\u202ecod.zip' is not a valid update file entry"},
      {"JumlahFiles=1\n1=set\u200bup\u00ad\U000E0041.zip\n",
       "version check: 'set\\u200bup\\u00ad\\U000e0041.zip' is not a valid update file entry"},
      {"JumlahFiles=1\x1b[2J\n1=setup.zip\n", "version check: '1\\x1b[2J' is not a valid integer value"},
      {"JumlahFiles=1\n1=setup.zip\nTglExpired=12/31/2099\x1b]0;pwned\x07!\n",
       "version check: '12/31/2099\\x1b]0;pwned\\x07!' is not a valid date"},
      // Neither the entry nor the reason ends at a NUL byte.
      {"JumlahFiles=1\n1=a\0b.zip\n"s, "version check: 'a\\x00b.zip' is not a valid update file entry"},
      {"JumlahFiles=1\0x\n1=setup.zip\n"s, "version check: '1\\x00x' is not a valid integer value"},
      {"JumlahFiles=1\n1=setup.zip\nTglExpired=12/31/2099\0x\n"s,
       "version check: '12/31/2099\\x00x' is not a valid date"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Clean();
    Publish(Descriptor(c.descriptor), {{"setup.zip", SetupZip()}});
    const fs::path log = dir / "headless.log";
    {
      test::HeadlessProgram program(LUMORA_PROGRAM, ini, log);
      ASSERT_TRUE(program.Running());
      ASSERT_TRUE(WaitFor([&] { return ReadFile(log).find(" listening on port ") != std::string::npos; },
                          std::chrono::seconds(60)))
          << ReadFile(log);
      int status = 0;
      EXPECT_TRUE(program.EndsWithin(SIGTERM, std::chrono::seconds(30), &status));
    }
    const std::string text = ReadFile(log);
    EXPECT_NE(text.find("\n" + c.line + "\n"), std::string::npos) << text;
    // One line per write and not one byte that drives a terminal or turns the text.
    for (unsigned char b : text) EXPECT_TRUE((b >= 0x20 && b != 0x7f) || b == '\n') << "byte " << int(b);
    for (const char* invisible : {"\u202e", "\u200b", "\u00ad", "\U000E0041"})
      EXPECT_EQ(text.find(invisible), std::string::npos) << invisible;
  }
}

TEST_F(UpdaterTest, ADescriptorPastSixtyFourKibibytesIsRefusedAsSoonAsItPassesAndNothingIsKept) {
  const std::string list = Descriptor("JumlahFiles=1\n1=setup.zip\n");
  auto padded = [&](std::size_t size) { return list + ";" + std::string(size - list.size() - 2, 'x') + "\n"; };
  constexpr std::size_t kEndless = std::size_t{64} << 20;
  struct Case {
    const char* name;
    std::string descriptor;
    bool endless, accepted;
  } cases[] = {
      {"exactly 64 KiB", padded(65536), false, true},
      {"one byte more, announced", padded(65537), false, false},
      {"64 MiB, sent without a length", list, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clean();
    Publish(c.descriptor, {{"setup.zip", SetupZip()}});
    if (c.endless) Mark(kDescriptorName, "endless", std::to_string(kEndless));
    Run({true, true, true});
    if (c.accepted) {
      EXPECT_TRUE(Has("balloon: Proses Extract file setup.zip selesai..."));
      continue;
    }
    EXPECT_EQ(LastEvents(2),
              (std::vector<std::string>{"pesan2: Update Gagal...!", "balloon: Update gagal..."}));
    EXPECT_FALSE(fs::exists(home / "update.ini"));
    EXPECT_FALSE(fs::exists(home / "update.ini.part"));
    EXPECT_EQ(Requests("/upload/updater/setup.zip"), 0);
    if (c.endless) {
      // The updater hung up once past the limit: the server got rid of no
      // more than what the sockets on the way hold.
      const fs::path sent = Served(std::string(kDescriptorName) + ".sent");
      ASSERT_TRUE(WaitFor([&] { return fs::exists(sent); }, std::chrono::seconds(30)));
      EXPECT_LT(std::stoull(ReadFile(sent)), kEndless / 4);
    }
  }
}

TEST_F(UpdaterTest, ADescriptorListingMoreFilesThanAReleaseNeedsIsRefusedWhole) {
  auto listOf = [](int count) {
    std::string list = "JumlahFiles=1\n";
    for (int n = 1; n < count; ++n) list += std::to_string(n) + "=lib\\part" + std::to_string(n) + ".bin\n";
    return list + std::to_string(count) + "=setup.zip\n";
  };
  struct Case {
    int listed;
    std::size_t limit;
    bool refused;
  } cases[] = {{101, UpdaterLimits{}.listedFiles, true}, {2, 2, false}, {3, 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listed);
    Clean();
    Publish(Descriptor(listOf(c.listed)), {{"setup.zip", SetupZip()}});
    UpdaterLimits limits;
    limits.listedFiles = c.limit;
    Run({true, true, true}, limits);
    if (c.refused) {
      EXPECT_EQ(LastEvent(), "error: the update descriptor lists more than " + std::to_string(c.limit) + " files");
      EXPECT_EQ(AllRequests(), 1);  // the descriptor alone
      EXPECT_FALSE(fs::exists(home / "update"));
    } else {
      EXPECT_EQ(Requests("/upload/updater/setup.zip"), 1);
      EXPECT_TRUE(Has("balloon: Proses Download file lib\\part1.bin gagal...!"));
    }
  }
}

TEST_F(UpdaterTest, AListedFilePastItsLimitIsRefusedAndNothingOfItIsKept) {
  const std::string archive =
      MakeZip({{"setup", SetupScript(), 0755}, {"data.bin", RandomBytes(50000), 0644}});
  struct Case {
    const char* name;
    std::uint64_t limit;
    const char* marker;  // "": the length is announced
    bool kept;
  } cases[] = {
      {"exactly at the limit", archive.size(), "", true},
      {"one byte past it, announced", archive.size() - 1, "", false},
      {"one byte past it, sent without a length", archive.size() - 1, "nolength", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clean();
    Publish(Descriptor("JumlahFiles=1\n1=setup.zip\n"), {{"setup.zip", archive}});
    if (*c.marker) Mark("setup.zip", c.marker);
    UpdaterLimits limits;
    limits.listedFileBytes = c.limit;
    Run({true, true, true}, limits);
    if (c.kept) {
      EXPECT_EQ(ReadFile(home / "update" / "setup.zip"), archive);
      EXPECT_EQ(started, home.string() + "/update/setup");
      continue;
    }
    EXPECT_TRUE(Has("balloon: Proses Download file setup.zip gagal...!"));
    EXPECT_EQ(LastEvent(), "balloon: File setup.zip tidak ada..., silahkan ulangi kembali");
    EXPECT_FALSE(fs::exists(home / "update" / "setup.zip"));
    EXPECT_FALSE(fs::exists(home / "update" / "setup.zip.part"));
    EXPECT_TRUE(started.empty());
  }
}

TEST_F(UpdaterTest, AStalledOrTricklingServerIsGivenUpAtTheProgressDeadline) {
  struct Case {
    const char* name;
    std::string file, marker;
    bool descriptor;  // the descriptor fails, else the archive
  } cases[] = {
      {"a descriptor trickled at 2 bytes a second", kDescriptorName, "trickle", true},
      {"a descriptor never answered", kDescriptorName, "stall", true},
      {"an archive that stops half way", "setup.zip", "half", false},
  };
  UpdaterLimits limits;
  limits.slowSeconds = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clean();
    // Long enough that a trickle of it would last over a minute.
    Publish(Descriptor("JumlahFiles=1\n1=setup.zip\n;" + std::string(120, '-') + "\n"), {{"setup.zip", SetupZip()}});
    Mark(c.file, c.marker);
    const auto start = std::chrono::steady_clock::now();
    Run({true, true, true}, limits);
    // A generous bound: the deadline is 2 s; the trickle alone would take 80.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    if (c.descriptor) {
      EXPECT_EQ(LastEvent(), "balloon: Update gagal...");
      EXPECT_FALSE(fs::exists(home / "update.ini"));
    } else {
      EXPECT_TRUE(Has("balloon: Proses Download file setup.zip gagal...!"));
      EXPECT_FALSE(fs::exists(home / "update" / "setup.zip"));
    }
    EXPECT_TRUE(started.empty());
  }
}

TEST_F(UpdaterTest, AStopRequestEndsTheUpdateAtOnceAndLeavesOnlyWholeFiles) {
  const std::string archive = SetupZip();
  struct Case {
    std::string at;                 // the first balloon or message starting so: a stop request comes
    std::vector<std::string> gone;  // below the ini file's folder: nothing stands there
    std::vector<std::string> there;
  } cases[] = {
      {"balloon: Checking New Version...", {"update.ini", "update"}, {}},
      {"pesan3: Versi Terbaru telah tersedia", {"update"}, {"update.ini"}},
      {"balloon: Proses download file http", {"update/setup.zip"}, {"update.ini"}},
      {"balloon: Proses Extract file setup.zip", {"update/setup", "update/docs"}, {"update/setup.zip"}},
      {"pesan3: System akan menutup", {}, {"update/setup", "update/docs/readme.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    Clean();
    Publish(Descriptor("JumlahFiles=1\n1=setup.zip\n"), {{"setup.zip", archive}});
    onEvent = [&](const std::string& e) {
      if (e.rfind(c.at, 0) == 0) stopRequested = true;
    };
    Run({true, true, true});
    EXPECT_FALSE(HasStarting("error: "));
    EXPECT_FALSE(HasStarting("pesan3: Program akan menutup"));
    EXPECT_TRUE(started.empty());
    EXPECT_FALSE(ended);
    for (const std::string& p : c.gone) EXPECT_FALSE(fs::exists(home / p)) << p;
    for (const std::string& p : c.there) EXPECT_TRUE(fs::exists(home / p)) << p;
    // Whatever stands under a final name is whole.
    if (fs::exists(home / "update" / "setup.zip")) {
      EXPECT_EQ(ReadFile(home / "update" / "setup.zip"), archive);
    }
    if (fs::exists(home / "update" / "setup")) {
      EXPECT_EQ(ReadFile(home / "update" / "setup"), SetupScript());
    }
  }
}

TEST_F(UpdaterTest, TheHeadlessProgramStopsWithinSecondsAtAnyPointOfAnUpdate) {
  struct Case {
    const char* name;
    int signal;
    std::string file, marker;
  } cases[] = {
      {"SIGTERM while the descriptor stalls", SIGTERM, kDescriptorName, "stall"},
      {"SIGINT while the descriptor stalls", SIGINT, kDescriptorName, "stall"},
      {"SIGTERM half way through the archive", SIGTERM, "setup.zip", "half"},
      {"SIGINT half way through the archive", SIGINT, "setup.zip", "half"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clean();
    const std::string archive = MakeZip({{"setup", SetupScript(), 0755}, {"data.bin", RandomBytes(200000), 0644}});
    Publish(Descriptor("JumlahFiles=1\n1=setup.zip\n"), {{"setup.zip", archive}});
    Mark(c.file, c.marker);
    const fs::path log = dir / "headless.log";
    int status = -1;
    bool ended = false;
    {
      test::HeadlessProgram program(LUMORA_PROGRAM, ini, log);
      ASSERT_TRUE(program.Running());
      // Under way: the stalled request has come, or half the archive is in.
      const fs::path part = home / "update" / "setup.zip.part";
      ASSERT_TRUE(WaitFor(
          [&] {
            std::error_code ec;
            return c.file == kDescriptorName ? Requests("/upload/updater/" + c.file) > 0
                                             : fs::file_size(part, ec) >= archive.size() / 2 && !ec;
          },
          std::chrono::seconds(60)))
          << ReadFile(log);
      ended = program.EndsWithin(c.signal, std::chrono::seconds(5), &status);
    }
    EXPECT_TRUE(ended) << ReadFile(log);
    if (ended) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_NE(ReadFile(log).find("\nstopping\n"), std::string::npos) << ReadFile(log);
    // Nothing half downloaded under a final name.
    EXPECT_FALSE(fs::exists(home / "update" / "setup.zip"));
    EXPECT_FALSE(fs::exists(home / "update.ini") && c.file == kDescriptorName);
  }
}

TEST_F(UpdaterTest, NothingTheUpdaterWritesIsWritableByGroupOrOthers) {
  struct UmaskGuard {
    mode_t old = ::umask(0);
    ~UmaskGuard() { ::umask(old); }
  } permissive;  // as a service started with umask 0 has it
  // Left writable by all by an earlier version.
  fs::create_directories(home / "update");
  fs::permissions(home / "update", fs::perms::all);
  Publish(Descriptor("JumlahFiles=1\n1=setup.zip\n"),
          {{"setup.zip", MakeZip({{"setup", SetupScript(), 0777},
                                  {"docs/readme.txt", "new version\n", 0666},
                                  {"tools/helper", "#!/bin/sh\n", 06777},
                                  {"notes.txt", "from a Windows tool\n", -1}})}});
  Run({true, false});
  const std::pair<const char*, int> expected[] = {
      {"update", 0755},           {"update/docs", 0755},        {"update/tools", 0755},
      {"Backup", 0755},           {"update.ini", 0644},         {"update/setup.zip", 0644},
      {"update/setup.zip.sig", 0644}, {"update/setup", 0755},   {"update/docs/readme.txt", 0644},
      {"update/tools/helper", 0755},  {"update/notes.txt", 0644},
  };
  for (const auto& [path, mode] : expected) EXPECT_EQ(Mode(home / path), mode) << path;
}

TEST_F(UpdaterTest, TheArchiveExtractedIsTheOneWhoseSignatureWasChecked) {
  Publish(Descriptor("JumlahFiles=1\n1=setup.zip\n"), {{"setup.zip", SetupZip()}});
  // Between the check and the extraction, someone puts another archive in its place.
  onEvent = [this](const std::string& e) {
    if (e != "balloon: Proses Extract file setup.zip") return;
    WriteFile(dir / "swap.zip", MakeZip({{"setup", SetupScript("swapped"), 0755}}));
    fs::rename(dir / "swap.zip", home / "update" / "setup.zip");
  };
  Run({true, true, true});
  EXPECT_EQ(ReadFile(home / "update" / "setup"), SetupScript());
  EXPECT_TRUE(SetupRan());
  EXPECT_EQ(ReadFile(home / "update" / "setup-ran"), "ran\n");
}

TEST_F(UpdaterTest, TheSetupProgramStartsOnlyWhileItHoldsTheBytesExtracted) {
  const fs::path setup = home / "update" / "setup";
  const fs::path other = dir / "other-setup";
  auto writeOther = [&](const std::string& says) {
    WriteFile(other, SetupScript(says));
    fs::permissions(other, fs::perms::owner_all);
  };
  struct Case {
    const char* name;
    std::function<void()> change;
    bool told;  // the operator is told why it did not start
  } cases[] = {
      {"rewritten in place", [&] { std::ofstream(setup, std::ios::trunc) << SetupScript("rewritten"); }, true},
      {"replaced by another file", [&] {
         writeOther("replaced");
         fs::rename(other, setup);
       }, true},
      {"replaced by a link", [&] {
         writeOther("linked");
         fs::remove(setup);
         fs::create_symlink(other, setup);
       }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clean();
    Publish(Descriptor("JumlahFiles=1\n1=setup.zip\n"), {{"setup.zip", SetupZip()}});
    // While the operator reads the last question.
    onEvent = [&](const std::string& e) {
      if (e.rfind("pesan3: Program akan menutup", 0) == 0) c.change();
    };
    Run({true, true, true});
    EXPECT_FALSE(ended);
    if (c.told) {
      EXPECT_EQ(LastEvent(), "error: '" + setup.string() +
                                   "' was changed after it was extracted from the signed archive; it was not started");
    } else {
      EXPECT_FALSE(HasStarting("error: "));
    }
  }
}

TEST(UpdaterPieces, AUrlPathEncodesEveryByteButUnreservedOnesAndTheSlashes) {
  using namespace std::string_literals;
  struct Case {
    std::string path;
    const char* encoded;
  } cases[] = {
      {"sub/Setup-1_2.v3~.zip", "sub/Setup-1_2.v3~.zip"},
      {"u8?x=1#f%2e", "u8%3Fx%3D1%23f%252e"},
      {" !\"$&'()*+,:;<>@[\\]^`{|}", "%20%21%22%24%26%27%28%29%2A%2B%2C%3A%3B%3C%3E%40%5B%5C%5D%5E%60%7B%7C%7D"},
      {"caf\u00e9\U0001F600 \xff\x00\x7f"s, "caf%C3%A9%F0%9F%98%80%20%FF%00%7F"},
  };
  for (const Case& c : cases) EXPECT_EQ(update::UrlPath(c.path), c.encoded) << c.encoded;
}

TEST(UpdaterPieces, ExtractionStoppedMidWayLeavesOnlyWholeFilesUnderTheirNames) {
  const fs::path dir = fs::temp_directory_path() / ("lumora-unzip-stop-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "out");
  WriteFile(dir / "a.zip", MakeZip({{"a.txt", "first\n", 0644},
                                    {"big.bin", RandomBytes(4 << 20), 0644},
                                    {"z.txt", "last\n", 0644}}));
  const std::optional<update::OpenFile> archive = update::OpenFile::Open({dir.string(), "a.zip"});
  ASSERT_TRUE(archive);
  // A stop request comes while big.bin is being written, a few blocks in.
  int looks = 0;
  EXPECT_THROW(update::ExtractArchive(*archive, {dir.string(), "out"}, [&] { return ++looks > 5; }),
               update::Stopped);
  EXPECT_EQ(ReadFile(dir / "out" / "a.txt"), "first\n");
  EXPECT_FALSE(fs::exists(dir / "out" / "big.bin"));
  EXPECT_FALSE(fs::exists(dir / "out" / "z.txt"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace lumora
