#pragma once
// An answer on its way to its client: the status line and headers, then the
// content, pieces in memory and bytes in the answer's temporary file,
// written as far as the socket takes them. A request's thread writes it
// while the client takes it quickly; the connection's loop writes the rest
// for a client that takes it slowly, so such a client holds no thread. The
// memory of each piece goes back to the answer budget once it is written.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "framework/http/HttpTypes.h"

namespace lumora {

class AnswerOut {
 public:
  // `withContent` false: the head alone (the answer to a HEAD request).
  AnswerOut(std::string head, WebResponse response, bool withContent);
  AnswerOut(AnswerOut&&) = default;
  AnswerOut& operator=(AnswerOut&&) = default;

  enum class Progress { kDone, kBlocked, kFailed };
  // Writes what the socket (non-blocking: a file part is sent with
  // sendfile, which takes no flag) takes now, `most` bytes at most:
  // kBlocked when more is left (wait until the socket takes bytes again),
  // kFailed when the client is gone.
  Progress WriteSome(int fd, std::size_t most = std::numeric_limits<std::size_t>::max());
  // Moves up to `most` bytes of the pieces still in memory (all but the one
  // being written) to the answer's temporary file, past the disk budget too
  // up to its ceiling, and gives their memory back: a client that takes its
  // answer slowly then holds disk, not the memory others need. False once
  // nothing more can go (all moved, past the ceiling, or the file system
  // refuses them: what could not go stays in memory, none of it in the
  // file).
  bool MoveToDisk(std::size_t most);

  // When it began to go out: its client has its size at the least rate from
  // then on.
  std::chrono::steady_clock::time_point since() const { return since_; }
  std::uint64_t size() const { return size_; }
  std::uint64_t written() const { return written_; }
  bool done() const { return next_ == parts_.size(); }
  // Bytes of memory the answer still holds in the budget.
  std::size_t memoryHeld() const { return response_.share.memory(); }
  // Its client takes it slowly (see AnswerShare::MarkSlow).
  void MarkSlow() { response_.share.MarkSlow(); }

 private:
  struct Part {
    std::string text;  // in memory, unless it lies in the file
    bool inFile = false;
    std::uint64_t offset = 0;  // in the file
    std::uint64_t length = 0;
  };
  // The part at next_ is written whole: its memory is to go back.
  void PartWritten();
  // Gives back the memory of the parts written (all it holds once done).
  void GiveBack();

  std::vector<Part> parts_;
  std::size_t next_ = 0;   // the first part not written whole
  std::uint64_t at_ = 0;   // bytes of it written
  WebResponse response_;   // what holds the budget and the file
  std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
  std::uint64_t size_ = 0, written_ = 0;
  std::size_t writtenMemory_ = 0;  // of parts written, not given back yet
};

}  // namespace lumora
