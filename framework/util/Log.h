#pragma once
// The server's log: standard error, one whole line per write, whichever
// thread writes it, so an operator's tools never see two lines run together.
// Much of what is logged comes from clients (paths, methods, values quoted
// in database messages), so every line is written escaped: each line in the
// log is one line the server wrote, and no byte in it drives a terminal.
#include <cstddef>
#include <string>
#include <string_view>

namespace lumora {

// How Escaped writes a backslash. In the log it is doubled, so that an
// escape and the same characters sent as plain text read apart. On the
// operator's screen it is kept: an update file listed as sub\file.zip reads
// as the operator knows it, and nothing there interprets escapes.
enum class Backslash { Doubled, Kept };

// The text with every character that does not show as itself (a control
// character, DEL, a line or paragraph separator, a format character such as
// a zero-width space, a direction override or a tag, another character drawn
// as nothing, a noncharacter) and every byte that is no UTF-8 written as an
// escape (\n, \r, \t, \x1b, \u200b, \U000e0041...) and the backslash doubled
// (or kept); other UTF-8 text, whatever its script, stays as it is.
std::string Escaped(std::string_view text, Backslash backslash = Backslash::Doubled);

// Whether the text holds anything Escaped writes as an escape: text that
// could break a line, drive a terminal, turn the writing direction or read
// as other text.
bool HoldsInvisibleCharacter(std::string_view text);

// Writes the text, escaped, and a line break as one piece.
void LogLine(std::string_view line);

// A failure the server answered: "error: METHOD /route: message", each
// piece cut (see CutForLog): the method and the route at kLoggedRequestText
// bytes, the message at kLoggedMessage.
void LogFailure(std::string_view method, std::string_view route, std::string_view message);

// Text a client sent, as a log line carries it: at most `bound` bytes of it
// (never half a character) and, when it is longer, "..." and its whole
// length ("/xxxx... (61440 bytes)"). A line about a request with a path of
// 60 KB costs the log a few hundred bytes, and the operator still sees what
// it began with and how long it was.
std::string CutForLog(std::string_view text, std::size_t bound);
inline constexpr std::size_t kLoggedRequestText = 200;
inline constexpr std::size_t kLoggedMessage = 1000;

}  // namespace lumora
