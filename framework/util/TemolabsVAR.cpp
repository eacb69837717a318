/*
 * Byte-level text, number, date and network helpers for the program, plus the credential cipher.
 * The string routines fold case for ASCII letters only and treat any byte of code 32 or below as
 * blank, and ReadInteger is the one integer reader, which VersionNumber also uses. EncryptPass and
 * DecryptPass share CipherKey, which derives the AES-256-GCM key from the environment setting or a
 * built-in password and caches it for each password under a mutex. GetLocalIP and
 * IsConnectedToInternet both list interfaces with getifaddrs and take default routes from
 * /proc/net/route through DefaultRouteInterfaces, and PickLocalIP makes the choice apart from the
 * machine.
 */
#include "framework/util/TemolabsVAR.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

#ifndef LUMORA_FILE_VERSION
// A build that defines no version makes AmbilVersi return an empty text.
#define LUMORA_FILE_VERSION ""
#endif

namespace lumora {

namespace {

// Only ASCII letters change, whatever locale the process runs under.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// The result is a view into the caller's storage and is valid only while that storage lives.
// All-blank input gives an empty view.
std::string_view TrimView(std::string_view s) {
  while (!s.empty() && IsBlankChar(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlankChar(s.back())) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

bool IEquals(std::string_view a, std::string_view b) {
  // The size test comes first, so std::equal never reads past the end of b.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

bool IHolds(const std::vector<std::string>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return IEquals(n, name); });
}

std::string ToHex(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t len = bytes.size();
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(len * 2);
  for (std::size_t i = 0; i < len; ++i) {
    // High nibble first: byte 0xA5 gives "A5".
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0x0F];
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The caller must keep i < text.size(), because the lead byte is read unchecked. Lead bytes C0, C1
// and F5 to FF are rejected at once. Example: C3 A9 starts with cp = 0x03, becomes (0x03 << 6) |
// 0x29 = 0xE9, passes the 0x80 minimum and returns 2.
std::size_t Utf8Sequence(std::string_view text, std::size_t i, std::uint32_t& cp) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  std::size_t n;
  std::uint32_t min;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, min = 0x80, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, min = 0x800, cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, min = 0x10000, cp = b0 & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text returns 0 instead of reading past it.
  if (i + n > text.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // The minimum rejects overlong forms: E0 80 80 builds cp 0, which is below 0x800, so it is
  // refused.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// The lead byte carries the top bits and each continuation byte six more: U+20AC gives E2 82 AC.
// The code point is not checked here.
void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
    return;
  }
  if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
  } else {
    if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    }
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  }
  out += static_cast<char>(0x80 | (cp & 0x3F));
}

bool Empty(std::string_view s) { return TrimView(s).empty(); }

std::string Trim(std::string_view s) { return std::string(TrimView(s)); }

int At(std::string_view cCari, std::string_view cText) {
  // An empty search text is found nowhere, as the system has always counted it.
  if (cCari.empty()) return 0;
  const auto pos = cText.find(cCari);
  // The 0-based find position is shifted to 1-based: At("lo", "hello") finds 3 and returns 4.
  return pos == std::string_view::npos ? 0 : static_cast<int>(pos) + 1;
}

std::string LeftStr(std::string_view s, int nlen) {
  if (nlen <= 0) return {};
  // A count at or past the length returns the whole text.
  if (static_cast<std::size_t>(nlen) < s.size()) return std::string(s.substr(0, nlen));
  return std::string(s);
}

// A negative number keeps its sign in front and the zeros go between sign and
// digits, the sign counting toward nLen: StrZero(-7, 4) = "-007".
std::string StrZero(long long nNo, int nLen) {
  const bool negative = nNo < 0;
  // Magnitude through unsigned arithmetic so the smallest long long survives.
  const unsigned long long magnitude =
      negative ? 0ULL - static_cast<unsigned long long>(nNo) : static_cast<unsigned long long>(nNo);
  std::string digits = std::to_string(magnitude);
  const std::size_t width = digits.size() + (negative ? 1 : 0);
  std::string out = negative ? "-" : "";
  // A width of nLen or less leaves the number unpadded and never cuts it: StrZero(12345, 3) =
  // "12345".
  if (nLen > 0 && static_cast<std::size_t>(nLen) > width) out.append(nLen - width, '0');
  out += digits;
  return out;
}

std::string Replicate(char c, int nlen) {
  if (nlen <= 0) return {};
  return std::string(static_cast<std::size_t>(nlen), c);
}

DateTime Now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  // localtime_r fills the caller's tm without shared state, with the year counted from 1900 and
  // the month from 0, hence the adjustments below.
  localtime_r(&t, &tm);
  return DateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::string DateToStrSQL(const DateTime& d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "'%04d-%02d-%02d'", d.year, d.month, d.day);
  return buf;
}

std::string DateTimeToStrSQL(const DateTime& d) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "'%04d-%02d-%02d %02d:%02d:%02d'", d.year, d.month, d.day, d.hour,
                d.minute, d.second);
  return buf;
}

