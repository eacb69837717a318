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
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "framework/ini/IniFile.h"
#include "framework/request/MyTemLib.h"
#include "framework/util/DateParse.h"
#include "framework/util/Failure.h"
#include "framework/util/Log.h"
#include "framework/util/TemolabsVAR.h"
#include "host/core/ServerHost.h"

extern char** environ;

namespace lumora {

namespace fs = std::filesystem;

UpdaterMachine UpdaterMachine::Real() {
  return UpdaterMachine{[] { return lumora::IsConnectedToInternet(); }, [] { return lumora::GetLocalIP(); }};
}

namespace update {

Fd::Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

bool Fd::Close() {
  const bool closed = fd_ < 0 || ::close(fd_) == 0;
  fd_ = -1;
  return closed;
}

namespace {

// Files the updater writes: never writable by group or others, whatever the
// umask; an extracted program keeps its execute bits.
constexpr mode_t kFileMode = 0644;
constexpr mode_t kProgramMode = 0755;
constexpr mode_t kFolderMode = 0755;
// Files are read and written in blocks of this size, with a look for a stop
// request between two.
constexpr std::size_t kBlock = 1 << 16;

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

void ThrowIfStopped(const StopCheck& stop) {
  if (stop && stop()) throw Stopped();
}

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

// "'text'": a name inside a message. The message is escaped where it is shown,
// and carried there whole (see Whole): a name may hold a NUL byte.
std::string Quoted(std::string_view text) {
  std::string quoted = "'";
  quoted.append(text).append("'");
  return quoted;
}

// Opens the updater's folder as the operator set it up (a link there is
// theirs) and then each of `steps` below it without following a link, so
// that nothing planted inside can carry a write elsewhere. A missing step is
// created when `create`, else an empty Fd comes back. A step that is a link
// or no folder is thrown. A folder written into is never left writable by
// group or others, even one an earlier version made so.
Fd OpenFolder(const std::string& base, const std::vector<std::string>& steps, bool create) {
  Fd folder(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) throw Whole<std::runtime_error>("cannot open the folder " + base);
  std::string walked = base;
  for (const std::string& step : steps) {
    if (step.empty() || step == ".") continue;
    walked += (walked.empty() || walked.back() == '/' ? "" : "/") + step;
    if (create && ::mkdirat(folder.get(), step.c_str(), kFolderMode) != 0 && errno != EEXIST)
      throw Whole<std::runtime_error>("cannot create the folder " + walked);
    Fd next(::openat(folder.get(), step.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      if (errno == ENOENT && !create) return Fd();
      throw Whole<std::runtime_error>(Quoted(walked) +
                                      " is a link or no folder; the updater writes nothing through it");
    }
    struct stat st {};
    if (create && ::fstat(next.get(), &st) == 0 && (st.st_mode & 022) != 0)
      ::fchmod(next.get(), st.st_mode & 07755);  // not ours to change when another user owns it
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
// the file created anew, exclusively and without following a link. Commit
// sets its permissions on the open file and renames it over `name`, which
// replaces a link standing there rather than writing through it. Dropped
// without Commit (a failure, a stop request), the temporary file goes, and
// the final name never holds part of a file.
class NewFile {
 public:
  NewFile(Fd folder, std::string name) : folder_(std::move(folder)), name_(std::move(name)), temp_(name_ + ".part") {
    ::unlinkat(folder_.get(), temp_.c_str(), 0);
    file_ = Fd(::openat(folder_.get(), temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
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
  // Permission bits, then into place; false when any of it failed.
  bool Commit(mode_t mode = kFileMode) {
    bool ok = Opened() && ::fchmod(file_.get(), mode) == 0;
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

// What a transfer has brought so far. A piece that would take it past its
// limit is refused unwritten, which ends the transfer there.
struct Receiving {
  NewFile* file;
  std::uint64_t limit;
  std::uint64_t received = 0;
  bool tooLarge = false;
};

std::size_t Receive(char* data, std::size_t size, std::size_t count, void* state) {
  auto& r = *static_cast<Receiving*>(state);
  const std::size_t n = size * count;
  if (n > r.limit - r.received) {
    r.tooLarge = true;
    return 0;
  }
  r.received += n;
  return r.file->Write(data, n) ? n : 0;
}

// Runs the transfer, looking for a stop request between rounds of at most
// a fifth of a second, whatever the transfer is waiting for (a name, a
// connection, an answer, more bytes).
CURLcode Perform(CURL* easy, const StopCheck& stop) {
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
  if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return CURLE_FAILED_INIT;
  struct Detach {
    CURLM* multi;
    CURL* easy;
    ~Detach() { curl_multi_remove_handle(multi, easy); }
  } detach{multi.get(), easy};
  for (int running = 1;;) {
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) return CURLE_FAILED_INIT;
    if (running == 0) break;
    ThrowIfStopped(stop);
    curl_multi_poll(multi.get(), nullptr, 0, 200, nullptr);
  }
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi.get(), &left))
    if (message->msg == CURLMSG_DONE) return message->data.result;
  return CURLE_FAILED_INIT;
}

// Runs a prepared transfer into target. An earlier copy is removed first, so
// a failed transfer never leaves one that a later step could mistake for
// the real thing.
bool Transfer(CurlHandle& c, const Target& target, const TransferLimits& limits, const StopCheck& stop,
              std::string* error) {
  std::string name;
  Fd folder = OpenParent(target, true, &name);
  ::unlinkat(folder.get(), name.c_str(), 0);
  NewFile out(std::move(folder), name);
  if (!out.Opened()) {
    if (error) *error = "cannot write " + target.Path();
    return false;
  }
  Receiving receiving{&out, limits.maxBytes};
  char message[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c.h, CURLOPT_WRITEFUNCTION, Receive);
  curl_easy_setopt(c.h, CURLOPT_WRITEDATA, &receiving);
  curl_easy_setopt(c.h, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(c.h, CURLOPT_NOSIGNAL, 1L);
  // A size the server announces beyond the limit is refused before any byte.
  curl_easy_setopt(c.h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
  curl_easy_setopt(c.h, CURLOPT_LOW_SPEED_LIMIT, limits.minBytesPerSecond);
  curl_easy_setopt(c.h, CURLOPT_LOW_SPEED_TIME, limits.slowSeconds);
  const CURLcode rc = Perform(c.h, stop);
  if (receiving.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
    if (error) *error = "more than " + std::to_string(limits.maxBytes) + " bytes";
    return false;
  }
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

// Calls each(block) for the file's bytes from its start, block by block,
// until the end or until each answers false.
template <class Each>
void ReadBlocks(int fd, const std::string& path, const StopCheck& stop, Each each) {
  std::string block(kBlock, '\0');
  for (off_t at = 0;;) {
    ThrowIfStopped(stop);
    const ssize_t n = ::pread(fd, block.data(), block.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Whole<std::runtime_error>("cannot read " + path);
    if (n == 0 || !each(std::string_view(block.data(), static_cast<std::size_t>(n)))) return;
    at += n;
  }
}

}  // namespace

std::string Target::Path() const {
  return folder + (folder.empty() || folder.back() == '/' ? "" : "/") + relative;
}

bool HttpGet(const std::string& url, const Target& file, const TransferLimits& limits, const StopCheck& stop,
             std::string* error) {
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
  return Transfer(c, file, limits, stop, error);
}

bool FtpGet(const FtpSite& site, const std::string& name, const Target& file, const TransferLimits& limits,
            const StopCheck& stop, std::string* error) {
  CurlInitOnce();
  CurlHandle c;
  if (c.h == nullptr) {
    if (error) *error = "no FTP client";
    return false;
  }
  // The stored folder carries its own trailing "/" and is joined to "updater"
  // as it is. One CWD to the whole folder, then the file by its own name.
  const std::string url = "ftp://" + site.host + "/" + UrlPath(site.folder + "updater/" + name);
  curl_easy_setopt(c.h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c.h, CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(c.h, CURLOPT_USERNAME, site.user.c_str());
  curl_easy_setopt(c.h, CURLOPT_PASSWORD, site.password.c_str());
  curl_easy_setopt(c.h, CURLOPT_FTPPORT, nullptr);  // passive
  curl_easy_setopt(c.h, CURLOPT_CONNECTTIMEOUT_MS, 120000L);
  curl_easy_setopt(c.h, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
  return Transfer(c, file, limits, stop, error);
}

std::string UrlPath(std::string_view path) {
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(path.size());
  for (const char ch : path) {
    const auto b = static_cast<unsigned char>(ch);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
        b == '_' || b == '~' || b == '/') {
      encoded += ch;
    } else {
      encoded += '%';
      encoded += kUpperHex[b >> 4];
      encoded += kUpperHex[b & 15];
    }
  }
  return encoded;
}

void MakeFolder(const Target& folder) { OpenFolder(folder.folder, Steps(folder.relative), true); }

void RemoveFile(const Target& file) {
  std::string name;
  const Fd folder = OpenParent(file, false, &name);
  if (folder) ::unlinkat(folder.get(), name.c_str(), 0);
}

std::optional<OpenFile> OpenFile::Open(const Target& file) {
  std::string name;
  const Fd folder = OpenParent(file, false, &name);
  if (!folder) return std::nullopt;
  // Not blocking: a pipe planted at the name would otherwise hold the open for ever.
  Fd opened(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!opened || ::fstat(opened.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return OpenFile(std::move(opened), file.Path());
}

std::optional<std::string> OpenFile::ReadAll(std::uint64_t maxBytes) const {
  std::string bytes;
  bool tooLarge = false;
  ReadBlocks(fd(), path_, {}, [&](std::string_view block) {
    tooLarge = block.size() > maxBytes - bytes.size();
    if (!tooLarge) bytes.append(block);
    return !tooLarge;
  });
  if (tooLarge) return std::nullopt;
  return bytes;
}

std::string OpenFile::Sha256(const StopCheck& stop) const {
  Sha256Stream digest;
  ReadBlocks(fd(), path_, stop, [&](std::string_view block) {
    digest.Update(block);
    return true;
  });
  return digest.Hex();
}

std::string SignedText(std::string_view version, std::string_view entry, std::string_view sha256) {
  std::string text;
  text.append(version).append("\n").append(entry).append("\n").append(sha256).append("\n");
  return text;
}

bool VerifySignature(const OpenFile& file, const std::string& signature, const std::string& publicKeyPem,
                     std::string_view version, std::string_view entry, std::string* why, const StopCheck& stop) {
  auto fail = [why](const std::string& text) {
    if (why) *why = text;
    return false;
  };
  if (publicKeyPem.empty()) return fail("no update public key is set");
  FILE* pem = std::fopen(publicKeyPem.c_str(), "r");
  if (pem == nullptr) return fail("the update public key " + publicKeyPem + " cannot be read");
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_PUBKEY(pem, nullptr, nullptr, nullptr),
                                                          EVP_PKEY_free);
  std::fclose(pem);
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519)
    return fail("the update public key is no Ed25519 public key");
  const std::string text = SignedText(version, entry, file.Sha256(stop));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return fail("the signature cannot be checked");
  const int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                  signature.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
  if (ok != 1) return fail("the signature does not match");
  return true;
}

std::vector<ExtractedFile> ExtractArchive(const OpenFile& archive, const Target& folder, const StopCheck& stop) {
  // libzip takes a descriptor of its own; it shares the open file whose bytes were checked.
  Fd own(::fcntl(archive.fd(), F_DUPFD_CLOEXEC, 0));
  if (!own || ::lseek(own.get(), 0, SEEK_SET) != 0)
    throw Whole<std::runtime_error>("cannot read " + archive.Path());
  int err = 0;
  std::unique_ptr<zip_t, decltype(&zip_discard)> za(zip_fdopen(own.get(), ZIP_CHECKCONS, &err), zip_discard);
  if (!za) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    const std::string text = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw Whole<std::runtime_error>(Quoted(archive.Path()) + " is not a valid archive: " + text);
  }
  own.release();  // the archive owns it now
  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  // Each entry as the steps of its path below the folder, "." and blanks left out.
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> paths;
  const std::vector<std::string> root = Steps(folder.relative);
  for (zip_int64_t i = 0; i < count; ++i) {
    // Names are stored in the DOS code page unless flagged as UTF-8; libzip
    // converts either to UTF-8.
    const char* name = zip_get_name(za.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (name == nullptr) throw Whole<std::runtime_error>(Quoted(archive.Path()) + " is damaged");
    if (Unsafe(name))
      throw Whole<std::runtime_error>(Quoted(archive.Path()) + " holds the entry " + Quoted(name) +
                                      ", which points outside the update folder; nothing was extracted");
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
      throw Whole<std::runtime_error>(Quoted(names.back()) + " cannot be extracted: " + MessageOf(e) +
                                      "; nothing was extracted");
    }
    paths.push_back(std::move(path));
  }
  std::vector<ExtractedFile> written;
  for (zip_int64_t i = 0; i < count; ++i) {
    ThrowIfStopped(stop);
    std::vector<std::string> path = paths[i];
    if (path.size() == root.size()) continue;
    const bool isDir = names[i].back() == '/' || names[i].back() == '\\';
    if (isDir) {
      OpenFolder(folder.folder, path, true);
      continue;
    }
    std::string below;  // the path below the folder
    for (std::size_t k = root.size(); k < path.size(); ++k) below += (below.empty() ? "" : "/") + path[k];
    const std::string name = path.back();
    path.pop_back();
    NewFile out(OpenFolder(folder.folder, path, true), name);
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> zf(zip_fopen_index(za.get(), static_cast<zip_uint64_t>(i), 0),
                                                          zip_fclose);
    if (!zf) continue;  // damaged entry: not extracted
    if (!out.Opened())
      throw Whole<std::runtime_error>("cannot write " + Quoted(names[i]) + " into the update folder");
    Sha256Stream digest;
    bool good = true;
    std::string block(kBlock, '\0');
    zip_int64_t n = 0;
    while (good && (n = zip_fread(zf.get(), block.data(), block.size())) > 0) {
      ThrowIfStopped(stop);
      const std::string_view piece(block.data(), static_cast<std::size_t>(n));
      digest.Update(piece);
      good = out.Write(piece.data(), piece.size());
    }
    if (!good || n != 0) continue;
    // Only whether it is a program is taken from the archive: never set-id
    // bits, never write permission for anyone but the owner.
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    const bool executable =
        zip_file_get_external_attributes(za.get(), static_cast<zip_uint64_t>(i), 0, &opsys, &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0111) != 0;
    if (!out.Commit(executable ? kProgramMode : kFileMode))
      throw Whole<std::runtime_error>("cannot write " + Quoted(names[i]) + " into the update folder");
    written.push_back({below, digest.Hex()});
  }
  return written;
}

bool StartProgram(const Target& program, std::string_view sha256) {
  const std::optional<OpenFile> opened = OpenFile::Open(program);
  if (!opened) return false;
  if (opened->Sha256({}) != sha256)
    throw Whole<std::runtime_error>(Quoted(opened->Path()) +
                                    " was changed after it was extracted from the signed archive; it was not started");
  // The execute bit is set on the file opened, not on whatever the name leads to.
  struct stat st {};
  if (::fstat(opened->fd(), &st) != 0) return false;
  if ((st.st_mode & S_IXUSR) == 0 && ::fchmod(opened->fd(), (st.st_mode & 0755) | S_IXUSR) != 0) return false;
  // Started from the open file itself: /proc/self/fd names it in the new
  // process, where the descriptor stays open (close-on-exec cleared by the
  // dup onto itself) so that a script's interpreter can read it too.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, opened->fd(), opened->fd());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own session: the setup outlives the server it replaces.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  const std::string self = "/proc/self/fd/" + std::to_string(opened->fd());
  std::string arg0 = opened->Path();
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, self.c_str(), &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0;
}

std::string EntryPath(std::string_view entry) {
  const std::vector<std::string> steps = Steps(entry);
  bool bad = Unsafe(entry) || steps.size() > 2 || HoldsInvisibleCharacter(entry);
  for (const std::string& s : steps)
    if (s.empty() || s == "." || s == "..") bad = true;
  if (bad) throw Whole<std::runtime_error>(Quoted(entry) + " is not a valid update file entry");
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
  UpdateRun(ServerHost& host, const UpdaterUi& ui, const UpdaterMachine& machine, const UpdaterLimits& limits)
      : host_(host),
        ui_(ui),
        machine_(machine),
        limits_(limits),
        // The updater works beside the ini file: with --ini the program's own
        // folder may be one its service cannot write, and never needs to.
        iniFile_(fs::absolute(host.IniFile()).string()),
        folder_(fs::path(iniFile_).parent_path().string() + "/"),
        programName_(fs::path(iniFile_).stem().string()),
        descriptor_(folder_ + "update.ini") {}

  void Run() {
    ThrowIfStopped();
    if (!machine_.IsConnectedToInternet()) {
      ui_.Balloon("Tidak connect ke internet...!");
      return;
    }
    if (!FetchDescriptor()) return;
    transport_ = host_.GetParameter("UPDATE_VIA", "HTTP");
    const Plan plan = PlanDownload();
    if (plan == Plan::Stop) return;

    std::string archiveEntry = FirstEntry();
    ui_.Balloon("Proses download file " + archiveEntry + ", harap tunggu sampai selesai download...");
    update::MakeFolder({folder_, "Backup" + SubFolderStep(update::EntryPath(archiveEntry))});
    update::MakeFolder({folder_, "update"});
    if (plan == Plan::Download) {
      const std::optional<std::string> lastEntry = DownloadListedFiles();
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
    const std::string url = "http://" + server_ + "/upload/updater/update" + update::UrlPath(programName_) + ".ini";
    ui_.Balloon("Download file " + url + "...");
    if (!update::HttpGet(url, {folder_, "update.ini"}, SmallFileLimits(), stop_, nullptr)) {
      TellUpdateFailed();
      return false;
    }
    return true;
  }

  void TellUpdateFailed() {
    Ask(2, "Update Gagal...!");
    ui_.Balloon("Update gagal...");
  }

  // Whether the published version still has to be downloaded, and whether
  // the operator lets it: a download put off is required from TglExpired on.
  Plan PlanDownload() {
    ReadListedEntries();
    publishedVersion_ = host_.GetParameter("LAST_VERSION_API_NOVU", "1.0.0.0");
    const long long published = VersionAsNumber(publishedVersion_);
    std::string downloadedVersion =
        IniGetStringValue(iniFile_, "Configuration", "LastVersionDownload", kNothingDownloaded);
    std::error_code ec;
    if (!fs::exists(folder_ + "update/" + update::EntryPath(FirstEntry()), ec)) downloadedVersion = kNothingDownloaded;
    const long long downloaded = VersionAsNumber(downloadedVersion);
    const DateTime expiry = StrToDate(IniGetStringValue(descriptor_, programName_, "TglExpired", "01/01/2013"));

    if (published == downloaded) {
      ui_.Balloon("Versi Terbaru sudah berhasil didownload...");
      return Plan::UseEarlierDownload;
    }
    if (!Ask(3, "Versi Terbaru telah tersedia, Download Update sekarang ?")) {
      if (DayNumber(host_.dTglSystem()) < DayNumber(expiry)) return Plan::Stop;
      Ask(1, "Anda diwajibkan update program saat ini juga...!");
    }
    return Plan::Download;
  }

  // The descriptor's list, read once: from JumlahFiles (the number of the
  // first entry, not a count) up to the first entry that is missing or "0".
  // Every entry is checked before anything is fetched or created for any of
  // them, so a name that is refused never reaches a folder or a request, and
  // a list longer than a release needs is refused whole.
  void ReadListedEntries() {
    const long long first = StrToInt(IniGetStringValue(descriptor_, programName_, "JumlahFiles", "1"));
    listed_.clear();
    for (long long number = first;; ++number) {
      ThrowIfStopped();
      std::string entry = IniGetStringValue(descriptor_, programName_, std::to_string(number), "0");
      if (entry == "0") break;
      if (listed_.size() == limits_.listedFiles)
        throw Whole<std::runtime_error>("the update descriptor lists more than " +
                                        std::to_string(limits_.listedFiles) + " files");
      update::EntryPath(entry);
      listed_.push_back(std::move(entry));
    }
  }

  // The first listed entry; "0" for an empty list, as the descriptor says it.
  std::string FirstEntry() const { return listed_.empty() ? "0" : listed_.front(); }

  // Downloads every listed file, each with its signature, and checks it. The
  // entry of the last file listed (the first entry when the list is empty),
  // or nothing when a file was refused.
  std::optional<std::string> DownloadListedFiles() {
    bool refused = false;
    for (const std::string& entry : listed_) {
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
      ThrowIfStopped();
    }
    if (refused) return std::nullopt;
    return listed_.empty() ? FirstEntry() : listed_.back();
  }

  bool FetchOverHttp(const ListedFile& listed) {
    const std::string url = "http://" + server_ + "/upload/updater/" + update::UrlPath(listed.path);
    ui_.Balloon("Proses download file " + url + " to " + listed.file.Path());
    const bool fetched = update::HttpGet(url, listed.file, ListedFileLimits(), stop_, nullptr);
    // A signature that cannot be fetched is found missing by the check.
    if (fetched) update::HttpGet(url + ".sig", listed.signature, SmallFileLimits(), stop_, nullptr);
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
    const bool fetched = update::FtpGet(site, name, listed.file, ListedFileLimits(), stop_, nullptr);
    if (fetched) update::FtpGet(site, name + ".sig", listed.signature, SmallFileLimits(), stop_, nullptr);
    if (!fetched) Ask(1, "File " + listed.entry + " Gagal didownload...!");
    return fetched;
  }

  // Whether the file of entry carries the publisher's signature for the
  // published version, checked on the file as opened (the one opened here,
  // or the one the caller goes on to use). One that does not is removed,
  // with its signature, before anything could extract or start it.
  bool Verified(const ListedFile& listed, const update::OpenFile* opened = nullptr) {
    std::optional<update::OpenFile> ownOpen;
    if (opened == nullptr) {
      ownOpen = update::OpenFile::Open(listed.file);
      if (ownOpen) opened = &*ownOpen;
    }
    std::string why = "the file cannot be read";
    if (opened != nullptr && SignatureHolds(listed, *opened, &why)) return true;
    update::RemoveFile(listed.file);
    update::RemoveFile(listed.signature);
    Ask(2, "File " + listed.entry + " ditolak dan dihapus, tanda tangan tidak sah (" + why + ")...!");
    return false;
  }

  bool SignatureHolds(const ListedFile& listed, const update::OpenFile& file, std::string* why) {
    std::string keyFile = IniGetStringValue(iniFile_, "Configuration", "UpdatePublicKey", "");
    if (!keyFile.empty() && fs::path(keyFile).is_relative()) keyFile = folder_ + keyFile;
    const std::optional<update::OpenFile> signatureFile = update::OpenFile::Open(listed.signature);
    if (!signatureFile) {
      *why = "the signature file is missing";
      return false;
    }
    const std::optional<std::string> signature = signatureFile->ReadAll(limits_.smallFileBytes);
    if (!signature) {
      *why = "the signature file is too large";
      return false;
    }
    return update::VerifySignature(file, *signature, keyFile, publishedVersion_, listed.entry, why, stop_);
  }

  // Extracts the archive of entry into the update folder and offers to run
  // the setup program it holds. The archive is opened once: its signature is
  // checked on that open file and the files are extracted from it.
  void InstallArchive(const std::string& entry) {
    const ListedFile archive(folder_, entry);
    const std::optional<update::OpenFile> opened = update::OpenFile::Open(archive.file);
    if (!opened) {
      SetLastVersionDownload(kNothingDownloaded);
      ui_.Balloon("File " + entry + " tidak ada..., silahkan ulangi kembali");
      return;
    }
    // Checked again here: a skipped download extracts what an earlier run left.
    if (!Verified(archive, &*opened)) {
      SetLastVersionDownload(kNothingDownloaded);
      return;
    }
    SetLastVersionDownload(publishedVersion_);
    ui_.Balloon("Proses Extract file " + entry);
    const std::vector<update::ExtractedFile> extracted =
        update::ExtractArchive(*opened, {folder_, "update"}, stop_);
    ui_.Balloon("Proses Extract file " + entry + " selesai...");
    // The setup program is the archive's name without its extension, and
    // only one this archive held: anything else standing there is unchecked.
    const std::string setupProgram = fs::path(archive.path).replace_extension().string();
    for (const update::ExtractedFile& file : extracted)
      if (file.path == setupProgram) return StartSetup({folder_, "update/" + file.path}, file.sha256);
  }

  // Two questions, then the setup program runs (while it still holds the
  // bytes extracted) and the application ends.
  void StartSetup(const update::Target& setupProgram, const std::string& sha256) {
    if (!Ask(3, "System akan menutup semua Aplikasi " + programName_ + " yang masih aktif\r\ndan menjalankan Setup Aplikasi " +
                    programName_ + " Versi " + publishedVersion_ +
                    "\r\ndan pastikan pekerjaan anda telah tersimpan..., Lanjutkan ?"))
      return;
    if (!Ask(3,
             "Program akan menutup semua aplikasi yang terkait\r\ndan menjalankan Setup Program dengan Versi yang "
             "baru\r\ndan pastikan pekerjaan anda telah tersimpan..., Lanjutkan ?"))
      return;
    if (ui_.StartProgram(setupProgram, sha256)) ui_.EndApplication();
  }

  // A message or question; a stop request made while it was shown ends the update.
  bool Ask(int nId, const std::string& text) {
    const bool yes = ui_.Pesan(nId, text);
    ThrowIfStopped();
    return yes;
  }
  void ThrowIfStopped() const {
    if (stop_ && stop_()) throw update::Stopped();
  }

  update::TransferLimits SmallFileLimits() const {
    return {limits_.smallFileBytes, limits_.minBytesPerSecond, limits_.slowSeconds};
  }
  update::TransferLimits ListedFileLimits() const {
    return {limits_.listedFileBytes, limits_.minBytesPerSecond, limits_.slowSeconds};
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
  const UpdaterLimits& limits_;
  const update::StopCheck& stop_ = ui_.StopRequested;
  const std::string iniFile_;
  // The folder the updater works in, with its trailing separator.
  const std::string folder_;
  // The ini file's name without its extension: the descriptor's section, and
  // the program's name in the questions.
  const std::string programName_;
  const std::string descriptor_;
  // The descriptor's entries, from JumlahFiles on, as it lists them.
  std::vector<std::string> listed_;
  std::string server_;
  bool insideNetwork_ = false;
  std::string transport_;
  std::string publishedVersion_;
};

}  // namespace

void Updater(ServerHost& host, const UpdaterUi& ui, const UpdaterMachine& machine, const UpdaterLimits& limits) {
  try {
    UpdateRun(host, ui, machine, limits).Run();
  } catch (const update::Stopped&) {
    // The program is ending: nothing more to tell.
  }
}

}  // namespace lumora
