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
#include <functional>
#include <string>
#include <string_view>

namespace lumora {

class ServerHost;

// What the updater needs of whoever shows it: the operator's window, or the
// headless program, which answers every question with no.
struct UpdaterUi {
  // A balloon of the notification-area icon (shown from then on).
  std::function<void(const std::string& text)> Balloon;
  // 1 information, 2 warning, 3 confirmation: true when the operator said yes.
  std::function<bool(int nId, const std::string& text)> Pesan;
  // Lets the window handle its pending events between two files.
  std::function<void()> ProcessMessages;
  // Starts the setup program as a new process; true when it started.
  std::function<bool(const std::string& program)> StartProgram;
  // Ends the application once the setup program runs.
  std::function<void()> EndApplication;
};

// The machine's facts the updater asks for; tests put their own in place.
struct UpdaterMachine {
  std::function<bool()> IsConnectedToInternet;
  std::function<std::string()> LocalIP;
  static UpdaterMachine Real();
};

// The whole update as the version check runs it. Errors the operator must
// see (a version text or file number that is no whole number, an expiry date
// that does not read, a damaged or unsafe archive) are thrown.
void Updater(ServerHost& host, const UpdaterUi& ui, const UpdaterMachine& machine = UpdaterMachine::Real());

// The pieces, apart so they can be checked on their own.
namespace update {

// Where the updater writes: its folder (beside the ini file, taken as the
// operator set it up) and a path below it, "/" between the steps
// ("update/sub/setup.zip"). No step of that path is followed if it is a link:
// a folder that is one is refused (thrown), a file that is one is replaced.
// Every file is written under its name + ".part" first and renamed into
// place.
struct Target {
  std::string folder;
  std::string relative;
  std::string Path() const;
};

// Creates the folder target (and the folders on its way) when missing.
void MakeFolder(const Target& folder);
// Removes the file target if there is one (a link there is removed, not followed).
void RemoveFile(const Target& file);

// Fetches url into file (redirects followed, a fresh copy asked for); false
// with the reason in *error when it failed, and then no file is left behind.
bool HttpGet(const std::string& url, const Target& file, std::string* error);

struct FtpSite {
  std::string host, user, password, folder;
};
// Fetches folder + "updater/" + name from the site into file (passive mode,
// 120 s to connect); false with the reason when it failed, leaving no file.
bool FtpGet(const FtpSite& site, const std::string& name, const Target& file, std::string* error);

// What a publisher signs for one listed file: three lines, the published
// version being installed ("1.0.0.2"), the entry exactly as the descriptor
// lists it ("setup.zip", "sub\file.zip") and the lowercase hex SHA-256 of
// the file's bytes, each followed by "\n". Publishers sign it with
//   printf '%s\n%s\n%s\n' 1.0.0.2 setup.zip "$(sha256sum setup.zip | cut -d' ' -f1)" > msg
//   openssl pkeyutl -sign -rawin -inkey private.pem -in msg -out setup.zip.sig
std::string SignedText(std::string_view version, std::string_view entry, const std::string& bytes);

// Whether sigFile holds a valid Ed25519 signature (64 raw bytes) of the
// SignedText of file under the public key in the PEM file publicKeyPem;
// *why tells what failed.
bool VerifySignature(const std::string& file, const std::string& sigFile, const std::string& publicKeyPem,
                     std::string_view version, std::string_view entry, std::string* why);

// Extracts every entry of the ZIP archive into folder, replacing files of the
// same name. An archive that does not open, that holds an entry with an
// absolute path or a ".." step, or whose entries would go through a link
// standing in the folder, is refused whole (thrown) before anything is
// written. An entry whose data is damaged is left out. Returns the number of
// files written.
int ExtractArchive(const std::string& archive, const Target& folder);

// Starts the program at path as a process of its own session (setting its
// execute bit when missing); false when it could not be started or is a link.
bool StartProgram(const std::string& path);

// An entry of the descriptor ("setup.zip", "sub\setup.zip") as a path below
// the update folder ("sub/setup.zip"); throws for anything that could reach
// outside it (an absolute path, "..", more than one sub-folder).
std::string EntryPath(std::string_view entry);

}  // namespace update
}  // namespace lumora
