#include "tests/support/FarHost.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <thread>

namespace lumora::test {

namespace {

constexpr std::string_view kNamespacePrefix = "lumora-far-";
constexpr std::string_view kLinkPrefix = "lfar";  // an interface's name has 15 characters at most
constexpr const char* kNamespaces = "/var/run/netns";

struct Outcome {
  bool ok = false;
  std::string output;
};

// Runs an iproute2 command line; what it said comes back for the message.
Outcome Ip(const std::string& args) {
  Outcome out;
  FILE* p = ::popen(("ip " + args + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out.output += buf;
  const int status = ::pclose(p);
  out.ok = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return out;
}

// The process a name was made for, when the name is one of ours ("" after
// the prefix and digits only).
pid_t OwnerOf(std::string_view name, std::string_view prefix) {
  if (name.substr(0, prefix.size()) != prefix) return 0;
  name.remove_prefix(prefix.size());
  if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  return static_cast<pid_t>(std::stol(std::string(name)));
}

// Made by a run that is over (or by this one, and not taken away).
bool LeftBehind(pid_t owner) {
  return owner != 0 && (owner == ::getpid() || (::kill(owner, 0) != 0 && errno == ESRCH));
}

void TakeAwayLeftovers() {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(kNamespaces, ec)) {
    const std::string name = entry.path().filename().string();
    if (LeftBehind(OwnerOf(name, kNamespacePrefix))) Ip("netns del " + name);
  }
  for (const auto& entry : fs::directory_iterator("/sys/class/net", ec)) {
    const std::string name = entry.path().filename().string();
    if (LeftBehind(OwnerOf(name, kLinkPrefix))) Ip("link del " + name);
  }
}

}  // namespace

FarHost::FarHost() {
  if (::geteuid() != 0) throw Unavailable("a network namespace needs root; this test runs as uid " +
                                          std::to_string(::geteuid()));
  if (!Ip("-V").ok) throw Unavailable("iproute2's `ip` is not installed");
  TakeAwayLeftovers();
  const pid_t pid = ::getpid();
  namespace_ = std::string(kNamespacePrefix) + std::to_string(pid);
  link_ = std::string(kLinkPrefix) + std::to_string(pid);
  // A /30 of 10.77.0.0/16 of this process's own, so that runs side by side
  // (other worktrees, other builds) do not meet.
  const unsigned slot = static_cast<unsigned>(pid) % 16384;
  const std::string net = "10.77." + std::to_string(slot / 64) + ".";
  near_ = net + std::to_string(slot % 64 * 4 + 1);
  far_ = net + std::to_string(slot % 64 * 4 + 2);
  const std::string steps[] = {
      "netns add " + namespace_,
      "link add " + link_ + " type veth peer name " + link_ + "p netns " + namespace_,
      "addr add " + near_ + "/30 dev " + link_,
      "link set " + link_ + " up",
      "-n " + namespace_ + " addr add " + far_ + "/30 dev " + link_ + "p",
      "-n " + namespace_ + " link set " + link_ + "p up",
  };
  for (const auto& step : steps) {
    const Outcome o = Ip(step);
    if (!o.ok) {
      TakeDown();
      throw Unavailable("`ip " + step + "` failed: " + o.output);
    }
  }
}

FarHost::~FarHost() { TakeDown(); }

void FarHost::TakeDown() {
  // Deleting one end of the pair deletes the other; the namespace may live
  // on unseen while connections it held die out, without a name or a link.
  Ip("link del " + link_);
  Ip("netns del " + namespace_);
}

int FarHost::Listen() const {
  // A socket stays in the namespace it was made in: a thread goes there,
  // makes it, and ends, and nothing else of the test ever leaves its own.
  int listener = -1;
  std::string failure;
  std::thread([&] {
    const int ns = ::open((std::string(kNamespaces) + "/" + namespace_).c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) {
      failure = std::string("cannot enter the namespace: ") + std::strerror(errno);
      if (ns >= 0) ::close(ns);
      return;
    }
    ::close(ns);
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    ::inet_pton(AF_INET, far_.c_str(), &at.sin_addr);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listener, 64) != 0) {
      failure = "no listening socket at " + far_ + ": " + std::strerror(errno);
      ::close(listener);
      listener = -1;
    }
  }).join();
  if (listener < 0) throw std::runtime_error("far host: " + failure);
  return listener;
}

void FarHost::Vanish() {
  // A blackhole route drops what the host sends us before it is sent: our
  // side gets neither its acknowledgements nor its answers, nor any word
  // that they are gone.
  const Outcome o = Ip("-n " + namespace_ + " route add blackhole " + near_ + "/32");
  if (!o.ok) throw std::runtime_error("far host: cannot vanish: " + o.output);
}

void FarHost::Return() {
  const Outcome o = Ip("-n " + namespace_ + " route del blackhole " + near_ + "/32");
  if (!o.ok) throw std::runtime_error("far host: cannot return: " + o.output);
}

}  // namespace lumora::test
