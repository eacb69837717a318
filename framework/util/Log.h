#pragma once
// The server's log: standard error, one whole line per write, whichever
// thread writes it, so an operator's tools never see two lines run together.
#include <string_view>

namespace lumora {

// Writes the text and a line break as one piece.
void LogLine(std::string_view line);

// A failure the server answered: "error: METHOD /route: message" (line
// breaks in the message become blanks, so it stays one line).
void LogFailure(std::string_view method, std::string_view route, std::string_view message);

}  // namespace lumora
