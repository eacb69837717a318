// The room for answers not yet written, driven as the handlers drive it: rows
// appended to a request's result array, first piece included, and answers
// written out of memory and their temporary files.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/http/AnswerOut.h"
#include "framework/request/WebContext.h"
#include "tests/unit/FileSizeLimit.h"

namespace lumora {
namespace {

using Clock = std::chrono::steady_clock;

// Room one piece of a result array takes (see ResultArray).
constexpr std::size_t kPiece = 75 * 1024;

// A row of about a KiB whose text says which answer and row it is.
std::string Row(char answer, std::size_t i) {
  std::string row = "{\"a\":\"";
  row += answer;
  row += "\",\"i\":" + std::to_string(i) + ",\"pad\":\"";
  row.append(1000, answer);
  row += "\"}";
  return row;
}

// The elements' text of rows 0..n-1, as the array holds them.
std::string Rows(char answer, std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) text += ',';
    text += Row(answer, i);
  }
  return text;
}

// An answer being built the handlers' way: a response holding its share of
// the budget, and its result array.
struct Building {
  explicit Building(AnswerBudget& budget) : array(&response) { response.share = AnswerShare(&budget); }
  void Append(char answer, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) array.append(Row(answer, i));
  }
  std::string Text() {
    array.MoveInto(response);
    return response.contentText();
  }
  WebResponse response;
  ResultArray array;
};

// While memory or disk has room, answers built side by side never wait for
// each other and none is refused (the budget refuses at once here, having no
// wait for room): what does not fit in memory goes to disk, and every byte
// comes back in order. Memory held stays within its budget.
TEST(AnswerBudget, AnswersGoOnToDiskRatherThanWaitForEachOther) {
  AnswerBudget budget(4 * kPiece, std::size_t(64) << 20);
  budget.SetWaitForRoom(std::chrono::milliseconds(0));
  Building a(budget), b(budget), c(budget);
  constexpr std::size_t kRows = 1500;  // about 1.5 MiB each, five times the memory
  for (std::size_t from = 0; from < kRows; from += 100) {
    a.Append('a', from, from + 100);
    b.Append('b', from, from + 100);
    c.Append('c', from, from + 100);
    EXPECT_LE(budget.memoryHeld(), 4 * kPiece);
  }
  EXPECT_EQ(a.Text(), Rows('a', kRows));
  EXPECT_EQ(b.Text(), Rows('b', kRows));
  EXPECT_EQ(c.Text(), Rows('c', kRows));
  EXPECT_GT(budget.diskHeld(), std::size_t(3) << 20);
  for (auto* done : {&a, &b, &c}) done->response.share.Release();
  EXPECT_EQ(budget.memoryHeld(), 0u);
  EXPECT_EQ(budget.diskHeld(), 0u);
}

// When memory and disk are both full, the oldest answer being built is never
// refused while a younger one holds room: the younger gives way (refused, as
// by an answer of 503) and the oldest goes on at once, long before its wait
// for room is up.
TEST(AnswerBudget, TheOldestAnswerTakesRoomFromTheYoungest) {
  AnswerBudget budget(6 * kPiece, 6 * kPiece);
  constexpr auto kWait = std::chrono::seconds(60);
  budget.SetWaitForRoom(kWait);
  Building oldest(budget), younger(budget);
  oldest.Append('a', 0, 1);  // begun first, one piece
  younger.Append('b', 0, 1);
  // The younger builds more than there is room for: it fills memory and
  // disk, then waits for room.
  std::atomic<bool> gaveWay{false};
  auto building = std::async(std::launch::async, [&] {
    try {
      younger.Append('b', 1, 5000);
    } catch (const AnswerMemoryFull&) {
      gaveWay = true;
      younger.response.share.Release();  // as the refused answer goes
    }
  });
  // Both full (less than a piece and a row free) before the oldest asks for more.
  const auto full = [&](std::size_t held) { return held + kPiece + 2048 > 6 * kPiece; };
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline && !(full(budget.memoryHeld()) && full(budget.diskHeld())))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(full(budget.memoryHeld()) && full(budget.diskHeld()));

  const auto start = Clock::now();
  EXPECT_NO_THROW(oldest.Append('a', 1, 400));  // about 400 KiB: more than is free
  EXPECT_LT(Clock::now() - start, kWait / 2);
  EXPECT_TRUE(gaveWay);  // it went on on the room the younger one gave back
  EXPECT_EQ(oldest.Text(), Rows('a', 400));
  building.get();
  oldest.response.share.Release();
  EXPECT_EQ(budget.memoryHeld(), 0u);
  EXPECT_EQ(budget.diskHeld(), 0u);
}

// The first piece of every answer is granted whatever is held, so a small
// answer (a write's echo after its statement ran) is always given; the
// second finds no room and, with nothing younger to take it from and no
// wait, is refused.
TEST(AnswerBudget, TheFirstPieceIsAlwaysGranted) {
  AnswerBudget budget(kPiece, 0);
  budget.SetWaitForRoom(std::chrono::milliseconds(0));
  Building full(budget), small(budget);
  full.Append('f', 0, 1);
  small.Append('s', 0, 3);
  EXPECT_EQ(small.Text(), Rows('s', 3));
  EXPECT_THROW(full.Append('f', 1, 200), AnswerMemoryFull);
}

