#include "framework/db/RowCursor.h"

#include <exception>

#include "framework/db/Session.h"
#include "framework/util/TemolabsVAR.h"

namespace lumora {

RowCursor::RowCursor(Session& session, MYSQL_RES* res)
    : session_(&session), res_(res), unwinding_(std::uncaught_exceptions()) {
  if (res_) {
    columns_ = mysql_num_fields(res_);
    fields_ = mysql_fetch_fields(res_);
  }
  session_->streaming_ = true;
}

RowCursor::RowCursor(RowCursor&& o) noexcept
    : session_(o.session_), res_(o.res_), unwinding_(o.unwinding_), ended_(o.ended_), columns_(o.columns_),
      fields_(o.fields_), row_(o.row_), lengths_(o.lengths_) {
  o.res_ = nullptr;
  o.session_ = nullptr;
}

RowCursor::~RowCursor() {
  if (!session_) return;  // moved from
  Session& s = *session_;
  if (res_ && !ended_ && std::uncaught_exceptions() > unwinding_) {
    // Left in the middle of its rows by an exception: nobody will read the
    // rest. Its statement is ended in the database first; then only the rows
    // already on their way are read and dropped, up to the end the kill
    // brings, and the session is as good as before. A session of no pool
    // has its socket shut down instead, so the connector's skip of the
    // remaining rows fails at once instead of reading them all.
    if (s.home_ && s.mysql_)
      s.home_->EndStatement(s);
    else
      s.shutDownSocket();
    mysql_free_result(res_);
    s.streaming_ = false;
    s.EndOfStatement();
    if (s.mysql_ && (!s.home_ || IsConnectionLost(mysql_errno(s.mysql_)))) s.abandon();
    return;
  }
  if (res_) mysql_free_result(res_);  // reads and drops what is left of the stream
  s.streaming_ = false;
  if (res_) s.EndOfStatement();
}

bool RowCursor::next() {
  if (!res_) return false;
  row_ = mysql_fetch_row(res_);
  if (!row_) {
    ended_ = true;  // by its last row or by an error: nothing is left to read
    session_->EndOfStatement();
    if (session_->mysql_ && mysql_errno(session_->mysql_) != 0) session_->fail();
    return false;
  }
  lengths_ = mysql_fetch_lengths(res_);
  return true;
}

int RowCursor::columnIndex(std::string_view name) const {
  for (unsigned i = 0; i < columns_; ++i) {
    if (IEquals(std::string_view(fields_[i].name, fields_[i].name_length), name))
      return static_cast<int>(i);
  }
  return -1;
}

std::string_view RowCursor::columnName(unsigned i) const {
  return std::string_view(fields_[i].name, fields_[i].name_length);
}

}  // namespace lumora
