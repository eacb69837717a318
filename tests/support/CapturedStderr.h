#pragma once
// Standard error written to a file while the object lives, read back as lines:
// what the server logged during a test.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace lumora::test {

class CapturedStderr {
 public:
  CapturedStderr() {
    char name[] = "/tmp/lumora-log-XXXXXX";
    fd_ = ::mkstemp(name);
    path_ = name;
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fd_, STDERR_FILENO);
  }
  ~CapturedStderr() {
    Restore();
    ::close(fd_);
    std::remove(path_.c_str());
  }
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;
  void Restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  // Stops the capture and gives what was written, line by line.
  std::vector<std::string> Lines() {
    Restore();
    std::ifstream in(path_);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

 private:
  int fd_ = -1, saved_ = -1;
  std::string path_;
};

}  // namespace lumora::test
