// api-lumora: the API server. Without options it opens the operator's window
// (when built with it), where the operator picks a profile and presses Start.
// `--headless` runs it without the window: the profile stored in the ini file
// is started at once and Ctrl+C (or SIGTERM) stops it. `--encipher` turns one
// line of standard input into the cipher text the ini file and the parameter
// store keep credentials in.
#include <csignal>
#include <filesystem>
#include <iostream>
#include <string>
#include <unistd.h>

#include "framework/http/HttpServer.h"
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

int Headless(const std::string& iniFile, const std::string& location) {
  // Signals are taken by sigwait below, so every thread must block them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  lumora::ServerHost host(iniFile, location, [](int kind, const std::string& text) {
    std::cerr << (kind == 2 ? "warning: " : "") << text << std::endl;
  });
  // Nobody is there to answer the updater's questions: every one is answered
  // no, and what the window would show goes to standard error. A download
  // past the expiry date still goes ahead; the setup program is never started.
  host.SetUpdater([&host] {
    lumora::UpdaterUi ui;
    ui.Balloon = [](const std::string& text) { std::cerr << "update: " << text << std::endl; };
    ui.Pesan = [](int nId, const std::string& text) {
      std::cerr << (nId == 2 ? "warning: " : "") << text << (nId == 3 ? " -> no" : "") << std::endl;
      return false;
    };
    ui.StartProgram = [](const std::string&) { return false; };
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
      std::cerr << "error: " << e.what() << std::endl;
    }
    if (host.Profiles().empty() || host.ItemIndex() < 0) {
      std::cerr << "no connection profile in " << iniFile << std::endl;
      return 1;
    }
    const bool started = host.StartServer();
    try {
      host.VersionCheck();
    } catch (const std::exception& e) {
      std::cerr << "version check: " << e.what() << std::endl;
    }
    if (!started) return 1;
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << std::endl;
    return 1;
  }
  std::cerr << "API-Lumora Online Ver." << lumora::AmbilVersi() << " listening on port "
            << host.ListeningPort() << " (profile " << host.Profiles()[host.ItemIndex()] << ")"
            << std::endl;
  int sig = 0;
  sigwait(&set, &sig);
  std::cerr << "stopping" << std::endl;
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
    lumora::CheckRegistration(lumora::HandlerRegistry::Global(), lumora::RouteTable());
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
