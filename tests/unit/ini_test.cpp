/*
 * Checks the INI helpers against files in a private temporary folder: reading with defaults,
 * writes that keep the rest of the file, line ends, permissions and links, refused writes,
 * concurrent writers, erasing a section, and the numbered connection profiles built on them.
 * IniTest makes the folder in SetUp and removes it in TearDown, so every test starts with no file
 * at ini_. Its helpers write raw text, read it back byte for byte, and report the mode and folder
 * entries that the write tests compare. ProfileTest adds helpers that fill a whole profile and
 * list a section's lines exactly as written.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/ini/IniFile.h"
#include "framework/util/TemolabsVAR.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

// Each test works in a folder of its own, removed afterwards.
class IniTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing six X's in place, so it needs the writable buffer that
    // tmpl.data() gives.
    std::string tmpl = (fs::temp_directory_path() / "lumora-ini-XXXXXX").string();
    // A fatal failure here stops SetUp before dir_ is set, and the test body does not run.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // Only a path: the file is not created, and the tests that need a missing file rely on that.
    ini_ = (dir_ / "api-lumora.ini").string();
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void WriteFile(const std::string& text) const {
    // Binary mode keeps CR LF pairs and byte order marks exactly as the test wrote them.
    std::ofstream out(ini_, std::ios::binary);
    out << text;
  }
  std::string ReadFile() const {
    // Read in binary mode too, so the expected texts can compare line ends byte for byte.
    std::ifstream in(ini_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    // filename() is a path; it converts to std::string on POSIX, where the native string type is
    // std::string.
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    return names;
  }
  mode_t Mode() const {
    struct stat st {};
    EXPECT_EQ(::stat(ini_.c_str(), &st), 0);
    // The mask keeps the permission bits and the setuid, setgid and sticky bits and drops the file
    // type, so a plain 0600 compares directly.
    return st.st_mode & 07777;
  }
  // The "<def>" default differs from every real value in the cases, so a key that reads as missing
  // or empty is visible.
  std::string Get(std::string_view section, std::string_view key, std::string_view def = "<def>") {
    return IniGetStringValue(ini_, section, key, def);
  }

  fs::path dir_;
  std::string ini_;
};

// --- reading -----------------------------------------------------------------

TEST_F(IniTest, ReadsValuesAsThePrivateProfileApiDoes) {
  // Lines before any section, comments, blank and quoted values, a line without '=' and a repeated
  // key all sit in one file, so each case below reads the same text.
  WriteFile(
      "; settings kept by hand\n"
      "Stray=before any section\n"
      "[Configuration]\n"
      "KoneksiDefault = 2 \n"
      "MaxKoneksi=\n"
      "Blanks=   \t\n"
      "Quoted=\"  a b  \"\n"
      "QuotedEmpty=\"\"\n"
      "HalfQuoted=\"abc\n"
      "InnerQuotes=a \"b\" c\n"
      "TwoPairs=\"\"x\"\"\n"
      "Url=http://host/a=b\n"
      ";Commented=yes\n"
      "  Indented = in  \n"
      "NoEquals\n"
      "Twice=first\n"
      "Twice=second\n"
      "[ Spaced Section ]\n"
      "Key=spaced\n"
      "[KONEKSI_01]\n"
      "Name=Kantor Pusat\n");
  struct Case {
    std::string section, key, value;
  };
  // Cases without their own note: HalfQuoted keeps an unmatched quote, TwoPairs loses only the
  // outer pair, Url splits at the first '=', Twice keeps the first line, Commented and NoEquals
  // are not keys, and Stray lies before any section.
  const std::vector<Case> cases = {
      {"Configuration", "KoneksiDefault", "2"},
      {"Configuration", "MaxKoneksi", "<def>"},   // present but empty: the default
      {"Configuration", "Blanks", "<def>"},       // blank counts as empty
      {"Configuration", "Quoted", "  a b  "},     // one pair of quotes off, inside kept
      {"Configuration", "QuotedEmpty", "<def>"},  // empty once the quotes are off
      {"Configuration", "HalfQuoted", "\"abc"},
      {"Configuration", "InnerQuotes", "a \"b\" c"},
      {"Configuration", "TwoPairs", "\"x\""},
      {"Configuration", "Url", "http://host/a=b"},
      {"Configuration", "Commented", "<def>"},
      {"Configuration", "Indented", "in"},
      {"Configuration", "NoEquals", "<def>"},
      {"Configuration", "Twice", "first"},
      {"Configuration", "Stray", "<def>"},
      {"Configuration", "Name", "<def>"},  // keys belong to their own section only
      {"Spaced Section", "Key", "spaced"},
      {"CONFIGURATION", "koneksidefault", "2"},  // names compare without case
      {"koneksi_01", "NAME", "Kantor Pusat"},
      {"Missing", "Key", "<def>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section + "/" + c.key);
    EXPECT_EQ(Get(c.section, c.key), c.value);
  }
}

TEST_F(IniTest, MissingFileOrSectionGivesDefaults) {
  // This first read runs before any file exists.
  EXPECT_EQ(IniGetStringValue(ini_, "Configuration", "MaxKoneksi", "5"), "5");
  WriteFile("[KONEKSI_01]\nName=A\n");
  // The file now exists but lacks the section, which must also give the default.
  EXPECT_EQ(IniGetStringValue(ini_, "Configuration", "MaxKoneksi", "5"), "5");
  EXPECT_EQ(IniGetStringValue(ini_, "Configuration", "KoneksiDefault", "0"), "0");
  EXPECT_EQ(IniGetStringValue(ini_, "Configuration", "FileSetup", "NovuDev.zip"), "NovuDev.zip");
  EXPECT_FALSE(fs::exists(dir_ / "nothing.ini"));
}

TEST_F(IniTest, ReadsCrlfAndByteOrderMark) {
  // The three bytes EF BB BF are a UTF-8 byte order mark ahead of the first section header; every
  // line ends in CR LF.
  WriteFile("\xEF\xBB\xBF[Configuration]\r\nHost=db.local\r\nVersion=1.0.0.1\r\n");
  EXPECT_EQ(Get("Configuration", "Host"), "db.local");
  EXPECT_EQ(Get("Configuration", "Version"), "1.0.0.1");
}

// --- writing -----------------------------------------------------------------

TEST_F(IniTest, FirstWriteCreatesFileReadableByOwnerOnly) {
  // No file exists yet, so this write creates it holding just the new section and key.
  ASSERT_TRUE(IniSetStringValue(ini_, "Configuration", "Host", "localhost"));
  EXPECT_EQ(ReadFile(), "[Configuration]\nHost=localhost\n");
  // Expected as owner read and write only, because the file holds settings such as stored
  // passwords.
  EXPECT_EQ(Mode(), 0600u);
  EXPECT_EQ(Get("Configuration", "Host"), "localhost");
}

TEST_F(IniTest, WritesKeepTheRestOfTheFile) {
  WriteFile(
      "; API-Lumora settings\n"
      "[Configuration]\n"
      "KoneksiDefault=0\n"
      "; the updater's server\n"
      "WebHost=updates.local\n"
      "\n"
      "; profiles follow\n"
      "[KONEKSI_01]\n"
      "Name=Pusat\n"
      "Host=10.0.0.1\n");
  // Replaced in place, under the spelling the file already uses.
  ASSERT_TRUE(IniSetStringValue(ini_, "configuration", "koneksidefault", "3"));
  // A new key goes after the section's last key, ahead of the blank line and the
  // comment that introduce the next section.
  ASSERT_TRUE(IniSetStringValue(ini_, "Configuration", "Version", "1.0.0.1"));
  // Appended after Host, the section's last key, since this section ends at the end of the file.
  ASSERT_TRUE(IniSetStringValue(ini_, "KONEKSI_01", "Port", "3306"));
  // An absent section goes to the end, after a blank line added because the file's last line was
  // not blank.
  ASSERT_TRUE(IniSetStringValue(ini_, "KONEKSI_02", "Name", "Cabang"));
  EXPECT_EQ(ReadFile(),
            "; API-Lumora settings\n"
            "[Configuration]\n"
            "KoneksiDefault=3\n"
            "; the updater's server\n"
            "WebHost=updates.local\n"
            "Version=1.0.0.1\n"
            "\n"
            "; profiles follow\n"
            "[KONEKSI_01]\n"
            "Name=Pusat\n"
            "Host=10.0.0.1\n"
            "Port=3306\n"
            "\n"
            "[KONEKSI_02]\n"
            "Name=Cabang\n");
}

TEST_F(IniTest, WriteKeepsCrlfLineEnds) {
  // Every line ends in CR LF, including the blank one that separates the sections.
  WriteFile("[Configuration]\r\nHost=a\r\n\r\n[Other]\r\nX=1\r\n");
  ASSERT_TRUE(IniSetStringValue(ini_, "Configuration", "Host", "b"));
  ASSERT_TRUE(IniSetStringValue(ini_, "Configuration", "Version", "1.0.0.1"));
  // The new section and its separating blank line also take CR LF.
  ASSERT_TRUE(IniSetStringValue(ini_, "New", "K", "v"));
  EXPECT_EQ(ReadFile(),
            "[Configuration]\r\nHost=b\r\nVersion=1.0.0.1\r\n\r\n[Other]\r\nX=1\r\n"
            "\r\n[New]\r\nK=v\r\n");
}

TEST_F(IniTest, WriteReplacesOnlyTheFirstOccurrence) {
  // The file holds section S twice and key K twice in the first; only the first K of the first S
  // is replaced.
  WriteFile("[S]\nK=1\nK=2\n[S]\nK=3\n");
  ASSERT_TRUE(IniSetStringValue(ini_, "S", "k", "9"));
  EXPECT_EQ(ReadFile(), "[S]\nK=9\nK=2\n[S]\nK=3\n");
}

TEST_F(IniTest, EmptyValueKeepsTheKeyAndReadsAsDefault) {
  WriteFile("[KONEKSI_01]\nName=Pusat\nPassword=ABCDEF\n");
  // Writing an empty value keeps the key as "Password=" rather than removing the line.
  ASSERT_TRUE(IniSetStringValue(ini_, "KONEKSI_01", "Password", ""));
  EXPECT_EQ(ReadFile(), "[KONEKSI_01]\nName=Pusat\nPassword=\n");
  // An empty value reads as the default, as MaxKoneksi did when reading.
  EXPECT_EQ(IniGetStringValue(ini_, "KONEKSI_01", "Password", "fallback"), "fallback");
}

TEST_F(IniTest, RewriteKeepsPermissionsAndLeavesNoTemporaryFile) {
  WriteFile("[Configuration]\nHost=a\n");
  // A mode other than the 0600 a new file gets, so the check shows the rewrite carried the
  // existing mode over.
  ASSERT_EQ(::chmod(ini_.c_str(), 0640), 0);
  ASSERT_TRUE(IniSetStringValue(ini_, "Configuration", "Host", "b"));
  EXPECT_EQ(Mode(), 0640u);
  // Only the settings file may remain, whatever the write used on its way.
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"api-lumora.ini"});
}

TEST_F(IniTest, WriteThroughSymlinkKeepsTheLink) {
  const fs::path real = dir_ / "real.ini";
  { std::ofstream(real) << "[S]\nK=1\n"; }
  // ini_ becomes a link to real.ini, and every later call goes through the link.
  fs::create_symlink(real, ini_);
  ASSERT_TRUE(IniSetStringValue(ini_, "S", "K", "2"));
  EXPECT_TRUE(fs::is_symlink(ini_));
  // Reading through the real path shows the new value reached the linked file, not a file put in
  // the link's place.
  EXPECT_EQ(IniGetStringValue(real.string(), "S", "K", ""), "2");
}

TEST_F(IniTest, FailedWritesReturnFalseAndChangeNothing) {
  // The cases share this one file, except the two whose path is elsewhere; each refused write must
  // leave before intact.
  WriteFile("[S]\nK=1\n");
  const std::string before = ReadFile();
  struct Case {
    std::string name, file, section, key, value;
  };
  // Line breaks could begin new lines such as a section header; '=' in a key, a leading ';' or a
  // ']' in a section name would read back differently; blank names name nothing.
  const std::vector<Case> cases = {
      {"folder missing", (dir_ / "no" / "such.ini").string(), "S", "K", "v"},
      {"path is a folder", dir_.string(), "S", "K", "v"},
      {"line break in value", ini_, "S", "K", "x\n[S]\nK=injected"},
      {"carriage return in value", ini_, "S", "K", "x\rY=1"},
      {"line break in key", ini_, "S", "K\nX", "v"},
      {"equals in key", ini_, "S", "K=X", "v"},
      {"blank key", ini_, "S", "  ", "v"},
      {"comment key", ini_, "S", ";K", "v"},
      {"bracket in section", ini_, "S]x", "K", "v"},
      {"blank section", ini_, "", "K", "v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(IniSetStringValue(c.file, c.section, c.key, c.value));
  }
  // A single comparison suffices because every case aimed at the same file.
  EXPECT_EQ(ReadFile(), before);
}

TEST_F(IniTest, UnreadableFileIsNeverReplaced) {
  // Permission bits do not keep root from reading, so the test has nothing to show there.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  WriteFile("[S]\nK=1\n");
  // 0200 leaves the file writable but not readable, and the writes must refuse rather than rewrite
  // without the old lines.
  ASSERT_EQ(::chmod(ini_.c_str(), 0200), 0);
  EXPECT_FALSE(IniSetStringValue(ini_, "S", "Other", "v"));
  EXPECT_FALSE(IniDelSectionString(ini_, "S"));
  // Restored so ReadFile can see that the text is unchanged.
  ASSERT_EQ(::chmod(ini_.c_str(), 0600), 0);
  EXPECT_EQ(ReadFile(), "[S]\nK=1\n");
}

TEST_F(IniTest, ConcurrentWritersLoseNothing) {
  // Four threads each write ten keys spread over S0, S1 and S2 by i % 3, giving forty keys in all.
  constexpr int kThreads = 4, kKeys = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < kKeys; ++i) {
        const std::string key = "K" + std::to_string(t) + "_" + std::to_string(i);
        // Results go unchecked here; the loop below finds any key a concurrent rewrite lost.
        IniSetStringValue(ini_, "S" + std::to_string(i % 3), key, key);
        // A read between writes mixes readers in with the writers.
        IniGetStringValue(ini_, "S0", "K0_0", "");
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kKeys; ++i) {
      const std::string key = "K" + std::to_string(t) + "_" + std::to_string(i);
      EXPECT_EQ(Get("S" + std::to_string(i % 3), key), key);
    }
}

// --- erasing a section ---------------------------------------------------------

TEST_F(IniTest, SectionEraseTakesAllItsLinesAndKeepsTheRest) {
  WriteFile(
      "[Configuration]\n"
      "Host=a\n"
      "\n"
      "[KONEKSI_02]\n"
      "; old branch\n"
      "Name=\n"
      "Host=b\n"
      "\n"
      "[KONEKSI_03]\n"
      "Name=C\n"
      "[koneksi_02]\n"
      "Port=1\n");
  // Both [KONEKSI_02] and the lowercase [koneksi_02] go, with the comment, keys and blank line
  // under each; the blank line after Configuration's keys stays.
  ASSERT_TRUE(IniDelSectionString(ini_, "KONEKSI_02"));
  EXPECT_EQ(ReadFile(),
            "[Configuration]\n"
            "Host=a\n"
            "\n"
            "[KONEKSI_03]\n"
            "Name=C\n");
  // Erasing a section that is absent still counts as success.
  EXPECT_TRUE(IniDelSectionString(ini_, "Absent"));
  EXPECT_EQ(Get("KONEKSI_03", "Name"), "C");
}

TEST_F(IniTest, SectionEraseOnMissingFileCreatesNothing) {
  // Success on a missing file, and the erase must not create it.
  EXPECT_TRUE(IniDelSectionString(ini_, "KONEKSI_02"));
  EXPECT_FALSE(fs::exists(ini_));
}

// --- connection profiles -------------------------------------------------------

class ProfileTest : public IniTest {
 protected:
  // A profile with all ten keys, every value telling its number and key apart.
  void WriteProfile(int n) {
    // An ASSERT failure here returns only from this helper; the test itself keeps running.
    for (const auto& key : kProfileKeys)
      ASSERT_TRUE(IniSetStringValue(ini_, ProfileSection(n), key, Value(n, key)));
  }
  // For example, profile 3's Host holds "Host-3".
  static std::string Value(int n, const std::string& key) { return key + "-" + std::to_string(n); }
  // The lines of a section as written, to tell an empty key from a missing one.
  std::vector<std::string> SectionLines(const std::string& section) const {
    // Unlike the library, this matches the header exactly, with case, and skips blank lines.
    std::istringstream in(ReadFile());
    std::vector<std::string> lines;
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
      if (!line.empty() && line.front() == '[') {
        inside = line == "[" + section + "]";
        continue;
      }
      if (inside && !line.empty()) lines.push_back(line);
    }
    return lines;
  }
  static std::vector<std::string> EmptyProfileLines() {
    std::vector<std::string> lines;
    // One "Key=" line for each key, in the order of kProfileKeys.
    for (const auto& key : kProfileKeys) lines.push_back(key + "=");
    return lines;
  }
};

TEST_F(ProfileTest, SectionNames) {
  // Numbers below ten get a leading zero, giving two digits.
  EXPECT_EQ(ProfileSection(1), "KONEKSI_01");
  EXPECT_EQ(ProfileSection(9), "KONEKSI_09");
  EXPECT_EQ(ProfileSection(25), "KONEKSI_25");
  EXPECT_EQ(kProfileKeys, (std::vector<std::string>{"Name", "Host", "Port", "UserName", "Password",
                                                    "DatabaseName", "DatabaseReport", "Id",
                                                    "HostVPN", "Online"}));
}

TEST_F(ProfileTest, DeleteSecondOfThreeMovesTheThirdDown) {
  WriteProfile(1);
  WriteProfile(2);
  WriteProfile(3);
  // Credentials move as stored, still enciphered.
  const std::string user = EncryptPass("teller"), pass = EncryptPass("rahasia");
  ASSERT_TRUE(IniSetStringValue(ini_, "KONEKSI_03", "UserName", user));
  ASSERT_TRUE(IniSetStringValue(ini_, "KONEKSI_03", "Password", pass));
  // Profile 02 has a VPN host the third lacks: it must not survive the move.
  ASSERT_TRUE(IniSetStringValue(ini_, "KONEKSI_03", "HostVPN", ""));

  // Index 1 is the second profile, as index 0 is the first in DeleteShiftStopsAtMaxKoneksi, with 5
  // as the bound.
  DeleteProfile(ini_, 1, 5);

  for (const auto& key : kProfileKeys) {
    SCOPED_TRACE(key);
    EXPECT_EQ(Get("KONEKSI_01", key), Value(1, key));
    std::string expected = Value(3, key);
    if (key == "UserName") expected = user;
    if (key == "Password") expected = pass;
    if (key == "HostVPN") expected = "<def>";
    EXPECT_EQ(Get("KONEKSI_02", key), expected);
  }
  // The empty HostVPN still stands as a line, so the section holds one line for every key.
  EXPECT_EQ(SectionLines("KONEKSI_02").size(), kProfileKeys.size());
  EXPECT_EQ(Get("KONEKSI_03", "Name"), "<def>");
  // After the delete, section 25 holds every key, each one empty.
  EXPECT_EQ(SectionLines("KONEKSI_25"), EmptyProfileLines());
  // Listing without erasing shows only profiles that have a name.
  EXPECT_EQ(ListProfiles(ini_, 25, false), (std::vector<std::string>{"Name-1", "Name-3"}));

  // The next start of the program clears the unnamed sections away.
  EXPECT_EQ(ListProfiles(ini_, 25, true), (std::vector<std::string>{"Name-1", "Name-3"}));
  const std::string text = ReadFile();
  EXPECT_NE(text.find("[KONEKSI_02]"), std::string::npos);
  for (const char* gone : {"[KONEKSI_03]", "[KONEKSI_04]", "[KONEKSI_05]", "[KONEKSI_25]"})
    EXPECT_EQ(text.find(gone), std::string::npos) << gone;
}

TEST_F(ProfileTest, DeleteShiftStopsAtMaxKoneksi) {
  for (int n = 1; n <= 4; ++n) WriteProfile(n);
  DeleteProfile(ini_, 0, 2);
  // Only sections up to the bound move: 01 and 02 take 02 and 03, and 03 keeps
  // its own values, so that profile now appears twice.
  EXPECT_EQ(Get("KONEKSI_01", "Host"), "Host-2");
  EXPECT_EQ(Get("KONEKSI_02", "Host"), "Host-3");
  EXPECT_EQ(Get("KONEKSI_03", "Host"), "Host-3");
  // Profile 4 lies beyond the bound and is left as written.
  EXPECT_EQ(Get("KONEKSI_04", "Host"), "Host-4");
}

TEST_F(ProfileTest, DeleteTheOnlyProfile) {
  WriteProfile(1);
  // Deleting the only profile leaves KONEKSI_01 with every key present and empty.
  DeleteProfile(ini_, 0, 5);
  EXPECT_EQ(SectionLines("KONEKSI_01"), EmptyProfileLines());
  // An unnamed first profile is listed as "KONEKSI_01 Empty" and is never erased.
  EXPECT_EQ(ListProfiles(ini_, 25, true), std::vector<std::string>{"KONEKSI_01 Empty"});
  const std::string text = ReadFile();
  EXPECT_NE(text.find("[KONEKSI_01]"), std::string::npos);
  EXPECT_EQ(text.find("[KONEKSI_02]"), std::string::npos);
  EXPECT_EQ(text.find("[KONEKSI_25]"), std::string::npos);
}

TEST_F(ProfileTest, DeleteTheLastProfileLeavesTheOthers) {
  WriteProfile(1);
  WriteProfile(2);
  DeleteProfile(ini_, 1, 5);
  // Removing the last profile moves nothing, and the first keeps every value.
  EXPECT_EQ(ListProfiles(ini_, 25, false), std::vector<std::string>{"Name-1"});
  for (const auto& key : kProfileKeys) EXPECT_EQ(Get("KONEKSI_01", key), Value(1, key));
}

TEST_F(ProfileTest, ListShowsNamedProfilesInNumberOrder) {
  // Sections out of number order; 03 has an empty Name, 05 a blank one, 26 lies beyond the largest
  // bound, and 01 has no Name key at all.
  WriteFile(
      "[KONEKSI_07]\nName=Tujuh\n"
      "[KONEKSI_02]\nName=Dua\n"
      "[KONEKSI_03]\nName=\nHost=old\n"
      "[KONEKSI_05]\nName=   \n"
      "[KONEKSI_26]\nName=Beyond\n"
      "[KONEKSI_01]\nHost=localhost\n");
  const std::string before = ReadFile();
  struct Case {
    int bound;
    std::vector<std::string> items;
  };
  // The bound cuts the list by number: 5 drops 07, 1 keeps only the first, and 0 lists nothing,
  // not even the empty first.
  const std::vector<Case> cases = {
      {25, {"KONEKSI_01 Empty", "Dua", "Tujuh"}},
      {5, {"KONEKSI_01 Empty", "Dua"}},
      {1, {"KONEKSI_01 Empty"}},
      {0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bound);
    EXPECT_EQ(ListProfiles(ini_, c.bound, false), c.items);
  }
  EXPECT_EQ(ReadFile(), before);  // listing alone writes nothing
}

TEST_F(ProfileTest, ListWithEraseRemovesUnnamedSectionsButKeepsTheFirst) {
  WriteFile(
      "[Configuration]\nKoneksiDefault=1\n"
      "[KONEKSI_01]\nName=\nHost=localhost\n"
      "[KONEKSI_02]\nName=Dua\n"
      "[KONEKSI_03]\nName=\nHost=old\n"
      "[KONEKSI_04]\nHost=nameless\n"
      "[KONEKSI_25]\nName=\n"
      "[KONEKSI_26]\nHost=beyond the list\n");
  // Unnamed 03, 04 and 25 go; 01 stays though unnamed, 26 lies beyond the bound, and Configuration
  // is untouched.
  EXPECT_EQ(ListProfiles(ini_, 25, true), (std::vector<std::string>{"KONEKSI_01 Empty", "Dua"}));
  EXPECT_EQ(ReadFile(),
            "[Configuration]\nKoneksiDefault=1\n"
            "[KONEKSI_01]\nName=\nHost=localhost\n"
            "[KONEKSI_02]\nName=Dua\n"
            "[KONEKSI_26]\nHost=beyond the list\n");
}

TEST_F(ProfileTest, ListWithoutFileShowsTheEmptyFirstProfile) {
  // With no file the empty first profile is still listed, and erasing creates no file.
  EXPECT_EQ(ListProfiles(ini_, 25, true), std::vector<std::string>{"KONEKSI_01 Empty"});
  EXPECT_FALSE(fs::exists(ini_));
}

}  // namespace
}  // namespace lumora
