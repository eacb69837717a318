#pragma once
// Whether a database message quotes a value a request sent. The database
// writes a value it quotes in more than one way, and often only a piece of
// it: from the first byte it refused, cut off with "...". Printable ASCII
// stays as it is; a byte it cannot read as a character becomes \xHH; a
// control character becomes \HHHH (DEL is \007F) or, on older servers,
// \+HHHHHH beyond the first 65,536; a character the message's character set
// cannot hold becomes "?"; and a few messages give the bytes as bare
// hexadecimal pairs ('FF7F57').
#include <string_view>

namespace lumora {

// True when, right after a quotation mark (' or ") of the message, four
// characters or more write a piece of the value in one of those ways, or
// the whole quoted text is the value. A quoted piece of under four
// characters that is only part of the value ("Duplicate entry '1'" for a
// value holding a 1) names something else.
bool QuotesPieceOf(std::string_view message, std::string_view value);

}  // namespace lumora
