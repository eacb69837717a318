#pragma once
// Statements run outside the handlers' own queries: the logged statement
// runner, one-value reads and the parameter store (table `parameter`).
#include <string>
#include <string_view>

#include "framework/db/ConnectionPool.h"
#include "framework/request/WebContext.h"

namespace lumora {

// `name` as a quoted identifier (backquotes doubled inside).
std::string QuoteIdent(std::string_view name);
// A schema name as a statement prefix: as it is when it is a plain name
// (the main schema), quoted otherwise, so an odd profile name cannot change the
// statement.
std::string SchemaName(std::string_view name);

// Runs the statement; on failure records it in temo_logbin (time from the
// database's get_tgl()/get_jam(), the statement, the program version, the
// error) and returns false. A failure of the log insert itself is thrown.
bool MyExecuteSQL(Session& s, const ServerSettings& st, std::string_view cSQL);
// The same for a statement with bound parameters; the log records it as bound.
bool MyExecuteSQL(Session& s, const ServerSettings& st, std::string_view cSQL, const Params& params);

// First column of the first row as text; "" without a row or for NULL.
std::string SelectRow(Session& s, std::string_view cSelect, const Params& params = {});

// A one-value read of the catalogue (a count, a flag, the database's clock)
// that a handler or the framework makes besides a route's own query. Its
// user names it in a description, so a query missing from the catalogue
// stops the start.
struct OneValueQuery {
  std::string query;
};
// Throws when the catalogue has no such query or it declares more than its one value.
void CheckDescription(const OneValueQuery& q);
// The query's first column of its first row, as SelectRow reads it.
std::string SelectRow(Session& s, const OneValueQuery& q, const Params& params = {}, const Macros& macros = {});

// A statement of the catalogue that returns no rows (an INSERT, an UPDATE, a
// DELETE), named in a description as a one-value read is.
struct CatalogueStatement {
  std::string statement;
};
// Throws when the catalogue has no such statement block.
void CheckDescription(const CatalogueStatement& s);
// Its text with the macros in place, as it runs.
std::string StatementText(const CatalogueStatement& s, const Macros& macros = {});

// The user's level is "1".
bool UserAdmin(Session& s, const ServerSettings& st, std::string_view cNamaUser);

// The stored value of the id; a missing id is stored with the default, which is returned.
std::string GetMyParameter(Session& s, const ServerSettings& st, std::string_view cSetID,
                           std::string_view cDefault);
bool SetMyParameter(Session& s, const ServerSettings& st, std::string_view cSetID,
                    std::string_view cDefault);
bool SetMySysID(Session& s, const ServerSettings& st, std::string_view cGroup,
                std::string_view cSetID, std::string_view cDefault);

}  // namespace lumora
