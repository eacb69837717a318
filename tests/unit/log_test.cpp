// The log: whole lines from any number of threads, a line for every failure
// the listener answers, and no line a client can forge.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/http/HttpServer.h"
#include "framework/util/Log.h"
#include "tests/support/CapturedStderr.h"
#include "tests/unit/HttpTestSupport.h"

namespace lumora {
namespace {

namespace asio = boost::asio;

using test::CapturedStderr;

TEST(Log, LinesFromManyThreadsStayWhole) {
  constexpr int kThreads = 8, kLines = 400;
  std::vector<std::string> lines;
  {
    CapturedStderr err;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([t] {
        for (int i = 0; i < kLines; ++i)
          LogFailure("GET", "/nasabah", "thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                                           std::string(500, static_cast<char>('a' + t)));
      });
    for (auto& th : threads) th.join();
    LogFailure("PUT", "/x", "a message\nover\r\ntwo lines");
    lines = err.Lines();
  }
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines + 1));
  std::set<std::string> seen;
  for (std::size_t n = 0; n + 1 < lines.size(); ++n) {
    const std::string& l = lines[n];
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(l.c_str(), "error: GET /nasabah: thread %d line %d", &t, &i), 2) << l.substr(0, 80);
    EXPECT_EQ(l, "error: GET /nasabah: thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                     std::string(500, static_cast<char>('a' + t)));
    seen.insert(l);
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
  EXPECT_EQ(lines.back(), "error: PUT /x: a message\\nover\\r\\ntwo lines");  // still one line
}

using test::RoundTrip;

// Every failure the listener answers leaves one line naming method, route and
// message, so an outage shows in the log alone, and a hostile path or body
// never makes it two or drives the terminal.
TEST(Log, EveryFailureTheListenerAnswersIsLogged) {
  HttpServer server([](const WebRequest& rq, WebResponse& r) {
    if (rq.path == "/boom") throw std::runtime_error("the database is down");
    // A database message quoting a value of the request, as a refused value gives.
    if (rq.path == "/quote") throw std::runtime_error("Incorrect DATE value: '" + rq.body + "'");
    r.setContent("x");
  });
  server.Listen(0, "127.0.0.1");
  HttpServer full([](const WebRequest&, WebResponse& r) { r.setContent("x"); }, 0);
  full.SetQueueWait(std::chrono::milliseconds(0));  // no slot will ever come free
  full.Listen(0, "127.0.0.1");
  struct Case {
    unsigned short port;
    std::string request;
    const char* status;
    std::string line;
  } cases[] = {
      {server.port(), "PUT /boom HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", "500",
       "error: PUT /boom: the database is down"},
      {server.port(), "POST /big HTTP/1.1\r\nHost: h\r\nContent-Length: 99999999\r\n\r\n", "413",
       "error: POST /big: request body larger than the limit"},
      {full.port(), "GET /nasabah HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", "503",
       "error: GET /nasabah: too many requests in progress"},
      // Hostile paths and bodies: each still leaves one line, escaped.
      {server.port(),
       "POST /x%0aerror:%20GET%20/loginuser:%20admin%20signed%20in%1b%5b2J HTTP/1.1\r\nHost: h\r\n"
       "Content-Length: 40000000\r\n\r\nx",
       "413", R"(error: POST /x\nerror: GET /loginuser: admin signed in\x1b[2J: request body larger than the limit)"},
      {full.port(), "GET /a%0d%0aerror:%20forged%ff HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", "503",
       R"(error: GET /a\r\nerror: forged\xff: too many requests in progress)"},
      {server.port(),
       "PUT /quote HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Length: 23\r\n\r\n\x1b[31m\nerror: forged\x1b[0m",
       "500", R"(error: PUT /quote: Incorrect DATE value: '\x1b[31m\nerror: forged\x1b[0m')"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    std::string answer;
    {
      CapturedStderr err;
      answer = RoundTrip(c.port, c.request);
      lines = err.Lines();
    }
    EXPECT_EQ(answer.substr(9, 3), c.status) << answer;
    EXPECT_EQ(lines, std::vector<std::string>{c.line});
  }
  server.Stop();
  full.Stop();
}

// Whatever a client sends reaches the log escaped: a path, or a message
// quoting a value, never starts a line of its own or drives the terminal.
TEST(Log, TextFromClientsIsEscaped) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    const char* logged;
  } cases[] = {
      {"a\nb\r\nc\td", R"(a\nb\r\nc\td)"},
      {"\x1b[2J\x1b]0;title\x07", R"(\x1b[2J\x1b]0;title\x07)"},
      {"nul\0x del\x7f"s, R"(nul\x00x del\x7f)"},
      {"back\\slash", R"(back\\slash)"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},  // UTF-8 stays
      {"bad \xff\xfe end \xc3", R"(bad \xff\xfe end \xc3)"},
      {"overlong \xc0\xaf surrogate \xed\xa0\x80", R"(overlong \xc0\xaf surrogate \xed\xa0\x80)"},
      {"c1 \xc2\x85 \xc2\x9b ls \xe2\x80\xa8 rlo \xe2\x80\xae", R"(c1 \u0085 \u009b ls \u2028 rlo \u202e)"},
      // Characters drawn as nothing, which would make one text read as another.
      {"set\u200bup wj\u2060 bom\ufeff shy\u00ad zwj\u200d lrm\u200e",
       R"(set\u200bup wj\u2060 bom\ufeff shy\u00ad zwj\u200d lrm\u200e)"},
      {"arabic\u0600 alm\u061c mvs\u180e anno\ufff9 hiero\U00013439 beam\U0001D173",
       R"(arabic\u0600 alm\u061c mvs\u180e anno\ufff9 hiero\U00013439 beam\U0001d173)"},
      {"cgj\u034f filler\u3164 vs\ufe0f mvs\u180b inherent\u17b4 reserved\u2065\ufff0",
       R"(cgj\u034f filler\u3164 vs\ufe0f mvs\u180b inherent\u17b4 reserved\u2065\ufff0)"},
      // Above U+FFFF the escape has eight digits, so hex digits after it stay text.
      {"tag\U000E0041" "0041 lang\U000E0001 vs17\U000E0100 end\U000E0FFF",
       R"(tag\U000e00410041 lang\U000e0001 vs17\U000e0100 end\U000e0fff)"},
      {"nonchar \xef\xb7\x90 \xef\xbf\xbe \xf0\x9f\xbf\xbf \xf4\x8f\xbf\xbf",
       R"(nonchar \ufdd0 \ufffe \U0001ffff \U0010ffff)"},
      // Their neighbours, and text of other scripts, show as they are.
      {"\u00ac\u00ae \u200a\u2010 \u2027\u202f \u205f\u2070 \ufe10 \ufffc\ufffd \U000E1000 \U0001F600",
       "\u00ac\u00ae \u200a\u2010 \u2027\u202f \u205f\u2070 \ufe10 \ufffc\ufffd \U000E1000 \U0001F600"},
      {"\u0441\u0447\u0451\u0442 \u0645\u0631\u062d\u0628\u0627 \u0928\u092e\u0938\u094d\u0924\u0947 \u4e2d\u6587",
       "\u0441\u0447\u0451\u0442 \u0645\u0631\u062d\u0628\u0627 \u0928\u092e\u0938\u094d\u0924\u0947 \u4e2d\u6587"},
  };
  for (const auto& c : cases) EXPECT_EQ(Escaped(c.text), c.logged) << c.logged;
}

// On the operator's screen the same characters are escaped, but a backslash
// stays one ("sub\file.zip"); text holding nothing to escape is told apart.
TEST(Log, ScreenTextKeepsBackslashesAndInvisibleCharactersAreFound) {
  struct Case {
    std::string text;
    const char* shown;
    bool invisible;
  } cases[] = {
      {"sub\\file.zip", R"(sub\file.zip)", false},
      {"caf\xc3\xa9.zip", "caf\xc3\xa9.zip", false},
      {"x\x1b[2J.zip", R"(x\x1b[2J.zip)", true},
      {"cod\xe2\x80\xae.zip", R"(cod\u202e.zip)", true},
      {"a\tb", R"(a\tb)", true},
      {"\xff.zip", R"(\xff.zip)", true},
      {"set\u200bup.zip", R"(set\u200bup.zip)", true},
      {"setup.zip\U000E0041", R"(setup.zip\U000e0041)", true},
      {"sub\u00ad\\file.zip", R"(sub\u00ad\file.zip)", true},
      {"\u0441\u0435tup.zip", "\u0441\u0435tup.zip", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Escaped(c.text, Backslash::Kept), c.shown) << c.shown;
    EXPECT_EQ(HoldsInvisibleCharacter(c.text), c.invisible) << c.shown;
  }
}

// Every range of characters drawn as nothing is escaped to both its ends,
// and the characters just outside it show as themselves, unless they are
// escaped for a rule of their own (a control, a noncharacter): each row is
// the character before a range, its first, its last (when it is another)
// and the one after it.
TEST(Log, EveryRangeOfInvisibleCharactersIsEscapedToItsEnds) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    const char* logged;
  } cases[] = {
      {"\0|\x1f| "s, "\\x00|\\x1f| "},  // C0 controls
      {"~|\x7f|\u0080", "~|\\x7f|\\u0080"},  // DEL (U+0080 escaped)
      {"\x7f|\u0080|\u009f|\u00a0", "\\x7f|\\u0080|\\u009f|\u00a0"},  // C1 controls (U+007F escaped)
      {"\u00ac|\u00ad|\u00ae", "\u00ac|\\u00ad|\u00ae"},  // soft hyphen
      {"\u034e|\u034f|\u0350", "\u034e|\\u034f|\u0350"},  // combining grapheme joiner
      {"\u05ff|\u0600|\u0605|\u0606", "\u05ff|\\u0600|\\u0605|\u0606"},  // Arabic number signs
      {"\u061b|\u061c|\u061d", "\u061b|\\u061c|\u061d"},  // Arabic letter mark
      {"\u06dc|\u06dd|\u06de", "\u06dc|\\u06dd|\u06de"},  // Arabic end of ayah
      {"\u070e|\u070f|\u0710", "\u070e|\\u070f|\u0710"},  // Syriac abbreviation mark
      {"\u088f|\u0890|\u0891|\u0892", "\u088f|\\u0890|\\u0891|\u0892"},  // Arabic pound and piastre marks above
      {"\u08e1|\u08e2|\u08e3", "\u08e1|\\u08e2|\u08e3"},  // Arabic disputed end of ayah
      {"\u115e|\u115f|\u1160|\u1161", "\u115e|\\u115f|\\u1160|\u1161"},  // Hangul choseong and jungseong fillers
      {"\u17b3|\u17b4|\u17b5|\u17b6", "\u17b3|\\u17b4|\\u17b5|\u17b6"},  // Khmer inherent vowels
      {"\u180a|\u180b|\u180f|\u1810", "\u180a|\\u180b|\\u180f|\u1810"},  // Mongolian variation selectors and vowel separator
      {"\u200a|\u200b|\u200f|\u2010", "\u200a|\\u200b|\\u200f|\u2010"},  // zero-width space and joiners, direction marks
      {"\u2027|\u2028|\u202e|\u202f", "\u2027|\\u2028|\\u202e|\u202f"},  // line and paragraph separators, embeddings, overrides
      {"\u205f|\u2060|\u206f|\u2070", "\u205f|\\u2060|\\u206f|\u2070"},  // word joiner to deprecated formats
      {"\u3163|\u3164|\u3165", "\u3163|\\u3164|\u3165"},  // Hangul filler
      {"\ufdcf|\ufdd0|\ufdef|\ufdf0", "\ufdcf|\\ufdd0|\\ufdef|\ufdf0"},  // noncharacters
      {"\ufdff|\ufe00|\ufe0f|\ufe10", "\ufdff|\\ufe00|\\ufe0f|\ufe10"},  // variation selectors
      {"\ufefe|\ufeff|\uff00", "\ufefe|\\ufeff|\uff00"},  // byte-order mark
      {"\uff9f|\uffa0|\uffa1", "\uff9f|\\uffa0|\uffa1"},  // halfwidth Hangul filler
      {"\uffef|\ufff0|\ufffb|\ufffc", "\uffef|\\ufff0|\\ufffb|\ufffc"},  // reserved ignorables, interlinear annotation
      {"\U000110bc|\U000110bd|\U000110be", "\U000110bc|\\U000110bd|\U000110be"},  // Kaithi number sign
      {"\U000110cc|\U000110cd|\U000110ce", "\U000110cc|\\U000110cd|\U000110ce"},  // Kaithi number sign above
      {"\U0001342f|\U00013430|\U0001343f|\U00013440", "\U0001342f|\\U00013430|\\U0001343f|\U00013440"},  // Egyptian hieroglyph format controls
      {"\U0001bc9f|\U0001bca0|\U0001bca3|\U0001bca4", "\U0001bc9f|\\U0001bca0|\\U0001bca3|\U0001bca4"},  // shorthand format controls
      {"\U0001d172|\U0001d173|\U0001d17a|\U0001d17b", "\U0001d172|\\U0001d173|\\U0001d17a|\U0001d17b"},  // musical symbol beams, ties, slurs
      {"\U000dffff|\U000e0000|\U000e0fff|\U000e1000", "\\U000dffff|\\U000e0000|\\U000e0fff|\U000e1000"},  // tags, variation selectors supplement (U+DFFFF escaped)
      {"\ufffd|\ufffe|\uffff|\U00010000", "\ufffd|\\ufffe|\\uffff|\U00010000"},  // noncharacters ending plane 0
      {"\U0001fffd|\U0001fffe|\U0001ffff|\U00020000", "\U0001fffd|\\U0001fffe|\\U0001ffff|\U00020000"},  // noncharacters ending plane 1
      {"\U000dfffd|\U000dfffe|\U000dffff|\U000e0000", "\U000dfffd|\\U000dfffe|\\U000dffff|\\U000e0000"},  // noncharacters ending plane 13 (U+E0000 escaped)
      {"\U0010fffd|\U0010fffe|\U0010ffff", "\U0010fffd|\\U0010fffe|\\U0010ffff"},  // noncharacters ending plane 16
  };
  for (const auto& c : cases) EXPECT_EQ(Escaped(c.text), c.logged) << c.logged;
}