// An answer is written as the socket takes it: its pieces in memory and its
// bytes on disk in order, each piece's memory given back once written, and
// what a slow client leaves unread moved to disk without a byte changing.
TEST(AnswerOut, WritesMemoryAndDiskInOrderAndMovesWhatIsLeftToDisk) {
  AnswerBudget budget(8 * kPiece, std::size_t(64) << 20);
  Building b(budget);
  constexpr std::size_t kRows = 1200;
  b.Append('w', 0, kRows);  // about 1.2 MiB: eight pieces in memory, the rest on disk
  WebResponse response = std::move(b.response);
  b.array.MoveInto(response);
  response.content.insert(response.content.begin(), "[");
  ++response.fileAt;
  response.content.emplace_back("]");
  const std::string expected = "HEAD|[" + Rows('w', kRows) + "]";
  ASSERT_TRUE(response.file);
  const std::size_t memoryBefore = response.share.memory();
  ASSERT_GT(memoryBefore, 0u);

  AnswerOut out("HEAD|", std::move(response), true);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
  const int small = 16 * 1024;
  ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::string got;
  const auto readSome = [&] {
    char buf[8192];
    const ssize_t n = ::recv(pair[1], buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    return n;
  };
  EXPECT_EQ(out.WriteSome(pair[0]), AnswerOut::Progress::kBlocked);  // the client takes nothing yet
  EXPECT_LT(out.memoryHeld(), memoryBefore + 1);
  // The client is slow: the rest of what is in memory goes to disk.
  while (out.MoveToDisk(kPiece)) {
  }
  EXPECT_LE(out.memoryHeld(), kPiece + kPiece / 4);  // the piece being written stays
  EXPECT_GT(budget.diskHeld(), memoryBefore);
  for (int turns = 0; turns < 100000 && !out.done(); ++turns) {
    while (readSome() > 0) {
    }
    if (out.WriteSome(pair[0]) == AnswerOut::Progress::kFailed) break;
  }
  while (readSome() > 0) {
  }
  EXPECT_TRUE(out.done());
  EXPECT_EQ(out.written(), expected.size());
  EXPECT_EQ(got, expected);
  EXPECT_EQ(budget.memoryHeld(), 0u);
  EXPECT_EQ(budget.diskHeld(), 0u);
  ::close(pair[0]);
  ::close(pair[1]);
}

// Bytes in the process's temporary files that have no name (answers' files).
std::uint64_t BytesInNamelessFiles() {
  std::uint64_t bytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    struct stat st {};
    if (!ec && target.find("(deleted)") != std::string::npos && ::stat(entry.path().c_str(), &st) == 0)
      bytes += static_cast<std::uint64_t>(st.st_size);
  }
  return bytes;
}

// What a socket pair's reader gets of the answer, taken as the writer
// writes it (at most 16 KiB a time in the socket).
std::string WriteOut(AnswerOut& out, int pair[2]) {
  std::string got;
  char buf[8192];
  const auto take = [&] {
    ssize_t n;
    while ((n = ::recv(pair[1], buf, sizeof buf, MSG_DONTWAIT)) > 0) got.append(buf, static_cast<std::size_t>(n));
  };
  for (int turns = 0; turns < 100000 && !out.done(); ++turns) {
    take();
    if (out.WriteSome(pair[0]) == AnswerOut::Progress::kFailed) break;
  }
  take();
  return got;
}

// An answer built in memory whose client takes next to nothing: written as
// far as a small socket takes it.
struct UnreadAnswer {
  UnreadAnswer(AnswerBudget& budget, char name, std::size_t rows) : built(budget) {
    built.Append(name, 0, rows);
    WebResponse response = std::move(built.response);
    built.array.MoveInto(response);
    out.emplace("HEAD|", std::move(response), true);
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair);
    const int small = 16 * 1024;
    ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    out->WriteSome(pair[0]);
  }
  ~UnreadAnswer() {
    ::close(pair[0]);
    ::close(pair[1]);
  }
  std::string Rest() { return WriteOut(*out, pair); }
  Building built;
  std::optional<AnswerOut> out;
  int pair[2] = {-1, -1};
};

