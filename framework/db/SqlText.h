#pragma once
// Statement texts as the data module holds them, before a session binds
// them: macros (&WHERE) and colon parameters (:cNasabahID). Macros are
// code-owned clause texts; parameters are outside values, and those only
// ever reach the server escaped by the connector for the session's character
// set, inside single quotes (see Session::bind). A text that holds several
// statements ("SELECT 1 INTO @pv_flag;" then an INSERT) runs as consecutive
// statements on the same session; multi-statement mode stays off.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora {

// A named value bound to a colon parameter; nullopt binds SQL NULL.
struct Param {
  std::string name;
  std::optional<std::string> value;
};
using Params = std::vector<Param>;

struct Macro {
  std::string name;
  std::string text;
};
using Macros = std::vector<Macro>;

// Replaces &NAME by the macro's text (names compare without regard to case;
// an & not followed by a known macro name stays as it is).
std::string ExpandMacros(std::string_view sql, const Macros& macros);

// Splits a statement text at the semicolons that end its statements (outside
// quotes, backquotes and comments); empty statements are dropped.
std::vector<std::string> SplitStatements(std::string_view sql);

// Whether a statement only reads (SELECT, SHOW, SET of session state,
// START TRANSACTION...): after a lost session it cannot have changed data, so it
// may run again on a fresh one.
bool IsReadOnlyStatement(std::string_view statement);

// Whether a statement changes rows (INSERT, UPDATE, DELETE, REPLACE): such a
// statement runs in a transaction the session commits (see Session::execute).
bool ChangesRows(std::string_view statement);

// The user variable names (without "@") a statement text names, in order,
// each once; "@@" system variables and quoted text are not among them.
std::vector<std::string> UserVariablesOf(std::string_view sql);

}  // namespace lumora