// Text a client sent is cut before it reaches a line: at most the bound, never
// in the middle of a character, and its whole length said.
TEST(Log, LongTextIsCutWithItsLengthSaid) {
  struct Case {
    std::string text;
    std::size_t bound;
    std::string logged;
  } cases[] = {
      {"/nasabah", 10, "/nasabah"},
      {std::string(10, 'a'), 10, std::string(10, 'a')},
      {std::string(11, 'a'), 10, std::string(10, 'a') + "... (11 bytes)"},
      {std::string(9, 'a') + "\xc3\xa9", 10, std::string(9, 'a') + "... (11 bytes)"},      // é not halved
      {std::string(8, 'a') + "\xf0\x9f\x98\x80", 10, std::string(8, 'a') + "... (12 bytes)"},  // nor an emoji
      {std::string(20, '\xff'), 10, std::string(10, '\xff') + "... (20 bytes)"},  // bytes that are no UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(CutForLog(c.text, c.bound), c.logged) << c.logged;

  // A failure line cuts the method and the route it names, and its message.
  std::vector<std::string> lines;
  {
    CapturedStderr err;
    LogFailure(std::string(300, 'M'), "/" + std::string(60 * 1024, '\xff'), std::string(5000, 'm'));
    lines = err.Lines();
  }
  std::string route = "/";
  for (int i = 0; i < 199; ++i) route += "\\xff";
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "error: " + std::string(200, 'M') + "... (300 bytes) " + route + "... (61441 bytes): " +
                          std::string(1000, 'm') + "... (5000 bytes)");
}

}  // namespace
}  // namespace lumora
