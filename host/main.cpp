// api-lumora: the API server. Without options it opens the operator's window
// (when built with it), where the operator picks a profile and presses Start.
// `--headless` runs it without the window: the profile stored in the ini file
// is started at once and Ctrl+C (or SIGTERM) stops it. `--encipher` turns one
// line of standard input into the cipher text the ini file and the parameter
// store keep credentials in.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "framework/util/Failure.h"
#include "framework/util/Memory.h"
#include "framework/util/Log.h"
#include "framework/util/TemolabsVAR.h"
#include "framework/webmodule/WebModuleServer.h"
#include "host/core/ServerHost.h"
#include "host/core/Updater.h"
#ifdef LUMORA_WITH_GUI
#include "host/gui/MainServer.h"
#endif

namespace fs = std::filesystem;

namespace {

void Usage() {
  std::cerr << "usage: api-lumora --headless [--ini FILE]\n"
#ifdef LUMORA_WITH_GUI
               "       api-lumora [--ini FILE]   (the operator's window)\n"
#endif
               "       api-lumora --encipher   (reads one line from standard input)\n";
}

fs::path ExecutablePath() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path("api-lumora") : p;
}

int Encipher() {
  std::string line;
  std::getline(std::cin, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::cout << lumora::EncryptPass(line) << '\n';
  return 0;
}

// The stop requests of the headless program, SIGINT (Ctrl+C) and SIGTERM
// (systemctl stop), taken by a thread of their own: one is seen at once, also
// in the middle of an update, which looks for it many times a second. From
// the request on, the program has a few seconds to stop cleanly; past them it
// ends where it stands. That leaves nothing half written under a final name:
// the updater and the ini file write every file under a temporary name and
// rename it into place once whole.
class StopSignals {
 public:
  static constexpr std::chrono::seconds kGrace{4};

  // Blocks both signals in this thread and in every thread started after it,
  // so that only the watcher takes them.
  StopSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    watcher_ = std::thread([this] { Watch(); });
  }
  // The program has stopped: the watcher goes, without a signal when none came.
  ~StopSignals() {
    bool waiting;
    {
      std::lock_guard lock(mu_);
      finished_ = true;
      waiting = !requested_;
    }
    cv_.notify_all();
    if (waiting) pthread_kill(watcher_.native_handle(), SIGTERM);
    watcher_.join();
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  bool Requested() const { return requestedFlag_.load(); }
  // Until a stop request comes.
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return requested_; });
  }

 private:
  void Watch() {
    int sig = 0;
    while (sigwait(&set_, &sig) != 0) {
    }
    std::unique_lock lock(mu_);
    if (finished_) return;
    requested_ = true;
    requestedFlag_ = true;
    cv_.notify_all();
    if (cv_.wait_for(lock, kGrace, [this] { return finished_; })) return;
    lumora::LogLine(std::string("stopping: not stopped ") + std::to_string(kGrace.count()) +
                    " s after the stop request; ending now");
    _exit(1);
  }

  sigset_t set_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool requested_ = false;
  bool finished_ = false;
  std::atomic<bool> requestedFlag_{false};
  std::thread watcher_;
};

// Everything the headless program writes goes to the log, escaped: the
// update server's texts among it never drive the terminal or forge a line.
int Headless(const std::string& iniFile, const std::string& location) {
  using lumora::LogLine;
  // Before any other thread starts: every thread must block the signals.
  StopSignals stop;
  std::signal(SIGPIPE, SIG_IGN);

  lumora::ServerHost host(iniFile, location, [](int kind, const std::string& text) {
    LogLine((kind == 2 ? "warning: " : "") + text);
  });
  // Nobody is there to answer the updater's questions: every one is answered
  // no, and what the window would show goes to the log. A download past the
  // expiry date still goes ahead; the setup program is never started.
  host.SetUpdater([&host, &stop] {
    lumora::UpdaterUi ui;
    ui.Balloon = [](const std::string& text) { LogLine("update: " + text); };
    ui.Pesan = [](int nId, const std::string& text) {
      LogLine((nId == 2 ? "warning: " : "") + text + (nId == 3 ? " -> no" : ""));
      return false;
    };
    ui.StopRequested = [&stop] { return stop.Requested(); };
    ui.StartProgram = [](const lumora::update::Target&, const std::string&) { return false; };
    ui.EndApplication = [] {};
    lumora::Updater(host, ui);
  });
  try {
    // As in the window, an error while preparing (a stored profile index that
    // is no number) is reported and the rest of the preparation skipped; the
    // first profile is selected by then and Start goes on with it.
    try {
      host.FormCreate();
    } catch (const std::exception& e) {
      LogLine("error: " + lumora::MessageOf(e));
    }
    if (host.Profiles().empty() || host.ItemIndex() < 0) {
      LogLine("no connection profile in " + iniFile);
      return 1;
    }
    const bool started = host.StartServer();
    try {
      host.VersionCheck();
    } catch (const std::exception& e) {
      LogLine("version check: " + lumora::MessageOf(e));
    }
    if (!started) return 1;
  } catch (const std::exception& e) {
    LogLine("error: " + lumora::MessageOf(e));
    return 1;
  }
  LogLine(std::string("API-Lumora Online Ver.") + lumora::AmbilVersi() + " listening on port " +
          std::to_string(host.ListeningPort()) + " (profile " + host.Profiles()[host.ItemIndex()] + ")");
  stop.Wait();
  LogLine("stopping");
  host.ButtonStopClick();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  lumora::TuneAllocator();
  bool headless = false, encipher = false, unknown = false;
  std::string ini;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--headless") {
      headless = true;
    } else if (a == "--encipher") {
      encipher = true;
    } else if (a == "--ini" && i + 1 < argc) {
      ini = argv[++i];
    } else {
      unknown = true;
    }
  }
#ifdef LUMORA_WITH_GUI
  // The window's toolkit takes options of its own (-platform, -style, ...);
  // it sorts them out itself.
  const bool refuse = unknown && (headless || encipher);
#else
  const bool refuse = unknown;
#endif
  if (refuse) {
    Usage();
    return 2;
  }
  try {
    if (encipher) return Encipher();
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << std::endl;
    return 1;
  }
  // A route table and handlers that do not fit stop the start here, with
  // every problem named, rather than failing requests in production.
  try {
    lumora::CheckRegistration(lumora::HandlerRegistry::Global(), lumora::RouteTable(), lumora::Catalogue::Get());
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << std::endl;
    return 1;
  }
  const fs::path exe = ExecutablePath();
  const std::string location = exe.parent_path().string() + "/";
  if (ini.empty()) ini = (exe.parent_path() / exe.filename().replace_extension(".ini")).string();
  ini = fs::absolute(ini).string();
  if (!headless) {
#ifdef LUMORA_WITH_GUI
    return lumora::gui::RunOperatorWindow(argc, argv, ini, location);
#else
    std::cerr << "the operator's window is not part of this build; run with --headless" << std::endl;
    return 2;
#endif
  }
  if (chdir(location.c_str()) != 0) std::cerr << "warning: cannot enter " << location << std::endl;
  return Headless(ini, location);
}
