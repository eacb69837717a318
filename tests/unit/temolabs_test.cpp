/*
 * Tests the text, date, version, integer, credential-cipher and local-address helpers of
 * TemolabsVAR, one group of TEST cases per helper family. The tests share no state except process
 * environment variables. ScopedEnv sets those (TZ, LUMORA_CIPHER_KEY) for one block and restores
 * them when the block ends. The cipher tests all rely on one stored layout: upper-case hex of a
 * 12-byte nonce, then the ciphertext, then a 16-byte tag. The local-address tests mostly feed
 * route text and adapter lists directly, so only the last one depends on the machine.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/util/TemolabsVAR.h"

namespace lumora {
namespace {

// Sets an environment variable for the life of a test and puts the old value back.
class ScopedEnv {
 public:
  // The old value is copied into a std::string before setenv runs, because setenv may invalidate
  // the pointer getenv returned. A null value means the variable is unset for the scope.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // An old value is written back; otherwise the variable is unset, so a variable that was absent
  // before the test is absent after it. name_ is a stored pointer, so the name must outlive the
  // object; every caller here passes a literal.
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  // Copying is disabled because two copies would each restore the variable, and the later restore
  // would win.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  // nullopt means the variable was absent, which is kept distinct from a variable set to an empty
  // string.
  std::optional<std::string> old_;
};

// --- text routines ----------------------------------------------------------

TEST(TemolabsText, EmptyAndTrim) {
  struct Case {
    std::string text;
    bool empty;
    std::string trimmed;
  };
  // The third case is built with an explicit length of 4 so that its embedded NUL byte is kept.
  // Bytes from 0x7F upward count as text, which the DEL and UTF-8 cases show.
  const std::vector<Case> cases = {
      {"", true, ""},
      {" \t\r\n", true, ""},
      {std::string("\x01\x1f \0", 4), true, ""},  // every code up to 32 is blank
      {"0", false, "0"},
      {"  a b  ", false, "a b"},
      {"\tx\n", false, "x"},
      {"\x7f", false, "\x7f"},
      {"\xC2\xA0", false, "\xC2\xA0"},  // UTF-8 no-break space is text, not blank
      {" \xC3\xA9 ", false, "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(Empty(c.text), c.empty);
    EXPECT_EQ(Trim(c.text), c.trimmed);
    // TrimView must agree with Trim on every case; the view is compared against the expected
    // string.
    EXPECT_EQ(TrimView(c.text), c.trimmed);
  }
}

// Paths, column names and ini keys compare by ASCII letters only: a byte of
// a UTF-8 letter is never folded, whatever locale the process runs under.
TEST(TemolabsText, LowerAndCaseBlindEquality) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"/NASABAH", "/nasabah", true},
      {"Last_Update", "LAST_UPDATE", true},
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", false},  // É and é are different bytes
      {"a", "a ", false},
      {"[@`{", "[@`{", true},  // neighbours of the letters stay as they are
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(IEquals(c.a, c.b), c.equal);
    EXPECT_EQ(Lower(c.a) == Lower(c.b), c.equal);
  }
  // Only A to Z are folded; digits, the underscore and the bytes of a UTF-8 letter are left as
  // they are.
  EXPECT_EQ(Lower("AZaz09_\xC3\x89"), "azaz09_\xC3\x89");
}

TEST(TemolabsText, At) {
  struct Case {
    std::string cari, text;
    int pos;
  };
  const std::vector<Case> cases = {
      {"a", "abc", 1},    {"c", "abc", 3},   {"bc", "abcbc", 2}, {"x", "abc", 0},
      {"abcd", "abc", 0}, {"abc", "abc", 1}, {"", "abc", 0},     {"a", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cari + " in " + c.text);
    // At returns the 1-based position of the first match, or 0 when there is none. For example,
    // "bc" in "abcbc" gives 2, not 4, and an empty needle or an empty text gives 0.
    EXPECT_EQ(At(c.cari, c.text), c.pos);
  }
}

TEST(TemolabsText, LeftStr) {
  struct Case {
    std::string text;
    int len;
    std::string left;
  };
  const std::vector<Case> cases = {
      {"abc", 0, ""},    {"abc", -1, ""},    {"abc", 2, "ab"},
      {"abc", 3, "abc"}, {"abc", 10, "abc"}, {"", 3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + "/" + std::to_string(c.len));
    // A length of zero or less gives an empty string; a length beyond the text gives the whole
    // text.
    EXPECT_EQ(LeftStr(c.text, c.len), c.left);
  }
}

TEST(TemolabsText, StrZero) {
  struct Case {
    long long n;
    int len;
    std::string text;
  };
  const std::vector<Case> cases = {
      {1, 2, "01"},
      {7, 2, "07"},
      {12, 2, "12"},
      {25, 2, "25"},
      {100, 2, "100"},
      {123, 2, "123"},
      {0, 3, "000"},
      {5, 0, "5"},
      {5, -3, "5"},
      // The sign comes first and counts toward the width.
      {-7, 4, "-007"},
      {-7, 2, "-7"},
      {-123, 2, "-123"},
      {LLONG_MIN, 1, "-9223372036854775808"},
      {LLONG_MAX, 21, "009223372036854775807"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + "/" + std::to_string(c.len));
    // Zeros are inserted after the sign, and the sign counts toward the width: -7 at width 4 is
    // "-" followed by "007". LLONG_MIN checks a magnitude that no positive long long can hold.
    EXPECT_EQ(StrZero(c.n, c.len), c.text);
  }
}

TEST(TemolabsText, Replicate) {
  EXPECT_EQ(Replicate('x', 3), "xxx");
  EXPECT_EQ(Replicate('0', 1), "0");
  EXPECT_EQ(Replicate('x', 0), "");
  // A negative count gives an empty string, the same as zero.
  EXPECT_EQ(Replicate('x', -2), "");
}

// --- dates and versions -----------------------------------------------------

TEST(TemolabsDate, SqlLiterals) {
  struct Case {
    DateTime d;
    std::string date, dateTime;
  };
  const std::vector<Case> cases = {
      {{2024, 8, 31, 13, 5, 0}, "'2024-08-31'", "'2024-08-31 13:05:00'"},
      {{2024, 12, 1, 0, 0, 9}, "'2024-12-01'", "'2024-12-01 00:00:09'"},
      {{1999, 1, 2, 23, 59, 59}, "'1999-01-02'", "'1999-01-02 23:59:59'"},
      {{}, "'1899-12-30'", "'1899-12-30 00:00:00'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dateTime);
    EXPECT_EQ(DateToStrSQL(c.d), c.date);
    EXPECT_EQ(DateTimeToStrSQL(c.d), c.dateTime);
  }
}

TEST(TemolabsDate, NowIsLocalTime) {
  // A zone seven hours east of UTC that needs no zone database: Now() must
  // follow it, not UTC.
  {
    // This is a POSIX TZ string: the offset -7 means seven hours ahead of UTC. tzset reloads the
    // zone after the change and again after the scope restores TZ.
    ScopedEnv tz("TZ", "WIB-7");
    ::tzset();
    // The expected time is taken both before and after the call, so a second boundary crossed
    // during Now() still matches one of them.
    const std::time_t before = std::time(nullptr);
    const DateTime now = Now();
    const std::time_t after = std::time(nullptr);

    auto shifted = [](std::time_t t) {
      // The expected local time is built by adding seven hours to UTC seconds and splitting them
      // with gmtime_r. This keeps the expectation independent of the zone machinery under test.
      t += 7 * 3600;
      std::tm tm{};
      gmtime_r(&t, &tm);
      return DateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                      tm.tm_hour,        tm.tm_min,     tm.tm_sec};
    };
    EXPECT_TRUE(now == shifted(before) || now == shifted(after)) << DateTimeToStrSQL(now);
  }
  ::tzset();
}

TEST(TemolabsVersion, AmbilVersiIsFourNumbers) {
  const std::string v = AmbilVersi();
  EXPECT_EQ(v, LUMORA_FILE_VERSION);
  // The version string must be exactly four dot-separated runs of digits, and VersionNumber must
  // accept it.
  EXPECT_TRUE(std::regex_match(v, std::regex(R"(\d+\.\d+\.\d+\.\d+)"))) << v;
  EXPECT_TRUE(VersionNumber(v).has_value());
}

TEST(TemolabsVersion, VersionNumber) {
  struct Case {
    std::string text;
    std::optional<long long> number;
  };
  const std::vector<Case> cases = {
      {"1.0.0.12", 10012},
      {"1.0.10.0", 10100},
      {"1.0.0.1", 1001},
      {"2.1.3.4", 2134},
      {"0.0.0.0", 0},
      {"12", 12},
      {"", std::nullopt},
      {"...", std::nullopt},
      {"1.a", std::nullopt},
      {"1.0.0.1 ", std::nullopt},
      {"-1.0", std::nullopt},
      {"+1.0", std::nullopt},
      {"99999999999999999999.1", std::nullopt},  // beyond 64 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(VersionNumber(c.text), c.number);
  }
}

// Every integer the system reads from a text (a request value, a text column
// sent as a number, a stored port or tag) is read by ReadInteger and refused
// in the same words.
TEST(TemolabsInteger, ReadsSignAndDigitsOnlyWithinItsRange) {
  constexpr long long kMin = std::numeric_limits<long long>::min();
  constexpr long long kMax = std::numeric_limits<long long>::max();
  struct Case {
    std::string text;
    long long least, most;
    std::optional<long long> want;
  };
  const std::vector<Case> cases = {
      {"0", kMin, kMax, 0},
      {"007", kMin, kMax, 7},
      {"+7", kMin, kMax, 7},
      {"-7", kMin, kMax, -7},
      {"-9223372036854775808", kMin, kMax, kMin},
      {"9223372036854775808", kMin, kMax, std::nullopt},
      {"2147483647", INT32_MIN, INT32_MAX, 2147483647},
      {"2147483648", INT32_MIN, INT32_MAX, std::nullopt},
      {"-2147483649", INT32_MIN, INT32_MAX, std::nullopt},
      {"+-5", kMin, kMax, std::nullopt},
      {"-+5", kMin, kMax, std::nullopt},
      {"+", kMin, kMax, std::nullopt},
      {"-", kMin, kMax, std::nullopt},
      {"", kMin, kMax, std::nullopt},
      {" 1", kMin, kMax, std::nullopt},
      {"1 ", kMin, kMax, std::nullopt},
      {"12A", kMin, kMax, std::nullopt},
      {"2.5", kMin, kMax, std::nullopt},
      {"1e3", kMin, kMax, std::nullopt},
      {"0x10", kMin, kMax, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    // One optional sign and then digits only are accepted; leading zeros are allowed, and both
    // bounds are inclusive. A value outside the range, such as 2147483648 under INT32_MAX, is
    // refused rather than wrapped.
    EXPECT_EQ(ReadInteger(c.text, c.least, c.most), c.want);
  }
  // The refusal message quotes the offending text.
  EXPECT_STREQ(NotAnInteger("12A").what(), "'12A' is not a valid integer value");
}

// --- credential cipher ------------------------------------------------------

// A plain loop: the standard library's regex recurses once per character and
// overflows the stack on a 10 KB cipher text under the address sanitizer.
bool IsUpperHex(const std::string& s) {
  // Returns false on an empty string, and accepts upper-case hex digits only.
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

TEST(Cipher, RoundTrip) {
  // With the key variable unset, the default key is used.
  ScopedEnv key("LUMORA_CIPHER_KEY", nullptr);
  const std::vector<std::string> plains = {
      "a",
      "sa",
      "root",
      "p@ss w0rd!;=\"[]",
      " leading and trailing ",
      "kata sandi \xC3\xB1 \xE6\x97\xA5\xE6\x9C\xAC",  // UTF-8
      std::string(5000, 'z') + "end",
      std::string("nul\0inside", 10),
  };
  for (const auto& p : plains) {
    SCOPED_TRACE(p.substr(0, 40));
    const std::string c = EncryptPass(p);
    // The expected size is two hex digits per byte of nonce, ciphertext and tag. For "root" that
    // is 2 * (12 + 4 + 16) = 64.
    EXPECT_TRUE(IsUpperHex(c));
    // nonce 12 + one byte per byte + tag 16, two hex digits each
    EXPECT_EQ(c.size(), 2 * (12 + p.size() + 16));
    EXPECT_EQ(DecryptPass(c), p);
  }
}

TEST(Cipher, BlankPassesThrough) {
  // Texts that Empty calls blank go through both directions unchanged, with nothing enciphered.
  for (const std::string blank : {"", " ", "  \t\r\n"}) {
    SCOPED_TRACE(testing::PrintToString(blank));
    EXPECT_EQ(EncryptPass(blank), blank);
    EXPECT_EQ(DecryptPass(blank), blank);
  }
}

TEST(Cipher, SameTextEnciphersDifferently) {
  const std::string a = EncryptPass("secret"), b = EncryptPass("secret");
  EXPECT_NE(a, b);
  // The first 24 hex digits are the 12-byte nonce, which must differ between two calls.
  EXPECT_NE(a.substr(0, 24), b.substr(0, 24));  // a fresh nonce each time
  EXPECT_EQ(DecryptPass(a), "secret");
  EXPECT_EQ(DecryptPass(b), "secret");
}

TEST(Cipher, LowerCaseHexStillDeciphers) {
  std::string c = EncryptPass("operator");
  // The text is turned to lower case to show that deciphering accepts hex digits of either case.
  for (auto& ch : c) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ(DecryptPass(c), "operator");
}

TEST(Cipher, TextThatDoesNotDecipherThrows) {
  ScopedEnv key("LUMORA_CIPHER_KEY", nullptr);
  const std::string good = EncryptPass("s3cret-value");
  // Changes one hex digit at index i. Index 3 lies in the nonce, 26 in the ciphertext, and the
  // last digit in the tag; GCM authentication rejects a change in any of them.
  auto flipped = [&](std::size_t i) {
    std::string t = good;
    t[i] = t[i] == '0' ? '1' : '0';
    return t;
  };
  struct Case {
    std::string name, text;
  };
  const std::vector<Case> cases = {
      {"nonce altered", flipped(3)},
      {"ciphertext altered", flipped(24 + 2)},
      {"tag altered", flipped(good.size() - 1)},
      {"truncated", good.substr(0, good.size() - 2)},
      {"one digit short", good.substr(0, good.size() - 1)},
      {"not hexadecimal", "XYZ0"},
      {"hex with a blank inside", good.substr(0, 10) + " " + good.substr(11)},
      {"too short", "00112233"},
      {"just nonce and tag length of zeros", std::string(2 * 28, '0')},
      {"plain text stored by hand", "password123"},
      {"a 32-digit block of the old format", "0123456789ABCDEF0123456789ABCDEF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      DecryptPass(c.text);
      ADD_FAILURE() << "deciphered";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      EXPECT_FALSE(what.empty());
      // The error message must not be empty and must not echo the plaintext.
      EXPECT_EQ(what.find("s3cret"), std::string::npos);
      EXPECT_EQ(what.find("wafrix"), std::string::npos);
    }
  }
}

TEST(Cipher, CipherKeySettingChangesTheKey) {
  std::string underDefault, underOther;
  {
    ScopedEnv key("LUMORA_CIPHER_KEY", nullptr);
    underDefault = EncryptPass("dbuser");
  }
  {
    ScopedEnv key("LUMORA_CIPHER_KEY", "another cipher password");
    underOther = EncryptPass("dbuser");
    EXPECT_EQ(DecryptPass(underOther), "dbuser");
    // The key comes from LUMORA_CIPHER_KEY at the time of the call, so text enciphered under one
    // key fails under the other.
    EXPECT_THROW(DecryptPass(underDefault), std::runtime_error);
  }
  {
    ScopedEnv key("LUMORA_CIPHER_KEY", nullptr);
    EXPECT_EQ(DecryptPass(underDefault), "dbuser");
    EXPECT_THROW(DecryptPass(underOther), std::runtime_error);
  }
  {
    // An empty setting counts as not set.
    ScopedEnv key("LUMORA_CIPHER_KEY", "");
    EXPECT_EQ(DecryptPass(underDefault), "dbuser");
  }
}

// The stored layout is fixed: profiles enciphered today must decipher after any
// later release. This enciphers with OpenSSL directly, independent of EncryptPass.
TEST(Cipher, StoredLayoutIsStable) {
  ScopedEnv env("LUMORA_CIPHER_KEY", "layout-check");
  const std::string password = "layout-check", salt = "api-lumora-credential-v1";
  unsigned char key[32];
  // The key is derived with PBKDF2-HMAC-SHA256 over 100000 iterations into 32 bytes, using the
  // setting as the password and a fixed salt. DecryptPass must derive the same key to pass.
  ASSERT_EQ(PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                              reinterpret_cast<const unsigned char*>(salt.data()),
                              static_cast<int>(salt.size()), 100000, EVP_sha256(), 32, key),
            1);
  const unsigned char nonce[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const std::string plain = "stored credential";
  std::vector<unsigned char> body(plain.size()), tag(16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  // AES-256-GCM with a 12-byte nonce and no additional authenticated data.
  ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, nonce), 1);
  ASSERT_EQ(EVP_EncryptUpdate(ctx, body.data(), &len,
                              reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())),
            1);
  // GCM produces no further bytes at the final step, so reusing len here is harmless.
  ASSERT_EQ(EVP_EncryptFinal_ex(ctx, body.data() + len, &len), 1);
  ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data()), 1);
  EVP_CIPHER_CTX_free(ctx);

  std::string hex;
  auto add = [&](const unsigned char* p, std::size_t n) {
    static const char* digits = "0123456789ABCDEF";
    for (std::size_t i = 0; i < n; ++i) {
      // Each byte is written as its high nibble and then its low nibble, in upper case.
      hex += digits[p[i] >> 4];
      hex += digits[p[i] & 15];
    }
  };
  // Nonce, then ciphertext, then tag: this order is the stored layout that DecryptPass must read.
  add(nonce, 12);
  add(body.data(), body.size());
  add(tag.data(), tag.size());
  EXPECT_EQ(DecryptPass(hex), plain);
}

TEST(Cipher, ConcurrentUseFromManyThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 20; ++i) {
        const std::string p = "user" + std::to_string(t) + "-" + std::to_string(i);
        if (DecryptPass(EncryptPass(p)) != p) ++failures;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

// --- local address ----------------------------------------------------------

TEST(TemolabsLocalIP, DefaultRouteInterfaces) {
  // The input has the layout of the Linux route table. Only rows whose Destination field is all
  // zeros are default routes; the first eth0 row is not one.
  const std::string route =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
      "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
      "wlan0\t0001A8C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\t0\t0\t0\n"
      "tun0\t00000000\t00000000\t0001\t0\t0\t50\t00000000\t0\t0\t0\n"
      "wlan0\t00000000\t0201A8C0\t0003\t0\t0\t700\t00000000\t0\t0\t0\n";
  // wlan0 appears once even though it has two default rows, and tun0 counts whatever its flags
  // say. Names come out in the order first seen.
  EXPECT_EQ(DefaultRouteInterfaces(route), (std::vector<std::string>{"wlan0", "tun0"}));
  EXPECT_TRUE(DefaultRouteInterfaces("").empty());
  // Empty input, or a header with no rows, gives no interfaces.
  EXPECT_TRUE(DefaultRouteInterfaces("Iface\tDestination\n").empty());
}

TEST(TemolabsLocalIP, PickLocalIP) {
  const NetAdapter eth0{"eth0", "192.168.0.10"}, eth1{"eth1", "10.0.0.5"},
      docker{"docker0", "172.17.0.1"}, alias{"eth1:1", "10.0.0.6"};
  struct Case {
    std::string name;
    std::vector<NetAdapter> adapters;
    std::vector<std::string> gateways;
    std::string ip;
  };
  // The first adapter, in adapter order, whose interface is among the gateways is picked. In the
  // second case eth0 wins although eth1 is listed first. Without a match the last adapter is
  // picked, an alias such as "eth1:1" matches its base name, and no adapters gives an empty
  // string.
  const std::vector<Case> cases = {
      {"second adapter has the gateway", {eth0, eth1, docker}, {"eth1"}, "10.0.0.5"},
      {"first adapter with a gateway wins", {eth0, eth1}, {"eth1", "eth0"}, "192.168.0.10"},
      {"no gateway: the last adapter", {eth0, eth1, docker}, {}, "172.17.0.1"},
      {"gateway on an absent interface", {eth0, eth1}, {"wlan0"}, "10.0.0.5"},
      {"alias routes through its interface", {docker, alias}, {"eth1"}, "10.0.0.6"},
      {"no adapters", {}, {"eth0"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PickLocalIP(c.adapters, c.gateways), c.ip);
  }
}

TEST(TemolabsLocalIP, MachineAddressIsEmptyOrIPv4) {
  const std::string ip = GetLocalIP();
  if (!ip.empty()) {
    EXPECT_TRUE(std::regex_match(ip, std::regex(R"((\d{1,3}\.){3}\d{1,3})"))) << ip;
    // rfind with a start of 0 tests for a prefix, so any address beginning "127." fails.
    EXPECT_NE(ip.rfind("127.", 0), 0u) << "loopback must be skipped";
  }
}

}  // namespace
}  // namespace lumora
