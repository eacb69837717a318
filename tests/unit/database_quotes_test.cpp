// A database message that quotes a value a request sent is found whatever
// form the database writes it in. The messages are MariaDB's own, as it
// wrote them for the values beside them.
#include <gtest/gtest.h>

#include <string>

#include "framework/request/DatabaseQuotes.h"

namespace lumora {
namespace {

// Each case pairs a database message with a value a request sent, and says whether QuotesPieceOf
// should find a piece of that value quoted in the message. The forms cover cut-off text, escapes,
// code points, "?" for characters the message cannot show, and hexadecimal pairs.
TEST(DatabaseQuotes, EveryFormTheDatabaseWritesAValueIn) {
  struct Case {
    const char* form;
    std::string message;
    // The bytes sent, written with escapes; the message shows them in the form the case names.
    std::string value;
    // True when the message holds a piece of this value right after a quotation mark.
    bool quoted;
  } cases[] = {
      {"printable as it is, cut off", "Incorrect string value: '\\xFF\\xFESECR...' for column `v`.`user`.`password` at row 1",
       "s3cr\xff\xfeSECRETTAIL", true},
      {"DEL as a code point", "Incorrect string value: '\\xFF\\007FWXYZ...' for column `v`.`user`.`password` at row 1",
       "\xff\x7fWXYZ1234", true},
      {"a control byte as \\xHH", "Incorrect string value: '\\xFF\\x01CDEF' for column `p`.`t`.`s` at row 1",
       "\xff\x01" "CDEF", true},
      {"a control character as a code point", "Duplicate entry 'AB\\0001CDEFGHIJ' for key 'u'", "AB\x01" "CDEFGHIJ", true},
      {"a C1 control as a code point", "Incorrect double value: 'AB\\0080CDEFGHIJ' for column `p`.`t`.`n` at row 1",
       "AB\xc2\x80" "CDEFGHIJ", true},
      {"a character beyond the message's set as ?", "Incorrect integer value: 'AB?CDEFGHIJ' for column `p`.`t`.`i` at row 1",
       "AB\xf0\x9f\x98\x80" "CDEFGHIJ", true},
      {"a byte that is no character as ?", "Duplicate entry 'x?yz' for key 'u'", "x\xffyz", true},
      {"a character beyond the first 65,536 as \\+HHHHHH", "Duplicate entry 'AB\\+01F600CD' for key 'u'",
       "AB\xf0\x9f\x98\x80" "CD", true},
      {"UTF-8 as it is", "Duplicate entry 'AB\xc3\xa9" "CDEFGHIJ' for key 'u'", "AB\xc3\xa9" "CDEFGHIJ", true},
      {"the bytes of a binary column", "Duplicate entry 'AB\\xC2\\x80CDEFGHIJ' for key 'b'", "AB\xc2\x80" "CDEFGHIJ", true},
      {"bare hexadecimal pairs", "Invalid utf8mb4 character string: 'FF7F57'", "\xff\x7fWXYZ", true},
      {"a quotation mark inside the value", "Duplicate entry 'ab'cdefgh' for key 'ix'", "ab'cdefgh", true},
      {"a backslash inside the value", "Incorrect string value: '\\xFF\\WXYZ...' for column `v`.`t`.`p` at row 1",
       "\xff\\WXYZ1234", true},
      {"the value written in double quotes", "Incorrect datetime value: \"k3y-\\x00\"", std::string("k3y-\0", 5), true},
      {"a short value, whole", "Duplicate entry 'ab' for key 'ix'", "ab", true},
      {"a short value, whole and cut off", "Duplicate entry 'ab...' for key 'ix'", "ab", true},
      {"one byte of the value, escaped", "Incorrect string value: '\\xFF' for column `v`.`user`.`password` at row 1",
       "WXYZ1234\xff", true},
      {"a short piece of the value names something else", "Duplicate entry '1' for key 'PRIMARY'", "pass123", false},
      {"a message quoting another column", "Data too long for column 'nama' at row 1", "kunci-rahasia", false},
      {"another value", "Incorrect datetime value: '2024-13-01' for column `v`.`t`.`d` at row 1", "rahasia99", false},
      {"a piece of the value not right after a quotation mark", "Unknown column 'x' in 'rahasia'", "ahasia", false},
      {"lower-case hexadecimal pairs are no form of it", "Incorrect value: 'ff7f57'", "\xff\x7fWXYZ", false},
  };
  // The false cases set the limits: a piece as short as "1" does not count, the piece must follow
  // a quotation mark, and lower-case hex pairs are not accepted.
  for (const auto& c : cases) EXPECT_EQ(QuotesPieceOf(c.message, c.value), c.quoted) << c.form;
}

}  // namespace
}  // namespace lumora
