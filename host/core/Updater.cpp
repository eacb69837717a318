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
#include "framework/request/MyTemLib.h"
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

// LastVersionDownload when nothing usable has been downloaded.
constexpr const char* kNothingDownloaded = "1.0.0.0";

long long VersionAsNumber(const std::string& version) {
  const auto number = VersionNumber(version);
  if (!number) throw NotAnInteger(version);
  return *number;
}

int DayNumber(const DateTime& d) { return d.year * 10000 + d.month * 100 + d.day; }

// One run of the updater, step by step, with what the steps share.
class UpdateRun {
 public:
  UpdateRun(ServerHost& host, const UpdaterUi& ui, const UpdaterMachine& machine)
      : host_(host),
        ui_(ui),
        machine_(machine),
        // The updater works beside the ini file: with --ini the program's own
        // folder may be one its service cannot write, and never needs to.
        iniFile_(fs::absolute(host.IniFile()).string()),
        folder_(fs::path(iniFile_).parent_path().string() + "/"),
        programName_(fs::path(iniFile_).stem().string()),
        descriptor_(folder_ + "update.ini") {}

  void Run() {
    if (!machine_.IsConnectedToInternet()) {
      ui_.Balloon("Tidak connect ke internet...!");
      return;
    }
    if (!FetchDescriptor()) return;
    transport_ = host_.GetParameter("UPDATE_VIA", "HTTP");
    const Plan plan = PlanDownload();
    if (plan == Plan::Stop) return;

    std::string archiveEntry = ListedEntry(FirstEntryNumber());
    ui_.Balloon("Proses download file " + archiveEntry + ", harap tunggu sampai selesai download...");
    update::MakeFolder({folder_, "Backup" + SubFolderStep(update::EntryPath(archiveEntry))});
    update::MakeFolder({folder_, "update"});
    if (plan == Plan::Download) {
      const std::optional<std::string> lastEntry = DownloadListedFiles(archiveEntry);
      if (!lastEntry) {
        SetLastVersionDownload(kNothingDownloaded);
        return;
      }
      archiveEntry = *lastEntry;
    }
    InstallArchive(archiveEntry);
  }

 private:
  enum class Plan { Stop, UseEarlierDownload, Download };

  // A listed entry, and where its file and its signature go.
  struct ListedFile {
    ListedFile(const std::string& folder, std::string listed)
        : entry(std::move(listed)),
          path(update::EntryPath(entry)),
          file{folder, "update/" + path},
          signature{folder, file.relative + ".sig"} {}
    std::string entry;  // as the descriptor lists it ("sub\file.zip")
    std::string path;   // below the update folder ("sub/file.zip")
    update::Target file, signature;
  };

  // Picks the update server and fetches the descriptor from it into
  // update.ini; false (after telling the operator) when there is none.
  bool FetchDescriptor() {
    ui_.Balloon("Checking New Version...");
    const std::string setting = host_.GetParameter("SETTING_UPDATE", "");
    ui_.Balloon("Setting Using : " + setting);
    const std::string localIP = machine_.LocalIP();
    // An old descriptor left in the folder must never stand in for the one
    // the server publishes now.
    update::RemoveFile({folder_, "update.ini"});
    // Only the institution's own update server has addresses to fetch from.
    if (setting != "QOVAR") {
      TellUpdateFailed();
      return false;
    }
    const std::string outsideAddress = host_.GetParameter("IP_SERVER_UPDATE", "");
    insideNetwork_ = localIP == outsideAddress;
    server_ = insideNetwork_ ? host_.GetParameter("IP_SERVER_UPDATE_LOKAL", "") : outsideAddress;
    const std::string url = "http://" + server_ + "/upload/updater/update" + programName_ + ".ini";
    ui_.Balloon("Download file " + url + "...");
    if (!update::HttpGet(url, {folder_, "update.ini"}, nullptr)) {
      TellUpdateFailed();
      return false;
    }
    return true;
  }

  void TellUpdateFailed() {
    ui_.Pesan(2, "Update Gagal...!");
    ui_.Balloon("Update gagal...");
  }