// A slow client's answer moved to disk sweep after sweep goes past the disk
// budget, up to its ceiling of twice the budget and no further: the rest
// stays in memory, and the answer still arrives whole. Answers being built
// meanwhile get no disk past the budget.
TEST(AnswerOut, ASlowAnswerGoesToDiskUpToTwiceTheBudgetAndNoFurther) {
  const std::size_t disk = 3 * kPiece;
  AnswerBudget budget(std::size_t(64) << 20, disk);
  budget.SetWaitForRoom(std::chrono::milliseconds(0));
  const std::uint64_t filesBefore = BytesInNamelessFiles();
  constexpr std::size_t kRows = 1200;  // about 16 pieces, all in memory
  UnreadAnswer slow(budget, 'd', kRows);
  ASSERT_FALSE(slow.out->done());
  EXPECT_FALSE(budget.DiskFull());
  for (int sweep = 0; sweep < 40; ++sweep) slow.out->MoveToDisk(kPiece);
  EXPECT_TRUE(budget.DiskFull());
  EXPECT_GT(budget.diskHeld(), disk + kPiece);  // past the budget
  EXPECT_LE(budget.diskHeld(), 2 * disk);
  EXPECT_LE(BytesInNamelessFiles() - filesBefore, 2 * disk);
  EXPECT_GT(slow.out->memoryHeld(), 2 * kPiece);  // what did not go stays in memory

  // With no memory left either, an answer being built has its first piece
  // and no more.
  budget.SetMemory(budget.memoryHeld());
  {
    Building late(budget);
    EXPECT_THROW(late.Append('l', 0, 200), AnswerMemoryFull);
    EXPECT_LE(budget.diskHeld(), 2 * disk);
  }
  budget.SetMemory(std::size_t(64) << 20);

  EXPECT_EQ(slow.Rest(), "HEAD|" + Rows('d', kRows));
  EXPECT_EQ(budget.memoryHeld(), 0u);
  EXPECT_EQ(budget.diskHeld(), 0u);
}

// Answers of whole tables are begun as room goes: as many as the line lets
// while the disk budget has room, one at a time once it is full, none while
// answers read slowly hold half the memory budget; a slow reader's memory
// that goes to disk, or is taken, lets them begin again.
TEST(AnswerBudget, RoomForWholeAnswersAsSlowReadersHoldIt) {
  using Room = AnswerBudget::WholeRoom;
  const std::size_t memory = 40 * kPiece;
  AnswerBudget budget(memory, 4 * kPiece);
  budget.SetWaitForRoom(std::chrono::milliseconds(0));
  constexpr std::size_t kRows = 1600;  // about 27 pieces, all in memory
  UnreadAnswer slow(budget, 'd', kRows);
  EXPECT_EQ(budget.RoomForWhole(), Room::kEnough);  // its client may still take it at once
  slow.out->MarkSlow();
  EXPECT_EQ(budget.slowMemoryHeld(), slow.out->memoryHeld());
  EXPECT_EQ(budget.RoomForWhole(), Room::kNone);
  for (int sweep = 0; sweep < 10; ++sweep) slow.out->MoveToDisk(kPiece);  // up to the ceiling
  EXPECT_EQ(budget.slowMemoryHeld(), slow.out->memoryHeld());
  EXPECT_LT(budget.slowMemoryHeld(), memory / 2);
  EXPECT_EQ(budget.RoomForWhole(), Room::kOneAtATime);
  EXPECT_EQ(slow.Rest(), "HEAD|" + Rows('d', kRows));
  EXPECT_EQ(budget.slowMemoryHeld(), 0u);
  EXPECT_EQ(budget.RoomForWhole(), Room::kEnough);
}

// A file system with no room for what an answer's file is given (a limit
// of file sizes here, as a full disk shows): the file is cut back to what it
// held, so it never holds bytes the budget does not count. An answer being
// built is refused for want of room (the 503 answer, not a failure), and
// one moved to disk for a slow client keeps the rest in memory and still
// arrives whole.
TEST(AnswerFile, NoRoomOnTheFileSystemLeavesNothingUncounted) {
  constexpr std::size_t kLimit = 100 * 1024;  // a piece and a half of a file
  {
    SCOPED_TRACE("an answer being built");
    AnswerBudget budget(kPiece, std::size_t(64) << 20);  // a piece in memory, the rest on disk
    const std::uint64_t filesBefore = BytesInNamelessFiles();
    Building b(budget);
    {
      test::FileSizeLimit noRoom(kLimit);
      EXPECT_THROW(b.Append('b', 0, 1000), AnswerMemoryFull);
    }
    EXPECT_LE(BytesInNamelessFiles() - filesBefore, kLimit - kLimit / 3);  // whole pieces alone
    b.response.share.Release();
    EXPECT_EQ(budget.memoryHeld(), 0u);
    EXPECT_EQ(budget.diskHeld(), 0u);
  }
  {
    SCOPED_TRACE("an answer moved to disk for a slow client");
    AnswerBudget budget(std::size_t(64) << 20, std::size_t(64) << 20);
    const std::uint64_t filesBefore = BytesInNamelessFiles();
    constexpr std::size_t kRows = 1200;
    UnreadAnswer slow(budget, 's', kRows);
    {
      test::FileSizeLimit noRoom(kLimit);
      for (int sweep = 0; sweep < 5; ++sweep) slow.out->MoveToDisk(kPiece);
    }
    EXPECT_GT(budget.diskHeld(), 0u);  // a piece went
    EXPECT_LE(BytesInNamelessFiles() - filesBefore, budget.diskHeld());
    EXPECT_GT(slow.out->memoryHeld(), 8 * kPiece);
    EXPECT_EQ(slow.Rest(), "HEAD|" + Rows('s', kRows));
    EXPECT_EQ(budget.memoryHeld(), 0u);
    EXPECT_EQ(budget.diskHeld(), 0u);
  }
}

}  // namespace
}  // namespace lumora
