// The headless host: profile from the ini file, Start against the test
// database, the ini writes, the port from the parameter store, the version
// publication, Stop and a failed connect.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "framework/ini/IniFile.h"
#include "framework/util/TemolabsVAR.h"
#include "host/core/ServerHost.h"
#include "tests/support/TestSupport.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using test::DbConfig;
using test::FreePort;
using test::QueryValue;
using test::RunSql;

class Host : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::LoadSchema("vzq_online"); }
  void SetUp() override {
    // The directory is named after the process id, so test processes run at the same time keep
    // separate ini files; TearDown removes it with everything in it.
    dir = fs::temp_directory_path() / ("lumora-host-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ini = (dir / "api-lumora.ini").string();
    // The ini file is removed first because IniSetStringValue writes into an existing file, so
    // sections left by an earlier test would otherwise carry over.
    fs::remove(ini);
    const DbConfig c = DbConfig::FromEnv();
    IniSetStringValue(ini, "KONEKSI_01", "Name", "Test");
    IniSetStringValue(ini, "KONEKSI_01", "Host", c.host);
    IniSetStringValue(ini, "KONEKSI_01", "Port", std::to_string(c.port));
    // Credentials are stored through EncryptPass; the cipher-key test writes them again after it
    // changes LUMORA_CIPHER_KEY so Start can still log in.
    IniSetStringValue(ini, "KONEKSI_01", "UserName", EncryptPass(c.user));
    IniSetStringValue(ini, "KONEKSI_01", "Password", EncryptPass(c.password));
    IniSetStringValue(ini, "KONEKSI_01", "DatabaseName", "vzq_online");
    // This section has no Name; the first test expects FormCreate to erase it, so reading it back
    // gives the default "gone".
    IniSetStringValue(ini, "KONEKSI_02", "Host", "unnamed, erased at creation");
    port = FreePort();
    // Every parameter row is deleted first, so the free port is the only row Start can find, and
    // each test adds its own rows after it.
    RunSql("DELETE FROM parameter; INSERT INTO parameter (id, value) VALUES ('PORT_API_LUMORAONLINE', '" +
               std::to_string(port) + "');",
           "vzq_online");
    // Without this variable Start refuses, as StartRefusesWithoutADatabaseOrASecret shows.
    setenv("LUMORA_API_SECRET", test::kSecret, 1);
  }
  void TearDown() override { fs::remove_all(dir); }
  ServerHost MakeHost() {
    // Each message is recorded as "kind:text", for example "2:Harap Update System ke Versi
    // 9.9.9.9...!" in the older-program test.
    return ServerHost(ini, dir.string() + "/", [this](int kind, const std::string& text) {
      messages.push_back(std::to_string(kind) + ":" + text);
    });
  }
  fs::path dir;
  std::string ini;
  unsigned short port = 0;
  std::vector<std::string> messages;
};

TEST_F(Host, StartServesStopStopsAndStartAgainReusesTheProfile) {
  ServerHost host = MakeHost();
  host.FormCreate();
  EXPECT_EQ(host.Profiles(), std::vector<std::string>{"Test"});
  EXPECT_EQ(IniGetStringValue(ini, "KONEKSI_02", "Host", "gone"), "gone");
  EXPECT_EQ(IniGetStringValue(ini, "Configuration", "Location", ""), dir.string() + "/");

  // If Start fails, the first recorded message is printed to show why.
  ASSERT_TRUE(host.ButtonStartClick()) << (messages.empty() ? "" : messages[0]);
  EXPECT_TRUE(host.Listening());
  EXPECT_EQ(host.ListeningPort(), port);
  EXPECT_EQ(host.EditPort(), std::to_string(port));
  EXPECT_EQ(IniGetStringValue(ini, "Configuration", "Host", ""), DbConfig::FromEnv().host);
  EXPECT_EQ(IniGetStringValue(ini, "Configuration", "Version", ""), AmbilVersi());
  // The index of the selected profile is written back; with the one profile "Test" it is 0.
  EXPECT_EQ(IniGetStringValue(ini, "Configuration", "KoneksiDefault", ""), "0");
  // A newer program publishes its version; the defaults reach the table.
  EXPECT_EQ(QueryValue("SELECT value FROM parameter WHERE id='LAST_VERSION_API_NOVU'"), AmbilVersi());
  EXPECT_EQ(QueryValue("SELECT value FROM parameter WHERE id='CEK_LAST_VERSION_API_NOVU'"), "YA");

  auto r = test::Send(port, "GET", "/nasabah", R"({"nasabah_id":"none"})");
  EXPECT_EQ(r.body, R"({"code":200,"status":true,"message":"Empty Data!","result":[]})");

  host.ButtonStopClick();
  EXPECT_FALSE(host.Listening());
  // After Stop nothing listens on the port, so the connection attempt throws.
  EXPECT_THROW(test::Send(port, "GET", "/nasabah"), std::exception);

  // The port is read again at the next Start.
  const unsigned short port2 = FreePort();
  RunSql("UPDATE parameter SET value='" + std::to_string(port2) + "' WHERE id='PORT_API_LUMORAONLINE'", "vzq_online");
  ASSERT_TRUE(host.ButtonStartClick());
  EXPECT_EQ(host.ListeningPort(), port2);
  EXPECT_EQ(test::Send(port2, "GET", "/").status, 200);
  host.ButtonStopClick();
}