  // Whether the published version still has to be downloaded, and whether
  // the operator lets it: a download put off is required from TglExpired on.
  Plan PlanDownload() {
    const std::string firstEntry = ListedEntry(FirstEntryNumber());
    publishedVersion_ = host_.GetParameter("LAST_VERSION_API_NOVU", "1.0.0.0");
    const long long published = VersionAsNumber(publishedVersion_);
    std::string downloadedVersion =
        IniGetStringValue(iniFile_, "Configuration", "LastVersionDownload", kNothingDownloaded);
    std::error_code ec;
    if (!fs::exists(folder_ + "update/" + update::EntryPath(firstEntry), ec)) downloadedVersion = kNothingDownloaded;
    const long long downloaded = VersionAsNumber(downloadedVersion);
    const DateTime expiry = StrToDate(IniGetStringValue(descriptor_, programName_, "TglExpired", "01/01/2013"));

    if (published == downloaded) {
      ui_.Balloon("Versi Terbaru sudah berhasil didownload...");
      return Plan::UseEarlierDownload;
    }
    if (!ui_.Pesan(3, "Versi Terbaru telah tersedia, Download Update sekarang ?")) {
      if (DayNumber(host_.dTglSystem()) < DayNumber(expiry)) return Plan::Stop;
      ui_.Pesan(1, "Anda diwajibkan update program saat ini juga...!");
    }
    return Plan::Download;
  }

  // Downloads every listed file from the first entry on, each with its
  // signature, and checks it. The entry of the last file listed (firstEntry
  // when the list is empty), or nothing when a file was refused.
  std::optional<std::string> DownloadListedFiles(const std::string& firstEntry) {
    std::string entry = firstEntry;
    bool refused = false;
    for (long long number = FirstEntryNumber(); ListedEntry(number) != "0"; ++number) {
      entry = ListedEntry(number);
      const ListedFile listed(folder_, entry);
      update::MakeFolder({folder_, "Backup" + SubFolderStep(listed.path)});
      update::MakeFolder({folder_, "update" + SubFolderStep(listed.path)});
      update::RemoveFile(listed.file);
      update::RemoveFile(listed.signature);
      const bool fetched = transport_ == "HTTP" ? FetchOverHttp(listed) : FetchOverFtp(listed);
      if (!fetched) {
        update::RemoveFile(listed.file);
        update::RemoveFile(listed.signature);
      } else if (!Verified(listed)) {
        refused = true;
      }
      if (ui_.ProcessMessages) ui_.ProcessMessages();
    }
    if (refused) return std::nullopt;
    return entry;
  }

  bool FetchOverHttp(const ListedFile& listed) {
    const std::string url = "http://" + server_ + "/upload/updater/" + listed.path;
    ui_.Balloon("Proses download file " + url + " to " + listed.file.Path());
    const bool fetched = update::HttpGet(url, listed.file, nullptr);
    // A signature that cannot be fetched is found missing by the check.
    if (fetched) update::HttpGet(url + ".sig", listed.signature, nullptr);
    if (!fetched) ui_.Balloon("Proses Download file " + listed.entry + " gagal...!");
    ui_.Balloon("Proses Download file " + listed.entry + " selesai...");
    return fetched;
  }

  bool FetchOverFtp(const ListedFile& listed) {
    // A machine inside the update server's network uses its inside address.
    const std::string suffix = insideNetwork_ ? "_LOKAL" : "";
    update::FtpSite site;
    site.host = host_.GetParameter("FTP_NAME" + suffix, "");
    site.user = host_.GetParameter("FTP_USER" + suffix, "");
    site.password = host_.GetParameter("FTP_PASSWORD" + suffix, "");
    if (!Empty(site.password)) site.password = DecryptPass(site.password);
    site.folder = host_.GetParameter("FTP_FOLDER" + suffix, "");
    // The FTP folder holds every file without its sub-folder.
    const std::string name = fs::path(listed.path).filename().string();
    const bool fetched = update::FtpGet(site, name, listed.file, nullptr);
    if (fetched) update::FtpGet(site, name + ".sig", listed.signature, nullptr);
    if (!fetched) ui_.Pesan(1, "File " + listed.entry + " Gagal didownload...!");
    return fetched;
  }

