#pragma once
// The program itself, run headless with an ini file, its log going to a
// file: for tests that send it signals or watch it from outside.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace lumora::test {

class HeadlessProgram {
 public:
  HeadlessProgram(const std::string& program, const std::string& ini, const std::filesystem::path& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args = {program, "--headless", "--ini", ini};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~HeadlessProgram() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  HeadlessProgram(const HeadlessProgram&) = delete;
  HeadlessProgram& operator=(const HeadlessProgram&) = delete;

  bool Running() const { return pid_ > 0; }
  // Sends sig; true when the program ended within `within`, its wait status
  // in *status.
  bool EndsWithin(int sig, std::chrono::milliseconds within, int* status) {
    ::kill(pid_, sig);
    const auto until = std::chrono::steady_clock::now() + within;
    while (::waitpid(pid_, status, WNOHANG) != pid_) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = 0;
    return true;
  }

 private:
  pid_t pid_ = 0;
};

}  // namespace lumora::test