// Credentials enciphered under the built-in password are as good as clear
// text to anyone holding the program: Start says so on standard error.
TEST_F(Host, StartWarnsWhileTheCipherPasswordIsTheBuiltInOne) {
  // The value is copied into keep because setenv may overwrite the storage that getenv's pointer
  // refers to.
  const char* saved = std::getenv("LUMORA_CIPHER_KEY");
  const std::string keep = saved ? saved : "";
  struct Case {
    const char* key;  // nullptr: unset
    bool warned;
  } cases[] = {{nullptr, true}, {"", true}, {"a deployment's own password", false}};
  for (const auto& c : cases) {
    if (c.key)
      setenv("LUMORA_CIPHER_KEY", c.key, 1);
    else
      unsetenv("LUMORA_CIPHER_KEY");
    const DbConfig db = DbConfig::FromEnv();
    // The credentials are enciphered again under the key now in force, so StartServer succeeds in
    // every case and only the warning differs.
    IniSetStringValue(ini, "KONEKSI_01", "UserName", EncryptPass(db.user));
    IniSetStringValue(ini, "KONEKSI_01", "Password", EncryptPass(db.password));
    char name[] = "/tmp/lumora-host-err-XXXXXX";
    const int fd = ::mkstemp(name);
    // Standard error goes to the temporary file while the host lives; the inner block destroys the
    // host before stderr is restored, so anything written during its destruction is captured as
    // well.
    const int err = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
    bool started = false;
    {
      ServerHost host = MakeHost();
      host.FormCreate();
      started = host.StartServer();
      host.ButtonStopClick();
    }
    ::dup2(err, STDERR_FILENO);
    ::close(err);
    ::close(fd);
    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(name);
    // The case's key, or "unset", is streamed so a failure shows which case it came from.
    EXPECT_TRUE(started) << (c.key ? c.key : "unset");
    EXPECT_EQ(text.str().find("warning: LUMORA_CIPHER_KEY is not set") != std::string::npos, c.warned)
        << (c.key ? c.key : "unset") << ": " << text.str();
  }
  if (saved)
    setenv("LUMORA_CIPHER_KEY", keep.c_str(), 1);
  else
    unsetenv("LUMORA_CIPHER_KEY");
}

TEST_F(Host, AnOlderProgramIsWarnedAndPublishesNothing) {
  RunSql("INSERT INTO parameter (id, value) VALUES ('LAST_VERSION_API_NOVU', '9.9.9.9')", "vzq_online");
  ServerHost host = MakeHost();
  host.FormCreate();
  ASSERT_TRUE(host.ButtonStartClick());
  EXPECT_EQ(messages, std::vector<std::string>{"2:Harap Update System ke Versi 9.9.9.9...!"});
  EXPECT_EQ(QueryValue("SELECT value FROM parameter WHERE id='LAST_VERSION_API_NOVU'"), "9.9.9.9");
  host.ButtonStopClick();
}

TEST_F(Host, StartRefusesWithoutADatabaseOrASecret) {
  {
    // Nothing listens on this free port, so the connect fails and exactly one message, starting
    // with "2:" and kConnectFailed, is posted.
    IniSetStringValue(ini, "KONEKSI_01", "Port", std::to_string(FreePort()));  // nothing listens there
    ServerHost host = MakeHost();
    host.FormCreate();
    EXPECT_FALSE(host.StartServer());
    EXPECT_FALSE(host.Listening());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind(std::string("2:") + ServerHost::kConnectFailed, 0), 0u) << messages[0];
  }
  messages.clear();
  // The real port is restored so that the second half fails only for the missing secret.
  IniSetStringValue(ini, "KONEKSI_01", "Port", std::to_string(DbConfig::FromEnv().port));
  unsetenv("LUMORA_API_SECRET");
  ServerHost host = MakeHost();
  host.FormCreate();
  EXPECT_FALSE(host.StartServer());
  EXPECT_FALSE(host.Listening());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("LUMORA_API_SECRET"), std::string::npos);
}

TEST_F(Host, StoredIndexOutOfRangeSelectsTheFirstProfile) {
  // There is only one profile, so index 0 is the only valid one; each of these stored values must
  // select it, and none may throw.
  for (const char* stored : {"3", "-1", " 1 "}) {
    IniSetStringValue(ini, "Configuration", "KoneksiDefault", stored);
    ServerHost host = MakeHost();
    host.FormCreate();
    EXPECT_EQ(host.ItemIndex(), 0) << stored;
  }
  // A value that is no number makes FormCreate throw, and the exception's text reaches the caller
  // unchanged.
  IniSetStringValue(ini, "Configuration", "KoneksiDefault", "x");
  ServerHost host = MakeHost();
  try {
    host.FormCreate();
    ADD_FAILURE() << "a stored profile index that is no number was taken";
  } catch (const std::exception& e) {  // the operator sees the error
    EXPECT_STREQ(e.what(), "'x' is not a valid integer value");
  }
}

TEST_F(Host, BrowserAddressPutsThePortInPlaceOfTheMark) {
  // The stored address holds %s and %d; only %s is replaced by the listening port, and %d stays as
  // written.
  RunSql("INSERT INTO parameter (id, value) VALUES ('URL_API_LUMORAONLINE', 'http://api.bank.local:%s/docs?x=%d')",
         "vzq_online");
  ServerHost host = MakeHost();
  host.FormCreate();
  ASSERT_TRUE(host.ButtonStartClick());
  EXPECT_EQ(host.BrowserAddress(), "http://api.bank.local:" + std::to_string(port) + "/docs?x=%d");
  host.ButtonStopClick();
}

}  // namespace
}  // namespace lumora
