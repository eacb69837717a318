// The self-updater against a real update server: an HTTP and an FTP server
// on loopback (tests/updater/update_server.py), a signed test archive whose
// setup program records that it ran, and the parameter store of the test
// database.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zip.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <functional>
#include <map>
#include <tuple>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "framework/ini/IniFile.h"
#include "framework/util/TemolabsVAR.h"
#include "host/core/ServerHost.h"
#include "host/core/Updater.h"
#include "tests/support/TestSupport.h"

extern char** environ;

namespace lumora {
namespace {

namespace fs = std::filesystem;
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

// A ZIP archive of (name, content, unix mode) entries.
std::string MakeZip(const std::vector<std::tuple<std::string, std::string, int>>& entries) {
  const fs::path tmp = fs::temp_directory_path() / ("lumora-zip-" + std::to_string(::getpid()) + ".zip");
  fs::remove(tmp);
  int err = 0;
  zip_t* z = zip_open(tmp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (const auto& [name, content, mode] : entries) {
    zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
    const zip_int64_t i = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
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

const std::string kSetupScript = "#!/bin/sh\necho ran > \"$(dirname \"$0\")/setup-ran\"\n";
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

    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::tcp::v4(), 0});
    const auto apiPort = std::to_string(a.local_endpoint().port());
    a.close();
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
  std::string SetupZip() { return MakeZip({{"setup", kSetupScript, 0755}, {"docs/readme.txt", "new version\n", 0644}}); }

  // Runs Start with the updater wired as the window wires it; `answers` are
  // the operator's replies to the confirmations, in order (no once they run out).
  void Run(std::deque<bool> answers) {
    events.clear();
    started.clear();
    ended = false;
    ServerHost host(ini, prog.string() + "/", [this](int kind, const std::string& text) {
      events.push_back("message" + std::to_string(kind) + ": " + text);
    });
    UpdaterUi ui;
    ui.Balloon = [this](const std::string& t) { events.push_back("balloon: " + t); };
    ui.Pesan = [this, &answers](int nId, const std::string& t) {
      events.push_back("pesan" + std::to_string(nId) + ": " + t);
      if (nId != 3) return true;
      if (answers.empty()) return false;
      const bool a = answers.front();
      answers.pop_front();
      return a;
    };
    ui.ProcessMessages = [] {};
    ui.StartProgram = [this](const std::string& p) {
      started = p;
      return update::StartProgram(p);
    };
    ui.EndApplication = [this] { ended = true; };
    UpdaterMachine machine{[this] { return online; }, [this] { return localIP; }};
    host.SetUpdater([&] { Updater(host, ui, machine); });
    host.FormCreate();
    // What the window shows in its error box ends the updater.
    try {
      EXPECT_TRUE(host.ButtonStartClick());
    } catch (const std::exception& e) {
      events.push_back(std::string("error: ") + e.what());
    }
    host.ButtonStopClick();
  }

  bool Has(const std::string& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }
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
  bool SetupRan() const {
    for (int i = 0; i < 100; ++i) {
      if (fs::exists(home / "update" / "setup-ran")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  static SigningKey* key;
  fs::path dir, prog, home, www, ftp;
  std::string ini;
  std::unique_ptr<Server> http, ftpServer;
  std::vector<std::string> events;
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
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const std::string& e) {
      return e.rfind("pesan2: File setup.zip ditolak dan dihapus", 0) == 0;
    }));
  }
}

TEST_F(UpdaterTest, FailuresAreToldAndNothingIsExtracted) {
  // The archive is missing on the server.
  Publish(Descriptor("JumlahFiles=1\n1=setup.zip\n"), {});
  Run({true});
  EXPECT_TRUE(Has("balloon: Proses Download file setup.zip gagal...!"));
  EXPECT_TRUE(Has("balloon: Proses Download file setup.zip selesai..."));
  EXPECT_EQ(events.back(), "balloon: File setup.zip tidak ada..., silahkan ulangi kembali");
  EXPECT_EQ(LastVersionDownload(), "1.0.0.0");

  // A list whose first entry is missing: nothing to fetch, and the entry "0" is reported.
  const int fetched = Requests("/upload/updater/setup.zip");
  Publish(Descriptor("JumlahFiles=2\n1=setup.zip\n"), {{"setup.zip", SetupZip()}});
  Run({true});
  EXPECT_EQ(Requests("/upload/updater/setup.zip"), fetched);
  EXPECT_EQ(events.back(), "balloon: File 0 tidak ada..., silahkan ulangi kembali");

  // The descriptor cannot be fetched.
  fs::remove(www / "upload" / "updater" / "updateapi-lumora.ini");
  Run({true});
  EXPECT_EQ(std::vector<std::string>(events.end() - 2, events.end()),
            (std::vector<std::string>{"pesan2: Update Gagal...!", "balloon: Update gagal..."}));

  // Another update source than the institution's own server.
  Publish(Descriptor("JumlahFiles=1\n1=setup.zip\n"), {{"setup.zip", SetupZip()}});
  SetParameter("SETTING_UPDATE", "");
  Run({true});
  EXPECT_EQ(events.back(), "balloon: Update gagal...");
  EXPECT_FALSE(fs::exists(home / "update" / "setup.zip"));
  SetParameter("SETTING_UPDATE", "QOVAR");

  // FTP with a wrong password.
  SetParameter("UPDATE_VIA", "FTP");
  SetParameter("FTP_PASSWORD", EncryptPass("wrong"));
  Run({true});
  EXPECT_TRUE(Has("pesan1: File setup.zip Gagal didownload...!"));
  EXPECT_EQ(events.back(), "balloon: File setup.zip tidak ada..., silahkan ulangi kembali");

  // No network at all.
  online = false;
  Run({true});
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
  EXPECT_EQ(ReadFile(home / "update" / "setup"), kSetupScript);
  EXPECT_EQ(LastVersionDownload(), kPublished);
  EXPECT_TRUE(ended);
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
      EXPECT_EQ(ReadFile(home / "update" / "setup"), kSetupScript);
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
               {"C:\\setup.zip", ""},      {"", ""},                          {"sub\\..", ""}};
  for (const Case& c : cases) {
    if (c.path.empty())
      EXPECT_THROW(update::EntryPath(c.entry), std::runtime_error) << c.entry;
    else
      EXPECT_EQ(update::EntryPath(c.entry), c.path) << c.entry;
  }

  const fs::path dir = fs::temp_directory_path() / ("lumora-unzip-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "out");
  for (const std::string bad : {"../escape.txt", "/tmp/abs.txt", "ok/../../escape.txt"}) {
    WriteFile(dir / "a.zip", MakeZip({{"fine.txt", "x", 0644}, {bad, "evil", 0644}}));
    EXPECT_THROW(update::ExtractArchive((dir / "a.zip").string(), {dir.string(), "out"}), std::runtime_error) << bad;
    EXPECT_TRUE(fs::is_empty(dir / "out")) << bad;
  }
  WriteFile(dir / "a.zip", "not an archive");
  EXPECT_THROW(update::ExtractArchive((dir / "a.zip").string(), {dir.string(), "out"}), std::runtime_error);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace lumora
