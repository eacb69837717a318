#pragma once
// The self-updater: run after a Start that found the program older than the
// version published in the parameter store. It reads the update descriptor
// from the institution's update server, downloads the files it lists over
// HTTP or FTP into the folder "update" beside the ini file, checks each file's
// signature, extracts the archive and, when the operator agrees twice, starts
// the setup program it holds and ends the process.
//
// The updater writes only beside the ini file (update.ini, update/, Backup/):
// the program's own folder may be one the service cannot write. Nothing it
// writes follows a link planted there.
//
// Nothing downloaded is extracted or run unless it carries a valid Ed25519
// signature (the file's name + ".sig" beside it on the server) made with the
// key whose public half is named in [Configuration] UpdatePublicKey: the
// update server is reached over plain HTTP or FTP, so anyone on the way could
// otherwise hand the bank's server a program of their own. The signature
// covers the version being installed and the entry's name besides the bytes
// (see SignedText), so an earlier signed archive, or a signed file served
// under another entry, is refused as well.
//
// Until its signature is checked, whatever the update server sends is
// treated as hostile: every text of it reaches the operator escaped, an entry
// holding a character that does not show as itself (a control, a zero-width
// space, a direction override...) is refused before anything is fetched for
// it, an entry is asked for as one path however it is spelt, every transfer
// is bounded in size and must keep making progress, and a stop request (the
// window closed, SIGTERM or SIGINT) ends the update at any point without
// leaving anything half written under a final name. What is checked is what
// is used: the archive is extracted from the open file whose bytes were
// verified, and the setup program is started from an open file only while it
// still holds the bytes extracted.
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumora {

class ServerHost;
namespace update {
struct Target;
}

// What the updater needs of whoever shows it: the operator's window, or the
// headless program, which answers every question with no. Texts may carry
// what the update server sent: whoever shows them escapes them.
struct UpdaterUi {
  // A balloon of the notification-area icon (shown from then on).
  std::function<void(const std::string& text)> Balloon;
  // 1 information, 2 warning, 3 confirmation: true when the operator said yes.
  std::function<bool(int nId, const std::string& text)> Pesan;
  // Lets the window handle its pending events between two files.
  std::function<void()> ProcessMessages;
  // Whether the program has been asked to end (the window closed, SIGTERM or
  // SIGINT). Asked many times a second while the updater waits on the update
  // server, hashes or extracts, and after every question; once it answers
  // yes the update ends at once. The window handles its pending events here,
  // so that a close is seen. Unset: never.
  std::function<bool()> StopRequested;
  // Starts the setup program as a new process, only while it still holds the
  // bytes extracted for it (their SHA-256 given); true when it started.
  std::function<bool(const update::Target& program, const std::string& sha256)> StartProgram;
  // Ends the application once the setup program runs.
  std::function<void()> EndApplication;
};

// The machine's facts the updater asks for; tests put their own in place.
struct UpdaterMachine {
  std::function<bool()> IsConnectedToInternet;
  std::function<std::string()> LocalIP;
  static UpdaterMachine Real();
};

// What the update server may make the updater take, and how slowly.
struct UpdaterLimits {
  // The descriptor and each signature: a few lines, or 64 bytes. One that
  // passes this is refused as soon as it does, and nothing of it is kept.
  std::uint64_t smallFileBytes = 64 << 10;
  // Each listed file (the README states it): far above a real release.
  std::uint64_t listedFileBytes = std::uint64_t{1} << 30;
  // How many files a descriptor may list: a release lists a few. A longer
  // list is refused whole, before anything is fetched.
  std::size_t listedFiles = 100;
  // The progress deadline: a transfer that brings fewer bytes a second than
  // this, slowSeconds on end, is given up, so a stalled or trickling server
  // cannot hold the update.
  long minBytesPerSecond = 1024;
  long slowSeconds = 60;
};

// The whole update as the version check runs it. Errors the operator must
// see (a version text or file number that is no whole number, an expiry date
// that does not read, a listed entry that is refused, a damaged or unsafe
// archive, a setup program changed after extraction) are thrown. A stop
// request ends it quietly.
void Updater(ServerHost& host, const UpdaterUi& ui, const UpdaterMachine& machine = UpdaterMachine::Real(),
             const UpdaterLimits& limits = {});

// The pieces, apart so they can be checked on their own.
namespace update {

// Thrown when a stop request ends the update; Updater returns quietly on it.
struct Stopped : std::exception {
  const char* what() const noexcept override { return "the update was stopped"; }
};

// Asked for a stop request, many times a second; unset, it never says yes.
using StopCheck = std::function<bool()>;

// A file descriptor closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept;
  Fd& operator=(Fd&& other) noexcept;
  ~Fd() { Close(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Hands the descriptor over to whoever closes it from now on.
  int release() { return std::exchange(fd_, -1); }
  // Closes now; false when the close reported an error (a write that did not reach the file).
  bool Close();

 private:
  int fd_;
};

// Where the updater writes: its folder (beside the ini file, taken as the
// operator set it up) and a path below it, "/" between the steps
// ("update/sub/setup.zip"). No step of that path is followed if it is a link:
// a folder that is one is refused (thrown), a file that is one is replaced.
// Every file is written under its name + ".part" first and renamed into
// place, so a final name only ever holds a whole file.
struct Target {
  std::string folder;
  std::string relative;
  std::string Path() const;
};

// Creates the folder target (and the folders on its way) when missing.
void MakeFolder(const Target& folder);
// Removes the file target if there is one (a link there is removed, not followed).
void RemoveFile(const Target& file);

// How much one transfer may bring and how slowly (see UpdaterLimits).
struct TransferLimits {
  std::uint64_t maxBytes;
  long minBytesPerSecond = 1024;
  long slowSeconds = 60;
};

// Fetches url into file (redirects followed, a fresh copy asked for); false
// with the reason in *error when it failed, and then no file is left behind.
// Throws Stopped when stop says so.
bool HttpGet(const std::string& url, const Target& file, const TransferLimits& limits, const StopCheck& stop,
             std::string* error);

// A path ("sub/my setup.zip") as it goes into an HTTP or FTP URL: every byte
// but letters, digits, "-", ".", "_", "~" and the "/" between folders
// percent-encoded ("sub/my%20setup.zip"). The server then looks for the file
// of exactly that name: nothing in it reads as a query ("?"), a fragment
// ("#") or an escape the server would decode ("%2e%2e").
std::string UrlPath(std::string_view path);

struct FtpSite {
  std::string host, user, password, folder;
};
// Fetches folder + "updater/" + name from the site into file (passive mode,
// 120 s to connect), as HttpGet does; the path is sent as UrlPath gives it.
bool FtpGet(const FtpSite& site, const std::string& name, const Target& file, const TransferLimits& limits,
            const StopCheck& stop, std::string* error);

// A file of the update opened once for reading, never through a link, a
// folder or a pipe standing at its name. What is checked is read from this
// open file and what is then used is read from the same one, so a file put
// in its place in between is never the one used.
class OpenFile {
 public:
  // Nothing when no regular file stands at the name.
  static std::optional<OpenFile> Open(const Target& file);
  int fd() const { return fd_.get(); }
  const std::string& Path() const { return path_; }
  // Its bytes, when there are no more than maxBytes.
  std::optional<std::string> ReadAll(std::uint64_t maxBytes) const;
  // The lowercase hex SHA-256 of its bytes, read block by block.
  std::string Sha256(const StopCheck& stop) const;

 private:
  OpenFile(Fd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  Fd fd_;
  std::string path_;
};

// What a publisher signs for one listed file: three lines, the published
// version being installed ("1.0.0.2"), the entry exactly as the descriptor
// lists it ("setup.zip", "sub\file.zip") and the lowercase hex SHA-256 of
// the file's bytes, each followed by "\n". Publishers sign it with
//   printf '%s\n%s\n%s\n' 1.0.0.2 setup.zip "$(sha256sum setup.zip | cut -d' ' -f1)" > msg
//   openssl pkeyutl -sign -rawin -inkey private.pem -in msg -out setup.zip.sig
std::string SignedText(std::string_view version, std::string_view entry, std::string_view sha256);

// Whether signature is a valid Ed25519 signature (64 raw bytes) of the
// SignedText of file under the public key in the PEM file publicKeyPem;
// *why tells what failed.
bool VerifySignature(const OpenFile& file, const std::string& signature, const std::string& publicKeyPem,
                     std::string_view version, std::string_view entry, std::string* why, const StopCheck& stop);

// A file written by ExtractArchive: its path below the folder ("docs/readme.txt")
// and the SHA-256 of the bytes written there.
struct ExtractedFile {
  std::string path;
  std::string sha256;
};

// Extracts every entry of the open ZIP archive into folder, replacing files
// of the same name; a file is 0755 when the archive records it executable,
// else 0644, never writable by group or others and never set-id. An archive
// that does not open, that holds an entry with an absolute path or a ".."
// step, or whose entries would go through a link standing in the folder, is
// refused whole (thrown) before anything is written. An entry whose data is
// damaged is left out. Stopped mid-way, the files written so far are whole
// and the one being written is not under its name.
std::vector<ExtractedFile> ExtractArchive(const OpenFile& archive, const Target& folder, const StopCheck& stop);

// Starts the program as a process of its own session (setting its owner's
// execute bit when missing), only while it holds the bytes whose SHA-256 is
// given: it is opened once, hashed from the open file and started from that
// same open file. Throws when it holds other bytes; false when nothing
// regular stands there or it could not be started.
bool StartProgram(const Target& program, std::string_view sha256);

// An entry of the descriptor ("setup.zip", "sub\setup.zip") as a path below
// the update folder ("sub/setup.zip"); throws for anything that could reach
// outside it (an absolute path, "..", more than one sub-folder) or that holds
// a character that does not show as itself (see HoldsInvisibleCharacter), so
// that no entry reads as another.
std::string EntryPath(std::string_view entry);

}  // namespace update
}  // namespace lumora
