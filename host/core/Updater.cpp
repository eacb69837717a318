#include "host/core/Updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "framework/ini/IniFile.h"
#include "framework/util/DateParse.h"
#include "framework/util/TemolabsVAR.h"
#include "host/core/ServerHost.h"

extern char** environ;

namespace lumora {

namespace fs = std::filesystem;

UpdaterMachine UpdaterMachine::Real() {
  return UpdaterMachine{[] { return lumora::IsConnectedToInternet(); }, [] { return lumora::GetLocalIP(); }};
}

namespace update {
namespace {

void CurlInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlHandle {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  ~CurlHandle() {
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
  }
};

// A file descriptor closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { Close(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now; false when the close reported an error (a write that did not reach the file).
  bool Close() {
    const bool closed = fd_ < 0 || ::close(fd_) == 0;
    fd_ = -1;
    return closed;
  }

 private:
  int fd_;
};

// Windows tools write "\" between folders; both are taken as separators.
std::vector<std::string> Steps(std::string_view name) {
  std::vector<std::string> steps;
  std::string cur;
  for (char ch : name) {
    if (ch == '/' || ch == '\\') {
      steps.push_back(cur);
      cur.clear();
    } else {
      cur += ch;
    }
  }
  steps.push_back(cur);
  return steps;
}

bool Unsafe(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return true;
  if (name.size() >= 2 && name[1] == ':') return true;  // a drive letter
  for (const std::string& s : Steps(name))
    if (s == "..") return true;
  return false;
}

// Opens the updater's folder as the operator set it up (a link there is
// theirs) and then each of `steps` below it without following a link, so
// that nothing planted inside can carry a write elsewhere. A missing step is
// created when `create`, else an empty Fd comes back. A step that is a link
// or no folder is thrown.
Fd OpenFolder(const std::string& base, const std::vector<std::string>& steps, bool create) {
  Fd folder(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) throw std::runtime_error("cannot open the folder " + base);
  std::string walked = base;
  for (const std::string& step : steps) {
    if (step.empty() || step == ".") continue;
    walked += (walked.empty() || walked.back() == '/' ? "" : "/") + step;
    if (create && ::mkdirat(folder.get(), step.c_str(), 0777) != 0 && errno != EEXIST)
      throw std::runtime_error("cannot create the folder " + walked);
    Fd next(::openat(folder.get(), step.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      if (errno == ENOENT && !create) return Fd();
      throw std::runtime_error("'" + walked + "' is a link or no folder; the updater writes nothing through it");
    }
    folder = std::move(next);
  }
  return folder;
}

// The folder holding target (opened as above) and the file's own name.
Fd OpenParent(const Target& target, bool create, std::string* name) {
  std::vector<std::string> steps = Steps(target.relative);
  *name = steps.back();
  steps.pop_back();
  return OpenFolder(target.folder, steps, create);
}

// A file written afresh in an opened folder. The bytes go to name + ".part":
// whatever stands there (an earlier attempt, a planted link) is removed and
// the file created anew, exclusively and without following a link, and its
// permissions are set on the open file. Commit renames it over `name`, which
// replaces a link standing there rather than writing through it. Dropped
// without Commit, the temporary file goes.
class NewFile {
 public:
  NewFile(Fd folder, std::string name) : folder_(std::move(folder)), name_(std::move(name)), temp_(name_ + ".part") {
    ::unlinkat(folder_.get(), temp_.c_str(), 0);
    file_ = Fd(::openat(folder_.get(), temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile() {
    if (!committed_) {
      file_.Close();
      ::unlinkat(folder_.get(), temp_.c_str(), 0);
    }
  }
  bool Opened() const { return static_cast<bool>(file_); }
  bool Write(const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(file_.get(), data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
  // Permission bits (when given), then into place; false when any of it failed.
  bool Commit(std::optional<mode_t> mode = std::nullopt) {
    bool ok = Opened() && (!mode || ::fchmod(file_.get(), *mode) == 0);
    ok = file_.Close() && ok;
    committed_ = ok && ::renameat(folder_.get(), temp_.c_str(), folder_.get(), name_.c_str()) == 0;
    return committed_;
  }

 private:
  Fd folder_;
  std::string name_, temp_;
  Fd file_;
  bool committed_ = false;
};

std::size_t WriteToFile(char* data, std::size_t size, std::size_t count, void* file) {
  return static_cast<NewFile*>(file)->Write(data, size * count) ? size * count : 0;
}

// Runs a prepared transfer into target. An earlier copy is removed first, so
// a failed transfer never leaves one that a later step could mistake for
// the real thing.
bool Transfer(CurlHandle& c, const Target& target, std::string* error) {
  std::string name;
  Fd folder = OpenParent(target, true, &name);
  ::unlinkat(folder.get(), name.c_str(), 0);
  NewFile out(std::move(folder), name);
  if (!out.Opened()) {
    if (error) *error = "cannot write " + target.Path();
    return false;
  }
  char message[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c.h, CURLOPT_WRITEFUNCTION, WriteToFile);
  curl_easy_setopt(c.h, CURLOPT_WRITEDATA, &out);
  curl_easy_setopt(c.h, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(c.h, CURLOPT_NOSIGNAL, 1L);
  // A transfer that stalls for a minute is given up rather than blocking the window for ever.
  curl_easy_setopt(c.h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c.h, CURLOPT_LOW_SPEED_TIME, 60L);
  const CURLcode rc = curl_easy_perform(c.h);
  if (rc != CURLE_OK) {
    if (error) *error = message[0] ? message : curl_easy_strerror(rc);
    return false;
  }
  if (!out.Commit()) {
    if (error) *error = "cannot write " + target.Path();
    return false;
  }
  return true;
}

std::string ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

}  // namespace

std::string Target::Path() const {
  return folder + (folder.empty() || folder.back() == '/' ? "" : "/") + relative;
}

bool HttpGet(const std::string& url, const Target& file, std::string* error) {
  CurlInitOnce();
  CurlHandle c;
  if (c.h == nullptr) {
    if (error) *error = "no HTTP client";
    return false;
  }
  curl_easy_setopt(c.h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c.h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c.h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c.h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c.h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c.h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c.h, CURLOPT_CONNECTTIMEOUT, 30L);
  // Proxies and caches on the way must not hand out an old descriptor.
  c.headers = curl_slist_append(c.headers, "Cache-Control: no-cache");
  c.headers = curl_slist_append(c.headers, "Pragma: no-cache");
  curl_easy_setopt(c.h, CURLOPT_HTTPHEADER, c.headers);
  return Transfer(c, file, error);
}

bool FtpGet(const FtpSite& site, const std::string& name, const Target& file, std::string* error) {
  CurlInitOnce();
  CurlHandle c;
  if (c.h == nullptr) {
    if (error) *error = "no FTP client";
    return false;
  }
  // The stored folder carries its own trailing "/" and is joined to "updater" as it is.
  std::string path = site.folder + "updater/";
  char* escaped = curl_easy_escape(c.h, name.c_str(), static_cast<int>(name.size()));
  if (escaped == nullptr) return false;
  const std::string url = "ftp://" + site.host + "/" + path + escaped;
  curl_free(escaped);
  curl_easy_setopt(c.h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c.h, CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(c.h, CURLOPT_USERNAME, site.user.c_str());
  curl_easy_setopt(c.h, CURLOPT_PASSWORD, site.password.c_str());
  curl_easy_setopt(c.h, CURLOPT_FTPPORT, nullptr);  // passive
  curl_easy_setopt(c.h, CURLOPT_CONNECTTIMEOUT_MS, 120000L);
  curl_easy_setopt(c.h, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
  return Transfer(c, file, error);
}

void MakeFolder(const Target& folder) { OpenFolder(folder.folder, Steps(folder.relative), true); }

void RemoveFile(const Target& file) {
  std::string name;
  const Fd folder = OpenParent(file, false, &name);
  if (folder) ::unlinkat(folder.get(), name.c_str(), 0);
}

std::string SignedText(std::string_view version, std::string_view entry, const std::string& bytes) {
  std::string text;
  text.append(version).append("\n").append(entry).append("\n").append(Sha256Hex(bytes)).append("\n");
  return text;
}

bool VerifySignature(const std::string& file, const std::string& sigFile, const std::string& publicKeyPem,
                     std::string_view version, std::string_view entry, std::string* why) {
  auto fail = [why](const std::string& text) {
    if (why) *why = text;
    return false;
  };
  if (publicKeyPem.empty()) return fail("no update public key is set");
  std::error_code ec;
  if (!fs::is_regular_file(sigFile, ec)) return fail("the signature file is missing");
  FILE* pem = std::fopen(publicKeyPem.c_str(), "r");
  if (pem == nullptr) return fail("the update public key " + publicKeyPem + " cannot be read");
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_PUBKEY(pem, nullptr, nullptr, nullptr),
                                                          EVP_PKEY_free);
  std::fclose(pem);
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519)
    return fail("the update public key is no Ed25519 public key");
  const std::string text = SignedText(version, entry, ReadAll(file));
  const std::string sig = ReadAll(sigFile);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return fail("the signature cannot be checked");
  const int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                                  reinterpret_cast<const unsigned char*>(text.data()), text.size());
  if (ok != 1) return fail("the signature does not match");
  return true;
}

int ExtractArchive(const std::string& archive, const Target& folder) {
  int err = 0;
  std::unique_ptr<zip_t, decltype(&zip_discard)> za(zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err),
                                                    zip_discard);
  if (!za) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    const std::string text = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw std::runtime_error("'" + archive + "' is not a valid archive: " + text);
  }
  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  // Each entry as the steps of its path below the folder, "." and blanks left out.
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> paths;
  const std::vector<std::string> root = Steps(folder.relative);
  for (zip_int64_t i = 0; i < count; ++i) {
    // Names are stored in the DOS code page unless flagged as UTF-8; libzip
    // converts either to UTF-8.
    const char* name = zip_get_name(za.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (name == nullptr) throw std::runtime_error("'" + archive + "' is damaged");
    if (Unsafe(name)) throw std::runtime_error("'" + archive + "' holds the entry '" + std::string(name) +
                                               "', which points outside the update folder; nothing was extracted");
    names.emplace_back(name);
    std::vector<std::string> path = root;
    for (const std::string& s : Steps(name))
      if (!s.empty() && s != ".") path.push_back(s);
    // A link planted inside the update folder must not carry a file
    // elsewhere: such an archive is refused before anything is written.
    const bool isDir = names.back().back() == '/' || names.back().back() == '\\';
    try {
      OpenFolder(folder.folder, std::vector<std::string>(path.begin(), path.end() - (isDir ? 0 : 1)), false);
    } catch (const std::runtime_error& e) {
      throw std::runtime_error("'" + names.back() + "' cannot be extracted: " + e.what() + "; nothing was extracted");
    }
    paths.push_back(std::move(path));
  }
  int written = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    std::vector<std::string> path = paths[i];
    if (path.size() == root.size()) continue;
    const bool isDir = names[i].back() == '/' || names[i].back() == '\\';
    if (isDir) {
      OpenFolder(folder.folder, path, true);
      continue;
    }
    const std::string name = path.back();
    path.pop_back();
    NewFile out(OpenFolder(folder.folder, path, true), name);
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> zf(zip_fopen_index(za.get(), static_cast<zip_uint64_t>(i), 0),
                                                          zip_fclose);
    if (!zf) continue;  // damaged entry: not extracted
    if (!out.Opened()) throw std::runtime_error("cannot write '" + names[i] + "' into the update folder");
    bool good = true;
    char buf[1 << 16];
    zip_int64_t n = 0;
    while (good && (n = zip_fread(zf.get(), buf, sizeof buf)) > 0) good = out.Write(buf, static_cast<std::size_t>(n));
    if (!good || n != 0) continue;
    std::optional<mode_t> mode;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za.get(), static_cast<zip_uint64_t>(i), 0, &opsys, &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0777) != 0)
      mode = (attributes >> 16) & 0777;  // only the permission bits: never set-id bits from a download
    if (!out.Commit(mode)) throw std::runtime_error("cannot write '" + names[i] + "' into the update folder");
    ++written;
  }
  return written;
}

bool StartProgram(const std::string& path) {
  {
    // Never a link planted at the setup program's name; the execute bit is
    // set on the file opened, not on whatever the name leads to.
    const Fd program(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!program || ::fstat(program.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if ((st.st_mode & S_IXUSR) == 0 && ::fchmod(program.get(), (st.st_mode & 07777) | S_IXUSR) != 0) return false;
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own session: the setup outlives the server it replaces.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::string arg0 = path;
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, path.c_str(), nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  return rc == 0;
}

std::string EntryPath(std::string_view entry) {
  const std::vector<std::string> steps = Steps(entry);
  bool bad = Unsafe(entry) || steps.size() > 2;
  for (const std::string& s : steps)
    if (s.empty() || s == "." || s == "..") bad = true;
  if (bad) throw std::runtime_error("'" + std::string(entry) + "' is not a valid update file entry");
  return steps.size() == 2 ? steps[0] + "/" + steps[1] : steps[0];
}

}  // namespace update

namespace {

// The descriptor's entry numbered n; "0" ends the list.
std::string Entry(const std::string& descriptor, const std::string& section, long long n) {
  return IniGetStringValue(descriptor, section, std::to_string(n), "0");
}

long long Number(const std::string& version) {
  const auto n = VersionNumber(version);
  if (!n) throw std::runtime_error("'" + version + "' is not a valid integer value");
  return *n;
}

int DayNumber(const DateTime& d) { return d.year * 10000 + d.month * 100 + d.day; }

}  // namespace

void Updater(ServerHost& host, const UpdaterUi& ui, const UpdaterMachine& machine) {
  if (!machine.IsConnectedToInternet()) {
    ui.Balloon("Tidak connect ke internet...!");
    return;
  }
  // The updater works beside the ini file: with --ini the program's own
  // folder may be one its service cannot write, and never needs to.
  const std::string ini = fs::absolute(host.IniFile()).string();
  const std::string F = fs::path(ini).parent_path().string() + "/";
  const std::string N = fs::path(ini).stem().string();
  ui.Balloon("Checking New Version...");
  const std::string setting = host.GetParameter("SETTING_UPDATE", "");
  ui.Balloon("Setting Using : " + setting);
  const std::string L = machine.LocalIP();

  // An old descriptor left in the folder must never stand in for the one
  // the server publishes now.
  const std::string descriptor = F + "update.ini";
  update::RemoveFile({F, "update.ini"});
  auto failed = [&ui] {
    ui.Pesan(2, "Update Gagal...!");
    ui.Balloon("Update gagal...");
  };
  // Only the institution's own update server has addresses to fetch from.
  if (setting != "QOVAR") {
    failed();
    return;
  }
  const std::string ipServer = host.GetParameter("IP_SERVER_UPDATE", "");
  const bool inside = L == ipServer;
  const std::string S = inside ? host.GetParameter("IP_SERVER_UPDATE_LOKAL", "") : ipServer;
  const std::string U = "http://" + S + "/upload/updater/update" + N + ".ini";
  ui.Balloon("Download file " + U + "...");
  if (!update::HttpGet(U, {F, "update.ini"}, nullptr)) {
    failed();
    return;
  }
  const std::string V = host.GetParameter("UPDATE_VIA", "HTTP");

  long long K = StrToInt(IniGetStringValue(descriptor, N, "JumlahFiles", "1"));
  std::string E = Entry(descriptor, N, K);
  const std::string cLast = host.GetParameter("LAST_VERSION_API_NOVU", "1.0.0.0");
  const long long nLast = Number(cLast);
  std::string cDown = IniGetStringValue(ini, "Configuration", "LastVersionDownload", "1.0.0.0");
  std::error_code ec;
  if (!fs::exists(F + "update/" + update::EntryPath(E), ec)) cDown = "1.0.0.0";
  const long long nDown = Number(cDown);
  const DateTime T = StrToDate(IniGetStringValue(descriptor, N, "TglExpired", "01/01/2013"));

  if (nLast == nDown) {
    ui.Balloon("Versi Terbaru sudah berhasil didownload...");
  } else if (!ui.Pesan(3, "Versi Terbaru telah tersedia, Download Update sekarang ?")) {
    if (DayNumber(host.dTglSystem()) < DayNumber(T)) return;
    ui.Pesan(1, "Anda diwajibkan update program saat ini juga...!");
  }

  K = StrToInt(IniGetStringValue(descriptor, N, "JumlahFiles", "1"));
  E = Entry(descriptor, N, K);
  ui.Balloon("Proses download file " + E + ", harap tunggu sampai selesai download...");
  auto subFolder = [](const std::string& path) {
    const auto slash = path.find('/');
    return slash == std::string::npos ? std::string() : "/" + path.substr(0, slash);
  };
  update::MakeFolder({F, "Backup" + subFolder(update::EntryPath(E))});
  update::MakeFolder({F, "update"});

  std::string keyFile = IniGetStringValue(ini, "Configuration", "UpdatePublicKey", "");
  if (!keyFile.empty() && fs::path(keyFile).is_relative()) keyFile = F + keyFile;
  // A file that does not carry the publisher's signature is removed before
  // anything could extract or start it.
  auto verified = [&](const std::string& entry) {
    const update::Target file{F, "update/" + update::EntryPath(entry)};
    const update::Target sig{F, file.relative + ".sig"};
    std::string why;
    if (update::VerifySignature(file.Path(), sig.Path(), keyFile, cLast, entry, &why)) return true;
    update::RemoveFile(file);
    update::RemoveFile(sig);
    ui.Pesan(2, "File " + entry + " ditolak dan dihapus, tanda tangan tidak sah (" + why + ")...!");
    return false;
  };

  bool refused = false;
  if (nLast != nDown) {
    for (long long n = K; Entry(descriptor, N, n) != "0"; ++n) {
      E = Entry(descriptor, N, n);
      const std::string path = update::EntryPath(E);
      const std::string P = subFolder(path);
      update::MakeFolder({F, "Backup" + P});
      update::MakeFolder({F, "update" + P});
      const update::Target file{F, "update/" + path};
      const update::Target sig{F, file.relative + ".sig"};
      update::RemoveFile(file);
      update::RemoveFile(sig);
      bool got = false;
      if (V == "HTTP") {
        const std::string url = "http://" + S + "/upload/updater/" + path;
        ui.Balloon("Proses download file " + url + " to " + file.Path());
        got = update::HttpGet(url, file, nullptr);
        // A signature that cannot be fetched is found missing by the check below.
        if (got) update::HttpGet(url + ".sig", sig, nullptr);
        if (!got) ui.Balloon("Proses Download file " + E + " gagal...!");
        ui.Balloon("Proses Download file " + E + " selesai...");
      } else {
        // A machine inside the update server's network uses its inside address.
        const std::string suffix = inside ? "_LOKAL" : "";
        update::FtpSite site;
        site.host = host.GetParameter("FTP_NAME" + suffix, "");
        site.user = host.GetParameter("FTP_USER" + suffix, "");
        site.password = host.GetParameter("FTP_PASSWORD" + suffix, "");
        if (!Empty(site.password)) site.password = DecryptPass(site.password);
        site.folder = host.GetParameter("FTP_FOLDER" + suffix, "");
        const std::string name = fs::path(path).filename().string();
        got = update::FtpGet(site, name, file, nullptr);
        if (got) update::FtpGet(site, name + ".sig", sig, nullptr);
        if (!got) ui.Pesan(1, "File " + E + " Gagal didownload...!");
      }
      if (!got) {
        update::RemoveFile(file);
        update::RemoveFile(sig);
      } else if (!verified(E)) {
        refused = true;
      }
      if (ui.ProcessMessages) ui.ProcessMessages();
    }
  }
  if (refused) {
    IniSetStringValue(ini, "Configuration", "LastVersionDownload", "1.0.0.0");
    return;
  }

  const std::string archive = F + "update/" + update::EntryPath(E);
  if (fs::exists(archive, ec)) {
    // Checked again here: a skipped download extracts what an earlier run left.
    if (!verified(E)) {
      IniSetStringValue(ini, "Configuration", "LastVersionDownload", "1.0.0.0");
      return;
    }
    IniSetStringValue(ini, "Configuration", "LastVersionDownload", cLast);
    ui.Balloon("Proses Extract file " + E);
    update::ExtractArchive(archive, {F, "update"});
    ui.Balloon("Proses Extract file " + E + " selesai...");
    const std::string X = fs::path(archive).replace_extension().string();
    // A link planted at the setup program's name is not a setup program.
    if (fs::symlink_status(X, ec).type() == fs::file_type::regular) {
      if (!ui.Pesan(3, "System akan menutup semua Aplikasi " + N + " yang masih aktif\r\ndan menjalankan Setup Aplikasi " +
                           N + " Versi " + cLast + "\r\ndan pastikan pekerjaan anda telah tersimpan..., Lanjutkan ?"))
        return;
      if (!ui.Pesan(3,
                    "Program akan menutup semua aplikasi yang terkait\r\ndan menjalankan Setup Program dengan Versi yang "
                    "baru\r\ndan pastikan pekerjaan anda telah tersimpan..., Lanjutkan ?"))
        return;
      if (ui.StartProgram(X)) ui.EndApplication();
    }
  } else {
    IniSetStringValue(ini, "Configuration", "LastVersionDownload", "1.0.0.0");
    ui.Balloon("File " + E + " tidak ada..., silahkan ulangi kembali");
  }
}

}  // namespace lumora
