/*
 * Turns an answer into an ordered list of parts: the head, then the content pieces, with the
 * file's bytes placed at fileAt. WriteSome sends these parts to a socket in order. Runs of memory
 * parts go out together in one sendmsg, and a file part goes out through sendfile in chunks. next_
 * and at_ mark how far writing has got. Each part written whole frees its string and adds its
 * capacity to writtenMemory_, which is handed back to the response's share when each WriteSome
 * call ends. MoveToDisk may turn parts after next_ into file parts, which are then sent from the
 * same file.
 */
#include "framework/http/AnswerOut.h"

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>

namespace lumora {

namespace {

// Pieces gathered into one system call, and bytes a file part sends at once.
constexpr int kGather = 16;
constexpr std::size_t kFileChunk = std::size_t(1) << 20;

}  // namespace

AnswerOut::AnswerOut(std::string head, WebResponse response, bool withContent)
    : response_(std::move(response)) {
  parts_.reserve(response_.content.size() + 2);
  parts_.push_back(Part{std::move(head)});
  if (withContent) {
    // The loop runs one step past the last piece so that a file with fileAt equal to the piece
    // count comes last. With two pieces and fileAt 1, the order is head, piece 0, file, piece 1.
    for (std::size_t i = 0; i <= response_.content.size(); ++i) {
      if (response_.file && i == response_.fileAt && response_.file->size() > 0)
        parts_.push_back(Part{{}, true, 0, response_.file->size()});
      if (i < response_.content.size() && !response_.content[i].empty())
        parts_.push_back(Part{std::move(response_.content[i])});
    }
  }
  // The strings were moved into parts_, so the content list now holds only emptied entries.
  response_.content.clear();
  for (auto& p : parts_) {
    // File parts already carry their length, while memory parts take it from their text, so size_
    // is the total number of bytes to send.
    if (!p.inFile) p.length = p.text.size();
    size_ += p.length;
  }
}

void AnswerOut::PartWritten() {
  Part& part = parts_[next_];
  if (!part.inFile) {
    writtenMemory_ += part.text.capacity();
    std::string().swap(part.text);
  }
  ++next_;
  at_ = 0;
}

void AnswerOut::GiveBack() {
  if (done()) {
    response_.share.Release();
    response_.file.reset();
  } else {
    response_.share.GiveBackMemory(writtenMemory_);
  }
  writtenMemory_ = 0;
}

AnswerOut::Progress AnswerOut::WriteSome(int fd, std::size_t most) {
  // What was written goes back to the budget once, when the call ends.
  struct GivingBack {
    AnswerOut& out;
    // The destructor runs on every return, including kBlocked and kFailed.
    ~GivingBack() { out.GiveBack(); }
  } givingBack{*this};
  std::size_t sent = 0;
  while (!done() && sent < most) {
    Part& part = parts_[next_];
    // A part whose bytes were all counted by an earlier sendmsg is finished here without a system
    // call.
    if (part.length == at_) {
      PartWritten();
      continue;
    }
    ssize_t n;
    if (part.inFile) {
      off_t offset = static_cast<off_t>(part.offset + at_);
      // Sends the least of the bytes left in the part, the bytes left under most, and 1 MiB. With
      // 3 MiB left and most unbounded, 1 MiB goes now.
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(part.length - at_, std::min(most - sent, kFileChunk)));
      n = ::sendfile(fd, response_.file->fd(), &offset, want);
      // Without this, a short file would make the loop call sendfile again and again, gaining
      // nothing.
      if (n == 0) return Progress::kFailed;  // the file holds less than it should
    } else {
      iovec pieces[kGather];
      int count = 0;
      std::size_t gathered = 0;
      // Gathering stops at a file part, after 16 pieces, or once most is reached. Only the first
      // piece skips the at_ bytes it has already sent.
      for (std::size_t i = next_; i < parts_.size() && count < kGather && !parts_[i].inFile && sent + gathered < most;
           ++i) {
        const std::size_t skip = i == next_ ? static_cast<std::size_t>(at_) : 0;
        const std::size_t len = std::min(parts_[i].text.size() - skip, most - sent - gathered);
        if (len == 0) continue;
        pieces[count].iov_base = parts_[i].text.data() + skip;
        pieces[count].iov_len = len;
        gathered += len;
        ++count;
      }
      msghdr message{};
      message.msg_iov = pieces;
      message.msg_iovlen = static_cast<std::size_t>(count);
      // MSG_NOSIGNAL turns a broken connection into an error instead of a signal.
      n = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Progress::kBlocked;
      return Progress::kFailed;
    }
    std::size_t left = static_cast<std::size_t>(n);
    sent += left;
    written_ += left;
    if (part.inFile) {
      at_ += left;
      if (at_ == part.length) PartWritten();
      continue;
    }
    // A partial send is spread over the parts from next_ onward. Parts of 100 and 50 bytes with
    // at_ 0 and n 120 finish the first part and leave at_ at 20 in the second.
    while (left > 0) {
      const std::uint64_t rest = parts_[next_].length - at_;
      if (left < rest) {
        at_ += left;
        break;
      }
      left -= static_cast<std::size_t>(rest);
      PartWritten();
    }
  }
  // kBlocked also covers stopping because most bytes were sent.
  return done() ? Progress::kDone : Progress::kBlocked;
}

bool AnswerOut::MoveToDisk(std::size_t most) {
  std::size_t moved = 0;
  // The part being written stays where it is; what follows it may go.
  for (std::size_t i = next_ + 1; i < parts_.size() && moved < most; ++i) {
    Part& part = parts_[i];
    if (part.inFile || part.text.empty()) continue;
    // Room on disk first: a sweep finding the disk at its ceiling writes nothing.
    const std::size_t room = std::min(part.text.capacity(), response_.share.memory());
    if (!response_.share.MoveToDisk(room)) return false;
    try {
      if (!response_.file) response_.file = std::make_unique<AnswerFile>();
      const std::uint64_t offset = response_.file->size();
      response_.file->Append(part.text);
      moved += part.text.size();
      std::string().swap(part.text);
      // length stays as it was, and offset is where the part's bytes start in the file.
      part.inFile = true;
      part.offset = offset;
    } catch (const std::exception&) {
      // No file, or no room on the file system (the file cut back to what
      // it held): the rest stays in memory.
      response_.share.MoveBackToMemory(room);
      return false;
    }
  }
  // True when some memory part after next_ is left, so a later call has more to move.
  for (std::size_t i = next_ + 1; i < parts_.size(); ++i)
    if (!parts_[i].inFile && !parts_[i].text.empty()) return true;
  return false;
}

}  // namespace lumora
