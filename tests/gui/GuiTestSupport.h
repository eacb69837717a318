#pragma once
// What the window tests stand on: the offscreen platform, a throwaway
// program folder with its ini file, and a driver that answers the modal
// dialogs the code under test opens (each one is recorded, then answered).
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "framework/ini/IniFile.h"
#include "framework/util/TemolabsVAR.h"
#include "host/gui/MessageUnit.h"
#include "tests/support/TestSupport.h"

namespace lumora::guitest {

// One modal dialog as it was shown.
struct Shown {
  QString kind;     // "Pesan", "QMessageBox", "QInputDialog" or the class name
  QString name;     // object name
  QString caption;  // title
  QString text;     // message or prompt
  int icon = 0;     // glyph number of a Pesan box, QMessageBox::Icon of a standard box
  bool cancelButton = false;  // a Pesan box shows Cancel
};

using Action = std::function<void(QWidget*)>;

inline Shown Describe(QWidget* w) {
  Shown s;
  s.name = w->objectName();
  s.caption = w->windowTitle();
  s.kind = QString::fromLatin1(w->metaObject()->className());
  if (auto* box = qobject_cast<gui::TMessageForm*>(w)) {
    s.kind = QStringLiteral("Pesan");
    s.caption = box->CaptionLabel->text();
    s.text = box->MessageLabel->text();
    s.icon = box->IconIndex();
    s.cancelButton = !box->CancelButton->isHidden();
  } else if (auto* mb = qobject_cast<QMessageBox*>(w)) {
    s.kind = QStringLiteral("QMessageBox");
    s.text = mb->text();
    s.icon = mb->icon();
  } else if (auto* in = qobject_cast<QInputDialog*>(w)) {
    s.kind = QStringLiteral("QInputDialog");
    s.text = in->labelText();
  }
  return s;
}

// Answers modal dialogs in the order they appear with the queued actions. A
// dialog nobody expected is recorded and rejected, so a test never hangs.
class ModalDriver {
 public:
  ModalDriver() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }
  ModalDriver(const ModalDriver&) = delete;
  ModalDriver& operator=(const ModalDriver&) = delete;

  ModalDriver& Then(Action a) {
    queue_.push_back(std::move(a));
    return *this;
  }
  std::size_t Pending() const { return queue_.size(); }

  std::vector<Shown> shown;
  int unexpected = 0;

 private:
  void Poll() {
    QWidget* m = QApplication::activeModalWidget();
    if (!m || m->property("lumoraTestSeen").toBool()) return;
    m->setProperty("lumoraTestSeen", true);
    shown.push_back(Describe(m));
    Action a;
    if (queue_.empty()) {
      ++unexpected;
      a = [](QWidget* w) {
        if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
        else w->close();
      };
    } else {
      a = std::move(queue_.front());
      queue_.pop_front();
    }
    // Run outside this timer: the action may open a dialog of its own, and
    // the timer has to keep polling inside that dialog's loop.
    QPointer<QWidget> target(m);
    QTimer::singleShot(0, m, [a, target] {
      if (target) a(target);
    });
  }

  QTimer timer_;
  std::deque<Action> queue_;
};

// Actions.
inline Action Press(const char* objectName) {
  return [name = QString::fromLatin1(objectName)](QWidget* w) {
    auto* b = w->findChild<QAbstractButton*>(name);
    QVERIFY2(b, qPrintable(QStringLiteral("no button ") + name));
    b->click();
  };
}
// Ok of a Pesan box or of a standard box.
inline Action Ok() {
  return [](QWidget* w) {
    if (auto* mb = qobject_cast<QMessageBox*>(w)) {
      mb->button(QMessageBox::Ok)->click();
      return;
    }
    auto* b = w->findChild<QAbstractButton*>(QStringLiteral("OkButton"));
    QVERIFY(b);
    b->click();
  };
}
inline Action Reject() {
  return [](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); };
}
inline Action Answer(const QString& text) {
  return [text](QWidget* w) {
    auto* in = qobject_cast<QInputDialog*>(w);
    QVERIFY(in);
    in->setTextValue(text);
    in->accept();
  };
}
inline Action Do(std::function<void(QWidget*)> f) { return f; }

