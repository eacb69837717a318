#pragma once
// Room for answers built and not yet written, over all connections: memory
// first, then disk.
//
// An answer being built keeps its pieces in memory while all answers in
// memory fit the memory budget. A piece that does not fit goes to a
// temporary file of the answer's own, and so does every later piece of it,
// while all answers on disk fit the disk budget. Memory comes back piece by
// piece as an answer is written, disk once it is written whole (or its
// client is gone). So an answer being built never waits for another while
// either has room, and an answer larger than the whole memory budget is
// still given.
//
// The disk budget bounds what answers being built may put on disk. An
// answer its client takes slowly moves what it holds in memory to its file
// (see AnswerOut) past the disk budget too, up to a ceiling of twice the
// disk budget, as a proxy's temporary file with a cap: a slow reader holds
// disk, never the memory others need, so a client that reads at full speed
// still has its answers built in memory while slow readers hold the whole
// disk budget (DiskFull: the line then builds answers of whole tables one
// at a time). Only past the ceiling, or when the file system refuses the
// bytes, does a slow reader's answer stay in memory; once answers read
// slowly hold half the memory budget that way, no answer of a whole table
// is begun until they give some back (RoomForWhole), so what slow readers
// hold in memory stays within that half (and the one answer begun just
// before), and a look-up is still answered.
//
// Only when neither has room does an answer wait: for answers already built
// to be written (or their clients to leave), up to the wait for room, and it
// is then refused. Answers being built never wait for each other: when they
// alone hold the room (nothing built will give any back), or once the wait
// is up, an older one takes room from the youngest still being built (they
// are refused, 503, and give back what they hold), so the oldest is never
// refused while a younger one holds room. The first piece of every answer
// is always granted, so a small answer (a write's echo after its statement
// ran) is always given.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lumora {

// Work for an answer stopped before it was built whole: the answer is not
// given, and what was built is let go.
class AnswerAbandoned : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// No room for the answer (memory, disk, and no younger answer to take it
// from; or a file system with no room for its file): the client gets the
// 503 answer instead.
class AnswerMemoryFull : public AnswerAbandoned {
 public:
  AnswerMemoryFull() : AnswerAbandoned("too many answer bytes waiting to be written") {}
};

// The client left (or the server stops) while its answer was being built:
// nobody is answered.
class ClientGone : public AnswerAbandoned {
 public:
  ClientGone() : AnswerAbandoned("the client left before its answer was built") {}
};

// The database has no room for the request's session (it refused one for
// want of room, or none of the pool's came back in time): the request is
// answered 503 as for any other want of room. The message is the
// database's, for the log.
class DatabaseFull : public AnswerAbandoned {
 public:
  DatabaseFull(std::string route, const std::string& message)
      : AnswerAbandoned(message), route_(std::move(route)) {}
  const std::string& route() const { return route_; }

 private:
  std::string route_;
};

// Bytes of one answer kept on disk: a temporary file that has no name (or
// loses it at once), so nothing of it outlives the process or is seen by
// another; it goes when it is closed.
class AnswerFile {
 public:
  // In $TMPDIR, else /tmp. Throws when no file can be made.
  AnswerFile();
  ~AnswerFile();
  AnswerFile(const AnswerFile&) = delete;
  AnswerFile& operator=(const AnswerFile&) = delete;

  // Adds the bytes at its end, all or none: when they cannot all be written
  // the file is cut back to what it held (so it never holds bytes the
  // budget does not count), and it throws AnswerMemoryFull when the file
  // system has no room for them (full, over a quota or a limit of file
  // sizes), another error otherwise.
  void Append(std::string_view bytes);
  std::uint64_t size() const { return size_; }
  int fd() const { return fd_; }
  // Its bytes from `offset` on, `length` of them (tests and small answers).
  std::string Read(std::uint64_t offset, std::uint64_t length) const;

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

class AnswerBudget {
 public:
  AnswerBudget(std::size_t memory, std::size_t disk) : memoryLimit_(memory), diskLimit_(disk) {}
  void SetMemory(std::size_t bytes);
  void SetDisk(std::size_t bytes);
  // How long, in all, an answer being built waits for room before it is
  // refused (0: refused at once).
  void SetWaitForRoom(std::chrono::milliseconds wait);
  // Answers that wait for room are refused at once from now on (the server
  // stops), or may wait again.
  void RefuseWaiting(bool refuse);
  std::size_t memoryHeld() const;
  std::size_t diskHeld() const;
  // Neither memory nor disk has room left.
  bool Full() const;
  // Answers on disk hold the whole disk budget (slow readers' answers may
  // hold up to the ceiling): answers being built have memory alone.
  bool DiskFull() const;
  // How many answers of whole tables may be built at once, as room goes.
  enum class WholeRoom {
    kEnough,      // as many as the line lets
    kOneAtATime,  // the disk budget is full: answers are built in memory alone
    kNone,        // answers read slowly hold their part of memory: none
  };
  WholeRoom RoomForWhole() const;
  std::size_t slowMemoryHeld() const;
  // Answers read slowly may hold this many times the disk budget on disk,
  // and this part of the memory budget in memory.
  static constexpr std::size_t kSlowDiskCeiling = 2;
  static constexpr std::size_t kSlowMemoryPart = 2;  // a half

