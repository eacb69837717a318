/*
 * Runs statements for the framework rather than for a route: a statement runner that logs
 * failures, one-value reads, catalogue lookups and a keyed parameter store. Each statement gets an
 * empty comment line in front and reads its tables from a schema of ServerSettings (cDb2 for the
 * log and parameters, cDb4 for user levels). Catalogue text is expanded with the DB macro.
 * GetMyParameter reads first and stores the default only when no row came back.
 */
#include "framework/request/ParamStore.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "framework/db/Catalogue.h"
#include "framework/util/TemolabsVAR.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {
namespace {

// The operator's name would stand after the '#'; nobody is signed in on the
// server side, so the first line is an empty SQL comment.
std::string WithCommentLine(std::string_view sql) {
  // The statement follows on the line after the CRLF, unchanged: "SELECT 1" runs as "#\r\n SELECT
  // 1".
  std::string s = "#\r\n ";
  s.append(sql);
  return s;
}

// The statements name their tables in the profile's schema.
Macros InSchema(std::string_view schema) { return {{"DB", SchemaName(schema)}}; }

}  // namespace

// Each description ties a routine's name to the catalogue block it uses, so a block missing from
// the catalogue stops the start.
LUMORA_DESCRIPTION(OneValueQuery, ParameterValue, "GetMyParameter") { return {"MyQParameterValue"}; }
LUMORA_DESCRIPTION(CatalogueStatement, ParameterStore, "SetMyParameter") { return {"MyQParameterStore"}; }
LUMORA_DESCRIPTION(CatalogueStatement, LogFailedStatement, "MyExecuteSQL") { return {"MyQLogFailedStatement"}; }
LUMORA_DESCRIPTION(OneValueQuery, UserLevel, "UserAdmin") { return {"MyQUserLevel"}; }

std::string QuoteIdent(std::string_view name) {
  std::string s = "`";
  for (char c : name) {
    if (c == '`') s += '`';
    s += c;
  }
  s += '`';
  return s;
}

// "main_db" stays as it is; "2db" becomes "`2db`"; "a`b" becomes "`a``b`"; an empty name becomes
// "``".
std::string SchemaName(std::string_view name) {
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; };
  const bool plain = !name.empty() && !std::isdigit(static_cast<unsigned char>(name.front())) &&
                     std::all_of(name.begin(), name.end(), word);
  return plain ? std::string(name) : QuoteIdent(name);
}

bool MyExecuteSQL(Session& s, const ServerSettings& st, std::string_view cSQL) {
  return MyExecuteSQL(s, st, cSQL, {});
}

bool MyExecuteSQL(Session& s, const ServerSettings& st, std::string_view cSQL,
                  const Params& params) {
  std::string source(cSQL);
  try {
    // With no parameters the logged source is the raw text; the executed text keeps its named
    // marks, and params go along separately.
    if (!params.empty()) source = s.bind(cSQL, params);  // the log shows what really ran
    s.execute(WithCommentLine(cSQL), params);
    return true;
  } catch (const DbError& e) {
    // The log insert runs on the same session and is not caught here, so a failure of the insert
    // leaves by exception instead of returning false.
    s.execute(StatementText(LogFailedStatement(), InSchema(st.cDb2)),
              {{"cSource", source}, {"cVersion", AmbilVersi()}, {"cError", e.what()}});
    return false;
  }
}

std::string SelectRow(Session& s, std::string_view cSelect, const Params& params) {
  // A stored "" and a missing row both give "", so a caller cannot tell them apart.
  return s.selectValue(WithCommentLine(cSelect), params).value_or(std::string());
}

void CheckDescription(const OneValueQuery& q) {
  const std::size_t fields = Catalogue::Get().query(q.query).fields.size();
  // For example, a query declaring two fields throws "query X reads 2 values, not one".
  if (fields != 1)
    throw std::runtime_error("query " + q.query + " reads " + std::to_string(fields) + " values, not one");
}

std::string SelectRow(Session& s, const OneValueQuery& q, const Params& params, const Macros& macros) {
  return SelectRow(s, ExpandMacros(Catalogue::Get().query(q.query).sql, macros), params);
}

void CheckDescription(const CatalogueStatement& s) {
  // hasQuery is checked first so that query() is asked only for a name the catalogue holds; a
  // query block that is not a statement fails too.
  if (!Catalogue::Get().hasQuery(s.statement) || !Catalogue::Get().query(s.statement).statement)
    throw std::runtime_error("statement " + s.statement + " is not in the catalogue");
}

std::string StatementText(const CatalogueStatement& s, const Macros& macros) {
  return ExpandMacros(Catalogue::Get().query(s.statement).sql, macros);
}

bool UserAdmin(Session& s, const ServerSettings& st, std::string_view cNamaUser) {
  // No row gives "", so an unknown user is not an admin.
  return SelectRow(s, UserLevel(), {{"cUser", std::string(cNamaUser)}}, InSchema(st.cDb4)) == "1";
}

std::string GetMyParameter(Session& s, const ServerSettings& st, std::string_view cSetID,
                           std::string_view cDefault) {
  std::optional<std::string> stored;
  bool found = false;
  {
    // The cursor lives only in this block, so it is finished before the store statement runs on
    // the same session.
    RowCursor c = s.open(ExpandMacros(Catalogue::Get().query(ParameterValue().query).sql, InSchema(st.cDb2)),
                         {{"cSetID", std::string(cSetID)}});
    if (c.next()) {
      found = true;
      stored = c.text(0);
    }
  }
  if (found) return *stored;
  // The outcome is not looked at: a failed insert is in the log, and the
  // default still answers.
  MyExecuteSQL(s, st, StatementText(ParameterStore(), InSchema(st.cDb2)),
               {{"cSetID", std::string(cSetID)}, {"cValue", std::string(cDefault)}});
  return std::string(cDefault);
}

bool SetMyParameter(Session& s, const ServerSettings& st, std::string_view cSetID,
                    std::string_view cDefault) {
  // The outcome of the store statement is not looked at: this returns true even when the statement
  // failed and was logged.
  MyExecuteSQL(s, st, StatementText(ParameterStore(), InSchema(st.cDb2)),
               {{"cSetID", std::string(cSetID)}, {"cValue", std::string(cDefault)}});
  return true;
}

bool SetMySysID(Session& s, const ServerSettings& st, std::string_view, std::string_view cSetID,
                std::string_view cDefault) {
  return SetMyParameter(s, st, cSetID, cDefault);
}

}  // namespace lumora