  // Whether the file of entry carries the publisher's signature for the
  // published version. One that does not is removed, with its signature,
  // before anything could extract or start it.
  bool Verified(const ListedFile& listed) {
    std::string keyFile = IniGetStringValue(iniFile_, "Configuration", "UpdatePublicKey", "");
    if (!keyFile.empty() && fs::path(keyFile).is_relative()) keyFile = folder_ + keyFile;
    std::string why;
    if (update::VerifySignature(listed.file.Path(), listed.signature.Path(), keyFile, publishedVersion_, listed.entry,
                                &why))
      return true;
    update::RemoveFile(listed.file);
    update::RemoveFile(listed.signature);
    ui_.Pesan(2, "File " + listed.entry + " ditolak dan dihapus, tanda tangan tidak sah (" + why + ")...!");
    return false;
  }

  // Extracts the archive of entry into the update folder and offers to run
  // the setup program it holds.
  void InstallArchive(const std::string& entry) {
    const ListedFile archive(folder_, entry);
    std::error_code ec;
    if (!fs::exists(archive.file.Path(), ec)) {
      SetLastVersionDownload(kNothingDownloaded);
      ui_.Balloon("File " + entry + " tidak ada..., silahkan ulangi kembali");
      return;
    }
    // Checked again here: a skipped download extracts what an earlier run left.
    if (!Verified(archive)) {
      SetLastVersionDownload(kNothingDownloaded);
      return;
    }
    SetLastVersionDownload(publishedVersion_);
    ui_.Balloon("Proses Extract file " + entry);
    update::ExtractArchive(archive.file.Path(), {folder_, "update"});
    ui_.Balloon("Proses Extract file " + entry + " selesai...");
    const std::string setupProgram = fs::path(archive.file.Path()).replace_extension().string();
    // A link planted at the setup program's name is not a setup program.
    if (fs::symlink_status(setupProgram, ec).type() == fs::file_type::regular) StartSetup(setupProgram);
  }

  // Two questions, then the setup program runs and the application ends.
  void StartSetup(const std::string& setupProgram) {
    if (!ui_.Pesan(3, "System akan menutup semua Aplikasi " + programName_ +
                          " yang masih aktif\r\ndan menjalankan Setup Aplikasi " + programName_ + " Versi " +
                          publishedVersion_ + "\r\ndan pastikan pekerjaan anda telah tersimpan..., Lanjutkan ?"))
      return;
    if (!ui_.Pesan(3,
                   "Program akan menutup semua aplikasi yang terkait\r\ndan menjalankan Setup Program dengan Versi yang "
                   "baru\r\ndan pastikan pekerjaan anda telah tersimpan..., Lanjutkan ?"))
      return;
    if (ui_.StartProgram(setupProgram)) ui_.EndApplication();
  }

  // JumlahFiles: the number of the first listed entry (not a count).
  long long FirstEntryNumber() const {
    return StrToInt(IniGetStringValue(descriptor_, programName_, "JumlahFiles", "1"));
  }
  // The descriptor's entry numbered number; "0" ends the list.
  std::string ListedEntry(long long number) const {
    return IniGetStringValue(descriptor_, programName_, std::to_string(number), "0");
  }
  // "/sub" for an entry path in a sub-folder ("sub/file.zip"), "" otherwise.
  static std::string SubFolderStep(const std::string& entryPath) {
    const auto slash = entryPath.find('/');
    return slash == std::string::npos ? std::string() : "/" + entryPath.substr(0, slash);
  }
  void SetLastVersionDownload(const std::string& version) {
    IniSetStringValue(iniFile_, "Configuration", "LastVersionDownload", version);
  }

  ServerHost& host_;
  const UpdaterUi& ui_;
  const UpdaterMachine& machine_;
  const std::string iniFile_;
  // The folder the updater works in, with its trailing separator.
  const std::string folder_;
  // The ini file's name without its extension: the descriptor's section, and
  // the program's name in the questions.
  const std::string programName_;
  const std::string descriptor_;
  std::string server_;
  bool insideNetwork_ = false;
  std::string transport_;
  std::string publishedVersion_;
};

}  // namespace

void Updater(ServerHost& host, const UpdaterUi& ui, const UpdaterMachine& machine) {
  UpdateRun(host, ui, machine).Run();
}

}  // namespace lumora
