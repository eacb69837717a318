#pragma once
// A limit on the size of the files the process writes (ulimit -f), as a
// file system with no room left shows to a writer: a write past it fails
// with EFBIG. SIGXFSZ, which it would raise, is ignored meanwhile; both are
// as they were once it goes.
#include <sys/resource.h>

#include <csignal>
#include <cstddef>

namespace lumora::test {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::size_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &savedSignal_);
    rlimit limit = saved_;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::sigaction(SIGXFSZ, &savedSignal_, nullptr);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  struct sigaction savedSignal_ {};
};

}  // namespace lumora::test
