#pragma once
// Small routines shared by the host and the request framework.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "framework/util/Failure.h"

namespace lumora {

// A blank character: code 32 or below (space, tab, line breaks, control
// characters). The system's one meaning of blank, for texts and dates alike.
inline bool IsBlankChar(char c) { return static_cast<unsigned char>(c) <= 32; }
// Blank: empty after removing leading and trailing characters of code 32 or below.
bool Empty(std::string_view s);
// Leading and trailing characters of code 32 or below removed: the one
// trim of the system, for request values, ini lines and description text.
std::string Trim(std::string_view s);
std::string_view TrimView(std::string_view s);
// ASCII letters in lower case, every other byte as it is (paths, names).
std::string Lower(std::string_view s);
// Equal but for the case of ASCII letters (column, table and macro names).
bool IEquals(std::string_view a, std::string_view b);
// Whether a list of names holds this one, IEquals to it.
bool IHolds(const std::vector<std::string>& names, std::string_view name);
// Bytes as upper-case hexadecimal digits, two a byte.
std::string ToHex(std::string_view bytes);
// The value of a hexadecimal digit (either case), -1 for any other character.
int HexDigit(char c);
// Length of the well-formed UTF-8 sequence at text[i] (no overlong forms, no
// surrogates, nothing past U+10FFFF) with its code point; 0 when there is none.
std::size_t Utf8Sequence(std::string_view text, std::size_t i, std::uint32_t& cp);
// Appends the UTF-8 form of a code point.
void AppendUtf8(std::string& out, std::uint32_t cp);
// 1-based position of the first occurrence of cCari in cText, 0 when absent.
int At(std::string_view cCari, std::string_view cText);
std::string LeftStr(std::string_view s, int nlen);
std::string StrZero(long long nNo, int nLen);

// An integer as the system reads one: an optional sign ("+" or "-") and
// decimal digits, nothing else, within [least, most]; nullopt for any other
// text ("", "12A", "+-1", " 1", "2.5", a number out of range).
std::optional<long long> ReadInteger(std::string_view text,
                                     long long least = std::numeric_limits<long long>::min(),
                                     long long most = std::numeric_limits<long long>::max());
// The error of a text that is no integer, in the words clients and operators
// know: "'12A' is not a valid integer value".
Whole<std::runtime_error> NotAnInteger(std::string_view text);
std::string Replicate(char c, int nlen);

// A calendar date-time without time zone, as the database stores it.
struct DateTime {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0;
  bool operator==(const DateTime&) const = default;
};
DateTime Now();  // local time of the machine
// '2024-08-31' and '2024-08-31 13:05:00', single quotes included.
std::string DateToStrSQL(const DateTime& d);
std::string DateTimeToStrSQL(const DateTime& d);

// The program's file version, four numbers joined by ".".
std::string AmbilVersi();
// Version text without its dots read as a decimal integer (1.0.0.12 -> 10012);
// nullopt when that is not a whole number.
std::optional<long long> VersionNumber(std::string_view version);

// Credential cipher for stored user names and passwords: AES-256-GCM with a
// random nonce, key from PBKDF2 over the cipher password (setting
// LUMORA_CIPHER_KEY). Output is upper-case hexadecimal; blank input passes
// through unchanged. DecryptPass throws std::runtime_error on text that does not
// decipher (wrong key, tampered, not hexadecimal).
std::string EncryptPass(std::string_view cPass);
std::string DecryptPass(std::string_view cPass);
// True while LUMORA_CIPHER_KEY is unset or empty and the built-in password is used.
bool CipherPasswordIsDefault();

// IPv4 address of the first network adapter that has a default gateway, else
// of the last adapter; "" without any adapter.
std::string GetLocalIP();

// Whether the machine can reach beyond itself: some interface is up, is not a
// loopback, and carries a default route.
bool IsConnectedToInternet();

// The two halves of GetLocalIP, apart from the machine so they can be checked.
struct NetAdapter {
  std::string name;     // interface name, as the routing table names it
  std::string address;  // dotted IPv4 address
};
// Interfaces that carry a default route (destination 00000000) in the text of
// /proc/net/route.
std::vector<std::string> DefaultRouteInterfaces(std::string_view procNetRoute);
// The address of the first adapter on a gateway interface, else of the last
// adapter; "" for no adapters.
std::string PickLocalIP(const std::vector<NetAdapter>& adapters,
                        const std::vector<std::string>& gatewayInterfaces);

}  // namespace lumora
