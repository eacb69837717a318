#pragma once
// Rows of an open query, read one at a time from the server.
//
// A cursor left normally reads and drops the rest of its stream, so its
// session can serve the next request. A cursor left because an exception is
// unwinding (the client went away, the answer found no room, the server
// stops) would read tens of MB of an unfiltered wide table for nobody, and
// the database would go on computing them: its statement is ended in the
// database first (see ConnectionPool: a kill from the pool's control
// session), and then only the rows already on their way are read and
// dropped, so the session serves the next request.
#include <mysql.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace lumora {

class Session;

class RowCursor {
 public:
  RowCursor(RowCursor&&) noexcept;
  RowCursor& operator=(RowCursor&&) = delete;
  ~RowCursor();

  // Advances to the next row; false at the end.
  bool next();
  // Column index of a name (without regard to case), or -1.
  int columnIndex(std::string_view name) const;
  unsigned columnCount() const { return columns_; }
  std::string_view columnName(unsigned i) const;
  // Value of a column of the current row; nullptr for NULL.
  const char* value(unsigned i) const { return row_[i]; }
  std::size_t length(unsigned i) const { return lengths_[i]; }
  bool isNull(unsigned i) const { return row_[i] == nullptr; }
  std::string text(unsigned i) const {
    return row_[i] ? std::string(row_[i], lengths_[i]) : std::string();
  }

 private:
  friend class Session;
  RowCursor(Session& session, MYSQL_RES* res);
  Session* session_;
  MYSQL_RES* res_;
  int unwinding_;       // exceptions in flight when the cursor was made
  bool ended_ = false;  // the stream has ended (its last row or an error read)
  unsigned columns_ = 0;
  MYSQL_FIELD* fields_ = nullptr;
  MYSQL_ROW row_ = nullptr;
  unsigned long* lengths_ = nullptr;
};

}  // namespace lumora