// A program folder in a temporary directory; the ini file is named after the program.
struct ProgramFolder {
  QTemporaryDir dir;
  std::string location() const { return dir.path().toStdString() + "/"; }
  std::string ini() const { return location() + "api-lumora.ini"; }
  void WriteIni(const std::string& text) const {
    std::ofstream(ini(), std::ios::binary | std::ios::trunc) << text;
  }
  std::string ReadIni() const {
    std::ifstream in(ini(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

// The keys of one section exactly as the file holds them (present-but-empty
// keys included), or nothing when the section is missing.
inline std::map<std::string, std::string> RawSection(const std::string& file, const std::string& section) {
  std::ifstream in(file, std::ios::binary);
  std::map<std::string, std::string> keys;
  std::string line;
  bool inside = false;
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      inside = lower(line) == "[" + lower(section) + "]";
      if (inside) keys["[section]"] = "";
      continue;
    }
    const auto eq = line.find('=');
    if (inside && eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

inline std::string Ini(const std::string& file, const std::string& section, const std::string& key) {
  return IniGetStringValue(file, section, key, "");
}

// A profile for the test database with enciphered credentials.
inline std::string TestProfile(const std::string& name, const std::string& database = "vzq_online") {
  const test::DbConfig c = test::DbConfig::FromEnv();
  return "Name=" + name + "\nHost=" + c.host + "\nPort=" + std::to_string(c.port) +
         "\nUserName=" + EncryptPass(c.user) + "\nPassword=" + EncryptPass(c.password) +
         "\nDatabaseName=" + database + "\n";
}

using test::FreePort;

// Another program listening on all local addresses on a free port (0 when
// that failed), until the end of the scope.
struct ListeningSocket {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  unsigned short port = 0;
  ListeningSocket() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
  }
  ~ListeningSocket() { ::close(fd); }
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;
};

// 1.5 as the C library writes it under the process's number forms.
inline std::string CNumber() {
  char text[16];
  std::snprintf(text, sizeof text, "%.1f", 1.5);
  return text;
}

// Puts the C library's numbers under a desktop locale with a decimal comma,
// as the toolkit does at start on an Indonesian desktop. The locale is built
// into `dir` when the system has none installed; false when it cannot be had.
inline bool UseDecimalCommaLocale(const QTemporaryDir& dir) {
  if (std::setlocale(LC_NUMERIC, "id_ID.UTF-8")) return CNumber() == "1,5";
  const QString built = dir.path() + QStringLiteral("/id_ID.UTF-8");
  if (!QFileInfo::exists(built))
    QProcess::execute(QStringLiteral("localedef"), {"-c", "-i", "id_ID", "-f", "UTF-8", built});
  qputenv("LOCPATH", dir.path().toLocal8Bit());
  const bool ok = std::setlocale(LC_NUMERIC, "id_ID.UTF-8") != nullptr;
  qunsetenv("LOCPATH");
  return ok && CNumber() == "1,5";
}

// The offscreen platform and an API secret, before the application exists.
inline void PrepareEnvironment() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qEnvironmentVariableIsEmpty("LUMORA_API_SECRET")) qputenv("LUMORA_API_SECRET", test::kSecret);
}

}  // namespace lumora::guitest

#define LUMORA_GUI_TEST_MAIN(TestClass)                   \
  int main(int argc, char** argv) {                       \
    lumora::guitest::PrepareEnvironment();                \
    QApplication app(argc, argv);                         \
    app.setAttribute(Qt::AA_Use96Dpi, true);              \
    TestClass tc;                                         \
    return QTest::qExec(&tc, argc, argv);                 \
  }