 private:
  friend class AnswerShare;
  enum class Where { kMemory, kDisk };
  struct Builder {
    std::size_t memory = 0, disk = 0;  // held while it is built
    bool onDisk = false;               // its pieces go to its file from now on
    bool noDisk = false;               // it has no file to put pieces in
    bool givesWay = false;             // an older answer needs its room: it is refused
  };
  using Builders = std::map<std::uint64_t, Builder>;  // oldest first

  // Room for `bytes` more of the builder's answer, in memory or on disk (a
  // builder of 0 is a new one, numbered here); throws AnswerMemoryFull when
  // there is none to be had, ClientGone when `gone` says so while it waits.
  Where Grow(std::uint64_t& builder, std::size_t bytes, bool first, const std::function<bool()>& gone);
  void EndBuilding(std::uint64_t builder);
  void WithoutDisk(std::uint64_t builder);
  void TakeMemory(std::size_t bytes);
  // `slow`: the share's memory counts as slow readers' (see MarkSlow).
  void Give(std::size_t memory, std::size_t disk, bool slow);
  bool MoveToDisk(std::size_t bytes, bool slow);
  void MoveBackToMemory(std::size_t bytes, bool slow);
  void CountAsSlow(std::size_t memory);
  // Under mu_: where `bytes` more of the builder's answer fit now, if anywhere.
  bool FitsMemory(const Builder& b, std::size_t bytes) const;
  bool FitsDisk(std::size_t bytes) const;
  // Under mu_: asks the youngest builders younger than `it` that hold room to
  // give way, until what they hold would make room for `bytes`; whether any
  // gives way (now or since an earlier ask).
  bool TakeRoomFromYounger(Builders::iterator it, std::size_t bytes);

  mutable std::mutex mu_;
  std::condition_variable roomFreed_;
  std::size_t memoryLimit_, diskLimit_;
  std::chrono::milliseconds waitForRoom_{0};
  bool refuseWaiting_ = false;
  std::size_t memoryHeld_ = 0, diskHeld_ = 0;
  std::size_t buildingMemory_ = 0, buildingDisk_ = 0;  // of those, held by answers being built
  std::size_t slowMemory_ = 0;                          // ... and by answers read slowly
  std::size_t waiting_ = 0;                             // answers waiting for room
  Builders building_;
  std::uint64_t nextBuilder_ = 1;
};

// One answer's hold on the budget: its memory and disk, given back as it is
// written and when the share goes. Without a budget everything fits in
// memory.
class AnswerShare {
 public:
  using Where = AnswerBudget::Where;
  AnswerShare() = default;
  explicit AnswerShare(AnswerBudget* budget) : budget_(budget) {}
  AnswerShare(AnswerShare&& o) noexcept;
  AnswerShare& operator=(AnswerShare&& o) noexcept;
  ~AnswerShare() { Release(); }

  // Room for `bytes` more while the answer is built (see AnswerBudget);
  // `first`: the answer's first piece, always granted. `gone` is asked while
  // it waits for room.
  Where Grow(std::size_t bytes, bool first, const std::function<bool()>& gone = nullptr);
  // No file could be made for the answer: the disk it just took goes back,
  // and from now on it grows in memory only.
  void WithoutDisk();
  // The answer is built: its memory counts up to `memoryBytes`, room or not
  // (they exist already).
  void Built(std::size_t memoryBytes);
  // Memory of pieces written (or moved to disk with MoveToDisk) is given back.
  void GiveBackMemory(std::size_t bytes);
  // `bytes` of its memory go to disk (its client reads slowly), past the
  // disk budget too, up to its ceiling: false past it. Counted before they
  // are written, so no byte is written to disk past the ceiling;
  // MoveBackToMemory undoes it when the writing fails.
  bool MoveToDisk(std::size_t bytes);
  void MoveBackToMemory(std::size_t bytes);
  // Its client takes it slowly: what it holds in memory counts as slow
  // readers' from now on (see AnswerBudget::RoomForWhole). Marking it
  // again does nothing.
  void MarkSlow();
  void Release();
  std::size_t memory() const { return memory_; }
  std::size_t disk() const { return disk_; }

 private:
  void EndBuilding();
  AnswerBudget* budget_ = nullptr;
  std::size_t memory_ = 0, disk_ = 0;
  std::uint64_t builder_ = 0;  // while it is built
  bool slow_ = false;
};

}  // namespace lumora
