// The test database is shared with every test program after the one that
// stops it (test::StoppedDatabase, a host that freezes): however that
// program ends, the database runs again within moments, or every later
// program would wait out its own timeout on a frozen server and one failure
// would show as a run out of time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <string>

#include "framework/db/Session.h"
#include "tests/support/TestSupport.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;

// The watcher continues the database the moment the program is gone; a few
// seconds leave room for a busy machine to run it and answer a login.
constexpr auto kAnswersWithin = 3s;

int DatabasePid(bool second = false) {
  std::ifstream in(test::QueryValue("SELECT @@pid_file", "", second).value_or(""));
  int pid = 0;
  in >> pid;
  return pid;
}

// The state /proc gives the process ('T': stopped by a signal).
char StateOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t nameEnd = stat.rfind(')');
  return nameEnd == std::string::npos || nameEnd + 2 >= stat.size() ? '?' : stat[nameEnd + 2];
}

// Starts a program that runs on a while after this one ends (a little longer
// than the database has to answer in), then ends on its own. It is given
// none of this program's pipes (its output, the death test's channel to the
// test that waits for it), whose end the waiting side would wait for; what
// else this program holds it inherits, as any program it runs does.
bool StartAProgramThatOutlivesThis() {
  posix_spawn_file_actions_t files;
  if (::posix_spawn_file_actions_init(&files) != 0) return false;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
    ::posix_spawn_file_actions_addopen(&files, fd, "/dev/null", O_RDWR, 0);
  for (int fd = STDERR_FILENO + 1; fd < 1024; ++fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) ::posix_spawn_file_actions_addclose(&files, fd);
  }
  char sleep[] = "sleep", seconds[] = "5";
  char* argv[] = {sleep, seconds, nullptr};
  pid_t program = 0;
  const bool started = ::posix_spawnp(&program, "sleep", &files, nullptr, argv, environ) == 0;
  ::posix_spawn_file_actions_destroy(&files);
  return started;
}

// Each way a test program ends without its destructors: the database is
// stopped in a child test program (a death test), which then ends so; the
// database must answer a moment later. So it must when a program the test
// started runs on after it (a server it restarted through the scripts):
// nothing the test runs holds the lifeline.
TEST(StoppedDatabase, RunsAgainAtOnceHoweverTheProgramThatStoppedItEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child is a fresh run of this program
  const int pid = DatabasePid();
  ASSERT_GT(pid, 0);
  struct Case {
    const char* how;
    int signal;
    bool wholeGroup;      // sent to the program's whole process group
    bool leavesAProgram;  // a program it started runs on after it
  } cases[] = {
      {"killed (kill -9, CTest's timeout)", SIGKILL, false, false},
      {"crashed (abort)", SIGABRT, false, false},
      {"Ctrl+C, which the terminal sends the whole process group", SIGINT, true, false},
      {"killed while a program it started runs on", SIGKILL, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    EXPECT_EXIT(
        {
          if (c.wholeGroup) ::setpgid(0, 0);  // a group of its own, as a run's at the terminal
          Session admin([] { return test::DbConfig::FromEnv().Settings(""); });
          test::StoppedDatabase stopped(admin);
          // A stop takes effect a moment after it is sent.
          if (!test::WaitFor([&] { return StateOf(pid) == 'T'; }, 2s)) std::_Exit(1);  // this case shows nothing
          if (c.leavesAProgram && !StartAProgramThatOutlivesThis()) std::_Exit(1);
          ::kill(c.wholeGroup ? 0 : ::getpid(), c.signal);
          for (;;) ::pause();
        },
        ::testing::KilledBySignal(c.signal), "");
    auto answer = std::async(std::launch::async, [] { return test::QueryValue("SELECT 1", ""); });
    const bool answered = answer.wait_for(kAnswersWithin) == std::future_status::ready;
    EXPECT_TRUE(answered) << "the database was left in state " << StateOf(pid);
    if (!answered) ::kill(pid, SIGCONT);  // the run goes on, whatever this test finds
    EXPECT_EQ(answer.get(), std::optional<std::string>("1"));
  }
}

// A server left stopped all the same (its watcher ended too, a host that
// froze) is stopped by the scripts as promptly as a running one, as a test's
// restart and the run's end stop it: they continue it first, or it would
// answer nothing, not even the shutdown, and be killed only once the stop's
// own timeout (a minute) is over.
TEST(StoppedDatabase, TheScriptsRestartAServerLeftStoppedPromptly) {
  constexpr auto kRestartedWithin = 30s;  // a restart takes seconds; half the stop's timeout leaves room
  const test::DbConfig db = test::DbConfig::FromEnv();
  const int pid = DatabasePid(/*second=*/true);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  if (!test::WaitFor([&] { return StateOf(pid) == 'T'; }, 2s)) {
    ::kill(pid, SIGCONT);
    FAIL() << "the server did not stop: this test shows nothing";
  }
  const char* name = std::getenv("LUMORA_TEST_DB2_NAME");
  const std::string restart = db.scriptsDir + "/mariadb.sh restart " + (name ? name : "second") + " " +
                              std::to_string(db.port2) + " >/dev/null 2>&1";
  auto restarted = std::async(std::launch::async, [&] { return std::system(restart.c_str()); });
  const bool promptly = restarted.wait_for(kRestartedWithin) == std::future_status::ready;
  if (!promptly) ::kill(pid, SIGCONT);  // the run goes on: its stop ends once the server runs
  EXPECT_TRUE(promptly) << "the server left stopped was still not restarted " << kRestartedWithin.count()
                        << " s later";
  EXPECT_EQ(restarted.get(), 0) << restart;
  EXPECT_EQ(test::QueryValue("SELECT 1", "", /*second=*/true), std::optional<std::string>("1"));
}

}  // namespace
}  // namespace lumora