std::string AmbilVersi() { return LUMORA_FILE_VERSION; }

std::optional<long long> ReadInteger(std::string_view text, long long least, long long most) {
  // from_chars accepts only a leading minus, so a plus is stripped here. The next test stops "+-1"
  // from then reading as -1, and a lone "+" becomes empty and fails below.
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);  // from_chars takes no plus sign
    if (!text.empty() && text[0] == '-') return std::nullopt;
  }
  long long value = 0;
  const char* last = text.data() + text.size();
  const auto [end, ec] = std::from_chars(text.data(), last, value);
  // end != last rejects trailing text such as "12A", and a leading blank makes from_chars fail.
  // Out-of-range text gives an error code or fails the bounds test, so it returns nullopt either
  // way.
  if (text.empty() || ec != std::errc() || end != last || value < least || value > most) return std::nullopt;
  return value;
}

Whole<std::runtime_error> NotAnInteger(std::string_view text) {
  std::string message = "'";
  message.append(text).append("' is not a valid integer value");
  return Whole<std::runtime_error>(message);
}

std::optional<long long> VersionNumber(std::string_view version) {
  std::string digits;
  digits.reserve(version.size());
  for (char c : version)
    if (c != '.') digits += c;
  if (digits.empty()) return std::nullopt;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return ReadInteger(digits);
}

// ---------------------------------------------------------------------------
// Credential cipher.
//
// Stored form: upper-case hex of nonce (12 bytes) || ciphertext || GCM tag (16
// bytes). The key is PBKDF2-HMAC-SHA256 over the cipher password with a fixed
// application salt. Changing any of these constants makes every stored profile
// unreadable, so they stay as they are.

namespace {

constexpr std::size_t kNonceLen = 12;
constexpr std::size_t kTagLen = 16;
constexpr std::size_t kKeyLen = 32;
constexpr int kPbkdf2Iterations = 100000;
constexpr std::string_view kCipherSalt = "api-lumora-credential-v1";
constexpr const char* kCipherKeySetting = "LUMORA_CIPHER_KEY";
constexpr std::string_view kDefaultCipherPassword = "wafrix";

using Key = std::array<unsigned char, kKeyLen>;

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

std::string CipherPassword() {
  const char* v = std::getenv(kCipherKeySetting);
  // An empty setting counts as unset, by the same rule as CipherPasswordIsDefault.
  return (v != nullptr && *v != '\0') ? std::string(v) : std::string(kDefaultCipherPassword);
}

// The connection deciphers its profile at every connect; deriving the key
// costs a deliberate 100000 hash rounds, so each password's key is kept.
Key CipherKey() {
  static std::mutex mutex;
  static std::map<std::string, Key> cache;
  // The environment is read on every call, so a changed setting derives and caches a further key,
  // adding one cache entry per distinct password. The lock is held during derivation, so
  // concurrent first calls derive only once, and a failed derivation throws before anything is
  // cached.
  const std::string password = CipherPassword();
  std::lock_guard lock(mutex);
  if (auto it = cache.find(password); it != cache.end()) return it->second;
  Key key{};
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(kCipherSalt.data()),
                        static_cast<int>(kCipherSalt.size()), kPbkdf2Iterations, EVP_sha256(),
                        static_cast<int>(key.size()), key.data()) != 1)
    throw std::runtime_error("credential cipher: key derivation failed");
  cache.emplace(password, key);
  return key;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

[[noreturn]] void NotCipherText(const char* why) {
  throw std::runtime_error(std::string("DecryptPass: stored credential does not decipher (") + why +
                           ")");
}

}  // namespace

bool CipherPasswordIsDefault() {
  const char* v = std::getenv(kCipherKeySetting);
  return v == nullptr || *v == '\0';
}

std::string EncryptPass(std::string_view cPass) {
  // Blank input comes back unchanged, blanks included, and DecryptPass passes the same text back
  // through. Otherwise the output has 2 * (12 + length + 16) hex digits: 66 for a 5-byte password.
  if (Empty(cPass)) return std::string(cPass);
  const Key key = CipherKey();

  std::string out(kNonceLen + cPass.size() + kTagLen, '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(out.data());
  auto* body = nonce + kNonceLen;
  auto* tag = body + cPass.size();
  // A fresh nonce on every call makes two encryptions of the same password differ.
  if (RAND_bytes(nonce, static_cast<int>(kNonceLen)) != 1)
    throw std::runtime_error("EncryptPass: no random nonce available");

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // GCM writes all ciphertext in Update, so Final adds no bytes and len can be reused. The tag is
  // read only after Final.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceLen),
                          nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), body, &len, reinterpret_cast<const unsigned char*>(cPass.data()),
                        static_cast<int>(cPass.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), body + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLen), tag) != 1)
    throw std::runtime_error("EncryptPass: cipher failed");
  return ToHex(out);
}

