// Which failed connects are made again: only one that something took in and
// ended before the database accepted its login (a proxy whose server went
// down meanwhile), where nothing ran and the next may well get through. A
// refusal by the database itself, or a connection nobody took, would fail
// the same way again: made again, each would hold its request for the whole
// wait instead of failing at once (a wrong password, every request).
#include <gtest/gtest.h>

#include "framework/db/Connect.h"

namespace lumora {
namespace {

TEST(EndedBeforeLogin, OnlyALoginEndedUnheardIsMadeAgain) {
  const struct {
    unsigned code;
    const char* what;
    bool madeAgain;
  } cases[] = {
      {1040, "too many connections", false},
      {1045, "access denied (a wrong password)", false},
      {1049, "unknown database", false},
      {1203, "the account's connections all taken", false},
      {1226, "another limit of the account's", false},
      {2002, "no server on the socket", false},
      {2003, "no server on the port", false},
      {2005, "unknown host", false},
      {2006, "server gone away during the handshake", true},
      {2012, "error in the handshake", true},
      {2013, "lost at 'reading initial communication packet'", true},
  };
  for (const auto& c : cases) EXPECT_EQ(EndedBeforeLogin(c.code), c.madeAgain) << c.code << " " << c.what;
}

}  // namespace
}  // namespace lumora
