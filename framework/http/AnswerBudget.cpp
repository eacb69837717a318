#include "framework/http/AnswerBudget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "framework/util/Memory.h"

namespace lumora {

namespace {

using Clock = std::chrono::steady_clock;

// While it waits for room, an answer looks this often whether its client is
// still there.
constexpr std::chrono::milliseconds kLookForClient{100};

const std::string& TemporaryFolder() {
  static const std::string folder = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp");
  }();
  return folder;
}

}  // namespace

AnswerFile::AnswerFile() {
  const std::string& dir = TemporaryFolder();
  fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    // A file system without nameless files: a name of its own, dropped at once.
    std::string name = dir + "/lumora-answer-XXXXXX";
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ >= 0) ::unlink(name.c_str());
  }
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "no temporary file for an answer in " + dir);
}

AnswerFile::~AnswerFile() {
  if (fd_ >= 0) ::close(fd_);
}

void AnswerFile::Append(std::string_view bytes) {
  const std::uint64_t before = size_;
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(size_));
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      size_ += static_cast<std::uint64_t>(n);
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    const int error = n < 0 ? errno : ENOSPC;
    // What part of them was written goes again: the next bytes are written
    // where these began.
    while (::ftruncate(fd_, static_cast<off_t>(before)) != 0 && errno == EINTR) {
    }
    size_ = before;
    // No room on the file system is no room for the answer: refused as when
    // the budget has none, not a failure of the server.
    if (error == ENOSPC || error == EFBIG || error == EDQUOT) throw AnswerMemoryFull();
    throw std::system_error(error, std::generic_category(), "an answer's temporary file");
  }
}