std::string DecryptPass(std::string_view cPass) {
  if (Empty(cPass)) return std::string(cPass);
  // The shape checks run before CipherKey, so malformed text fails without the cost of key
  // derivation.
  if (cPass.size() % 2 != 0) NotCipherText("odd number of hexadecimal digits");

  std::string raw(cPass.size() / 2, '\0');
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const int hi = HexValue(cPass[2 * i]);
    const int lo = HexValue(cPass[2 * i + 1]);
    if (hi < 0 || lo < 0) NotCipherText("not hexadecimal");
    raw[i] = static_cast<char>((hi << 4) | lo);
  }
  // 28 raw bytes (56 hex digits) is the minimum, and exactly 28 deciphers to an empty text.
  if (raw.size() < kNonceLen + kTagLen) NotCipherText("too short");

  const Key key = CipherKey();
  auto* nonce = reinterpret_cast<unsigned char*>(raw.data());
  auto* body = nonce + kNonceLen;
  const std::size_t bodyLen = raw.size() - kNonceLen - kTagLen;
  auto* tag = body + bodyLen;

  std::string plain(bodyLen, '\0');
  auto* outp = reinterpret_cast<unsigned char*>(plain.data());
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceLen),
                          nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), outp, &len, body, static_cast<int>(bodyLen)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLen), tag) != 1)
    NotCipherText("cipher failed");
  // The tag set above is checked here. A wrong key or an altered nonce, body or tag all fail at
  // this step.
  if (EVP_DecryptFinal_ex(ctx.get(), outp + len, &len) != 1) {
    // Whatever was deciphered before the tag check failed is not to be trusted
    // nor left lying around.
    OPENSSL_cleanse(plain.data(), plain.size());
    NotCipherText("wrong cipher key or altered text");
  }
  return plain;
}

// ---------------------------------------------------------------------------
// Local address.

std::vector<std::string> DefaultRouteInterfaces(std::string_view procNetRoute) {
  std::vector<std::string> out;
  std::istringstream in{std::string(procNetRoute)};
  std::string line;
  // The header line and every non-default route fail the destination test, so they are skipped.
  // Each interface is kept once, in the order it first appears.
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string iface, destination;
    // A line with fewer than two fields is skipped.
    if (!(fields >> iface >> destination)) continue;
    if (destination == "00000000" && std::find(out.begin(), out.end(), iface) == out.end())
      out.push_back(iface);
  }
  return out;
}

std::string PickLocalIP(const std::vector<NetAdapter>& adapters,
                        const std::vector<std::string>& gatewayInterfaces) {
  if (adapters.empty()) return {};
  for (const auto& a : adapters) {
    // An alias address ("eth0:1") routes through its base interface.
    const std::string base = a.name.substr(0, a.name.find(':'));
    for (const auto& g : gatewayInterfaces)
      if (g == a.name || g == base) return a.address;
  }
  // With no adapter on a gateway interface, the last adapter in getifaddrs order is chosen.
  return adapters.back().address;
}

std::string GetLocalIP() {
  std::vector<NetAdapter> adapters;
  ifaddrs* list = nullptr;
  // If getifaddrs fails, the list stays empty, and PickLocalIP returns "" for it.
  if (getifaddrs(&list) == 0) {
    for (const ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
      if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET) continue;
      // Only IPv4 interfaces that are up and are not loopback become candidates.
      if ((ifa->ifa_flags & IFF_LOOPBACK) != 0 || (ifa->ifa_flags & IFF_UP) == 0) continue;
      char text[INET_ADDRSTRLEN] = {};
      const auto* sin = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr);
      if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text) == nullptr) continue;
      adapters.push_back(NetAdapter{ifa->ifa_name != nullptr ? ifa->ifa_name : "", text});
    }
    freeifaddrs(list);
  }
  // A route file that cannot be read yields no text and so no gateways, and the fallback to the
  // last adapter applies.
  std::ifstream route("/proc/net/route");
  std::stringstream routeText;
  routeText << route.rdbuf();
  return PickLocalIP(adapters, DefaultRouteInterfaces(routeText.str()));
}

bool IsConnectedToInternet() {
  std::ifstream route("/proc/net/route");
  std::stringstream routeText;
  routeText << route.rdbuf();
  const std::vector<std::string> gateways = DefaultRouteInterfaces(routeText.str());
  bool connected = false;
  ifaddrs* list = nullptr;
  // A failed interface listing counts as not connected.
  if (getifaddrs(&list) != 0) return false;
  // Entries of any address family count here. Names must equal a route's interface exactly (alias
  // names get no base-name match as in PickLocalIP), and the loop stops at the first match.
  for (const ifaddrs* ifa = list; ifa != nullptr && !connected; ifa = ifa->ifa_next) {
    if (ifa->ifa_name == nullptr) continue;
    if ((ifa->ifa_flags & IFF_LOOPBACK) != 0 || (ifa->ifa_flags & IFF_UP) == 0) continue;
    for (const std::string& g : gateways)
      if (g == ifa->ifa_name) connected = true;
  }
  freeifaddrs(list);
  return connected;
}

}  // namespace lumora
