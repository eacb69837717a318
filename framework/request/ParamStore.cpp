#include "framework/request/ParamStore.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "framework/db/Catalogue.h"
#include "framework/util/TemolabsVAR.h"

namespace lumora {
namespace {

// The operator's name would stand after the '#'; nobody is signed in on the
// server side, so the first line is an empty SQL comment.
std::string WithCommentLine(std::string_view sql) {
  std::string s = "#\r\n ";
  s.append(sql);
  return s;
}

std::string Upsert(const ServerSettings& st) {
  return "INSERT INTO " + SchemaName(st.cDb2) +
         ".parameter SET `id`=:cSetID,  `value`=:cValue ON DUPLICATE KEY UPDATE  `value`=:cValue";
}

}  // namespace

std::string QuoteIdent(std::string_view name) {
  std::string s = "`";
  for (char c : name) {
    if (c == '`') s += '`';
    s += c;
  }
  s += '`';
  return s;
}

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
    if (!params.empty()) source = s.bind(cSQL, params);  // the log shows what really ran
    s.execute(WithCommentLine(cSQL), params);
    return true;
  } catch (const DbError& e) {
    const std::string db = SchemaName(st.cDb2);
    s.execute("INSERT INTO " + db + ".`temo_logbin` SET waktu=CONCAT(" + db + ".get_tgl(),' '," +
                  db + ".get_jam()), source_bin=:cSource, AppVer=:cVersion, error_msg=:cError",
              {{"cSource", source}, {"cVersion", AmbilVersi()}, {"cError", e.what()}});
    return false;
  }
}

std::string SelectRow(Session& s, std::string_view cSelect, const Params& params) {
  return s.selectValue(WithCommentLine(cSelect), params).value_or(std::string());
}

void CheckDescription(const OneValueQuery& q) {
  const std::size_t fields = Catalogue::Get().query(q.query).fields.size();
  if (fields != 1)
    throw std::runtime_error("query " + q.query + " reads " + std::to_string(fields) + " values, not one");
}

std::string SelectRow(Session& s, const OneValueQuery& q, const Params& params) {
  return SelectRow(s, Catalogue::Get().query(q.query).sql, params);
}

bool UserAdmin(Session& s, const ServerSettings& st, std::string_view cNamaUser) {
  return SelectRow(s, "select level as hasil from " + SchemaName(st.cDb4) + ".user where user=:cUser",
                   {{"cUser", std::string(cNamaUser)}}) == "1";
}

std::string GetMyParameter(Session& s, const ServerSettings& st, std::string_view cSetID,
                           std::string_view cDefault) {
  std::optional<std::string> stored;
  bool found = false;
  {
    RowCursor c = s.open("SELECT `value` FROM " + SchemaName(st.cDb2) + ".parameter WHERE id=:cSetID",
                         {{"cSetID", std::string(cSetID)}});
    if (c.next()) {
      found = true;
      stored = c.text(0);
    }
  }
  if (found) return *stored;
  // The outcome is not looked at: a failed insert is in the log, and the
  // default still answers.
  MyExecuteSQL(s, st, Upsert(st), {{"cSetID", std::string(cSetID)}, {"cValue", std::string(cDefault)}});
  return std::string(cDefault);
}

bool SetMyParameter(Session& s, const ServerSettings& st, std::string_view cSetID,
                    std::string_view cDefault) {
  MyExecuteSQL(s, st, Upsert(st), {{"cSetID", std::string(cSetID)}, {"cValue", std::string(cDefault)}});
  return true;
}

bool SetMySysID(Session& s, const ServerSettings& st, std::string_view, std::string_view cSetID,
                std::string_view cDefault) {
  return SetMyParameter(s, st, cSetID, cDefault);
}

}  // namespace lumora