std::string AnswerFile::Read(std::uint64_t offset, std::uint64_t length) const {
  std::string out(static_cast<std::size_t>(length), '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

void AnswerBudget::SetMemory(std::size_t bytes) {
  {
    std::lock_guard lock(mu_);
    memoryLimit_ = bytes;
  }
  roomFreed_.notify_all();
}

void AnswerBudget::SetDisk(std::size_t bytes) {
  {
    std::lock_guard lock(mu_);
    diskLimit_ = bytes;
  }
  roomFreed_.notify_all();
}

void AnswerBudget::SetWaitForRoom(std::chrono::milliseconds wait) {
  std::lock_guard lock(mu_);
  waitForRoom_ = wait;
}

void AnswerBudget::RefuseWaiting(bool refuse) {
  {
    std::lock_guard lock(mu_);
    refuseWaiting_ = refuse;
  }
  roomFreed_.notify_all();
}

std::size_t AnswerBudget::memoryHeld() const {
  std::lock_guard lock(mu_);
  return memoryHeld_;
}

std::size_t AnswerBudget::diskHeld() const {
  std::lock_guard lock(mu_);
  return diskHeld_;
}

bool AnswerBudget::Full() const {
  std::lock_guard lock(mu_);
  return memoryHeld_ >= memoryLimit_ && diskHeld_ >= diskLimit_;
}

bool AnswerBudget::DiskFull() const {
  std::lock_guard lock(mu_);
  return diskHeld_ >= diskLimit_;
}

AnswerBudget::WholeRoom AnswerBudget::RoomForWhole() const {
  std::lock_guard lock(mu_);
  if (slowMemory_ >= memoryLimit_ / kSlowMemoryPart) return WholeRoom::kNone;
  if (diskHeld_ >= diskLimit_) return WholeRoom::kOneAtATime;
  return WholeRoom::kEnough;
}

std::size_t AnswerBudget::slowMemoryHeld() const {
  std::lock_guard lock(mu_);
  return slowMemory_;
}

void AnswerBudget::CountAsSlow(std::size_t memory) {
  std::lock_guard lock(mu_);
  slowMemory_ += memory;
}

bool AnswerBudget::FitsMemory(const Builder& b, std::size_t bytes) const {
  return !b.onDisk && memoryHeld_ + bytes <= memoryLimit_;
}

bool AnswerBudget::FitsDisk(std::size_t bytes) const { return diskHeld_ + bytes <= diskLimit_; }

void AnswerBudget::WithoutDisk(std::uint64_t builder) {
  {
    std::lock_guard lock(mu_);
    const auto it = building_.find(builder);
    if (it == building_.end()) return;
    Builder& b = it->second;
    diskHeld_ -= b.disk;
    buildingDisk_ -= b.disk;
    b.disk = 0;
    b.onDisk = false;
    b.noDisk = true;
  }
  roomFreed_.notify_all();
}

bool AnswerBudget::TakeRoomFromYounger(Builders::iterator it, std::size_t bytes) {
  // What a younger one gives back is of use to this one: its disk always,
  // its memory only while this one's pieces still go to memory.
  const bool memoryHelps = !it->second.onDisk;
  std::size_t freeing = 0;
  bool asked = false;
  for (auto younger = building_.rbegin(); younger != building_.rend() && younger->first > it->first; ++younger) {
    Builder& y = younger->second;
    const std::size_t holds = y.disk + (memoryHelps ? y.memory : 0);
    if (!y.givesWay) {
      if (freeing >= bytes || holds == 0) continue;
      y.givesWay = true;
      asked = true;
    }
    freeing += holds;
  }
  // A younger one that waits for room itself hears it at once.
  if (asked) roomFreed_.notify_all();
  return freeing > 0;
}

AnswerBudget::Where AnswerBudget::Grow(std::uint64_t& builder, std::size_t bytes, bool first,
                                       const std::function<bool()>& gone) {
  std::unique_lock lock(mu_);
  // An answer is being built from its first piece on.
  if (builder == 0) {
    builder = nextBuilder_++;
    building_.emplace(builder, Builder{});
  }
  const auto it = building_.find(builder);
  if (it == building_.end()) throw AnswerMemoryFull();
  std::optional<Clock::time_point> until;
  for (;;) {
    Builder& b = it->second;
    if (b.givesWay) throw AnswerMemoryFull();
    if (FitsMemory(b, bytes) || (first && (b.noDisk || !FitsDisk(bytes)))) {
      memoryHeld_ += bytes;
      buildingMemory_ += bytes;
      b.memory += bytes;
      return Where::kMemory;
    }
    if (!b.noDisk && FitsDisk(bytes)) {
      diskHeld_ += bytes;
      buildingDisk_ += bytes;
      b.disk += bytes;
      b.onDisk = true;
      return Where::kDisk;
    }
    if (refuseWaiting_) throw AnswerMemoryFull();
    const auto now = Clock::now();
    // Room comes back as answers already built are written. When none
    // holds any, only answers being built do, and they would wait for each
    // other: the younger ones give way. So do they once the wait is up: the
    // oldest is never refused while a younger one holds room.
    const std::size_t built = memoryHeld_ + diskHeld_ - buildingMemory_ - buildingDisk_;
    const bool youngerGiveWay = (built < bytes || (until && now >= *until)) && TakeRoomFromYounger(it, bytes);
    if (youngerGiveWay) until.reset();  // it waits for their room, not for the wait's end
    if (!until) {
      until = now + waitForRoom_;
      // The thread has nothing to do until room comes: what its arena keeps
      // free for its next pieces goes back meanwhile, so answers waiting for
      // room hold no more than what they have built.
      if (waitForRoom_.count() > 0) {
        lock.unlock();
        GiveBackThreadMemory();
        lock.lock();
        continue;
      }
    }
    if (now >= *until) throw AnswerMemoryFull();
    if (gone) {
      lock.unlock();
      const bool left = gone();
      lock.lock();
      if (left) throw ClientGone();
    }
    ++waiting_;
    roomFreed_.wait_until(lock, std::min(*until, now + kLookForClient));
    --waiting_;
  }
}

void AnswerBudget::EndBuilding(std::uint64_t builder) {
  {
    std::lock_guard lock(mu_);
    const auto it = building_.find(builder);
    if (it == building_.end()) return;
    buildingMemory_ -= it->second.memory;
    buildingDisk_ -= it->second.disk;
    building_.erase(it);
    if (waiting_ == 0) return;
  }
  // What it holds is an answer built now: one waiting for room waits for
  // it to be written.
  roomFreed_.notify_all();
}

void AnswerBudget::TakeMemory(std::size_t bytes) {
  std::lock_guard lock(mu_);
  memoryHeld_ += bytes;
}

void AnswerBudget::Give(std::size_t memory, std::size_t disk, bool slow) {
  if (memory == 0 && disk == 0) return;
  {
    std::lock_guard lock(mu_);
    memoryHeld_ -= memory;
    diskHeld_ -= disk;
    if (slow) slowMemory_ -= memory;
    // Most of the time nobody waits for room: no wake-up is paid for then.
    if (waiting_ == 0) return;
  }
  roomFreed_.notify_all();
}

bool AnswerBudget::MoveToDisk(std::size_t bytes, bool slow) {
  {
    std::lock_guard lock(mu_);
    const std::size_t ceiling = diskLimit_ > SIZE_MAX / kSlowDiskCeiling ? SIZE_MAX : kSlowDiskCeiling * diskLimit_;
    if (diskHeld_ + bytes > ceiling) return false;
    diskHeld_ += bytes;
    memoryHeld_ -= bytes;
    if (slow) slowMemory_ -= bytes;
    if (waiting_ == 0) return true;
  }
  roomFreed_.notify_all();
  return true;
}

void AnswerBudget::MoveBackToMemory(std::size_t bytes, bool slow) {
  std::lock_guard lock(mu_);
  diskHeld_ -= bytes;
  memoryHeld_ += bytes;
  if (slow) slowMemory_ += bytes;
}

AnswerShare::AnswerShare(AnswerShare&& o) noexcept
    : budget_(o.budget_), memory_(o.memory_), disk_(o.disk_), builder_(o.builder_), slow_(o.slow_) {
  o.memory_ = o.disk_ = 0;
  o.builder_ = 0;
  o.slow_ = false;
}

AnswerShare& AnswerShare::operator=(AnswerShare&& o) noexcept {
  if (this != &o) {
    Release();
    budget_ = o.budget_;
    memory_ = o.memory_;
    disk_ = o.disk_;
    builder_ = o.builder_;
    slow_ = o.slow_;
    o.memory_ = o.disk_ = 0;
    o.builder_ = 0;
    o.slow_ = false;
  }
  return *this;
}

AnswerShare::Where AnswerShare::Grow(std::size_t bytes, bool first, const std::function<bool()>& gone) {
  if (!budget_) {
    memory_ += bytes;
    return Where::kMemory;
  }
  const Where where = budget_->Grow(builder_, bytes, first, gone);
  (where == Where::kMemory ? memory_ : disk_) += bytes;
  return where;
}

void AnswerShare::EndBuilding() {
  if (budget_ && builder_ != 0) budget_->EndBuilding(builder_);
  builder_ = 0;
}

void AnswerShare::WithoutDisk() {
  if (budget_ && builder_ != 0) budget_->WithoutDisk(builder_);
  disk_ = 0;
}

void AnswerShare::Built(std::size_t memoryBytes) {
  EndBuilding();
  if (memoryBytes <= memory_) return;
  if (budget_) budget_->TakeMemory(memoryBytes - memory_);
  memory_ = memoryBytes;
}

void AnswerShare::GiveBackMemory(std::size_t bytes) {
  bytes = std::min(bytes, memory_);
  if (budget_) budget_->Give(bytes, 0, slow_);
  memory_ -= bytes;
}

bool AnswerShare::MoveToDisk(std::size_t bytes) {
  bytes = std::min(bytes, memory_);
  if (budget_ && !budget_->MoveToDisk(bytes, slow_)) return false;
  memory_ -= bytes;
  disk_ += bytes;
  return true;
}

void AnswerShare::MoveBackToMemory(std::size_t bytes) {
  bytes = std::min(bytes, disk_);
  if (budget_) budget_->MoveBackToMemory(bytes, slow_);
  disk_ -= bytes;
  memory_ += bytes;
}

void AnswerShare::MarkSlow() {
  if (slow_) return;
  slow_ = true;
  if (budget_) budget_->CountAsSlow(memory_);
}

void AnswerShare::Release() {
  EndBuilding();
  if (budget_) budget_->Give(memory_, disk_, slow_);
  memory_ = disk_ = 0;
  slow_ = false;
}

}  // namespace lumora
