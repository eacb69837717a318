#include "host/core/Updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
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

// Runs a prepared transfer into file. On failure the file is removed, so a
// later step never mistakes a partial or error body for the real thing.
bool Transfer(CurlHandle& c, const std::string& file, std::string* error) {
  std::error_code ec;
  fs::remove(file, ec);
  FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr) {
    if (error) *error = "cannot write " + file;
    return false;
  }
  char message[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c.h, CURLOPT_WRITEDATA, out);
  curl_easy_setopt(c.h, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(c.h, CURLOPT_NOSIGNAL, 1L);
  // A transfer that stalls for a minute is given up rather than blocking the window for ever.
  curl_easy_setopt(c.h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c.h, CURLOPT_LOW_SPEED_TIME, 60L);
  const CURLcode rc = curl_easy_perform(c.h);
  const bool closed = std::fclose(out) == 0;
  if (rc != CURLE_OK || !closed) {
    if (error) *error = rc != CURLE_OK ? (message[0] ? message : curl_easy_strerror(rc)) : "write failed";
    fs::remove(file, ec);
    return false;
  }
  return true;
}

std::string ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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

}  // namespace

bool HttpGet(const std::string& url, const std::string& file, std::string* error) {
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

bool FtpGet(const FtpSite& site, const std::string& name, const std::string& file, std::string* error) {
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

bool VerifySignature(const std::string& file, const std::string& sigFile, const std::string& publicKeyPem,
                     std::string* why) {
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
  const std::string data = ReadAll(file);
  const std::string sig = ReadAll(sigFile);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return fail("the signature cannot be checked");
  const int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                                  reinterpret_cast<const unsigned char*>(data.data()), data.size());
  if (ok != 1) return fail("the signature does not match");
  return true;
}

int ExtractArchive(const std::string& archive, const std::string& folder) {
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
  std::vector<std::string> names;
  for (zip_int64_t i = 0; i < count; ++i) {
    // Names are stored in the DOS code page unless flagged as UTF-8; libzip
    // converts either to UTF-8.
    const char* name = zip_get_name(za.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (name == nullptr) throw std::runtime_error("'" + archive + "' is damaged");
    if (Unsafe(name)) throw std::runtime_error("'" + archive + "' holds the entry '" + std::string(name) +
                                               "', which points outside the update folder; nothing was extracted");
    names.emplace_back(name);
  }
  const fs::path root = fs::weakly_canonical(fs::path(folder));
  int written = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    std::string rel;
    for (const std::string& s : Steps(names[i])) {
      if (s.empty() || s == ".") continue;
      rel += (rel.empty() ? "" : "/") + s;
    }
    const bool isDir = !names[i].empty() && (names[i].back() == '/' || names[i].back() == '\\');
    const fs::path target = root / rel;
    // An existing link inside the update folder must not carry a file elsewhere.
    const fs::path real = fs::weakly_canonical(target);
    const auto [endRoot, endReal] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
    if (endRoot != root.end()) throw std::runtime_error("'" + names[i] + "' would be written outside the update folder");
    if (rel.empty()) continue;
    if (isDir) {
      fs::create_directories(target);
      continue;
    }
    fs::create_directories(target.parent_path());
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> zf(zip_fopen_index(za.get(), static_cast<zip_uint64_t>(i), 0),
                                                          zip_fclose);
    if (!zf) continue;  // damaged entry: not extracted
    const std::string tmp = target.string() + ".part";
    bool good = true;
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      char buf[1 << 16];
      zip_int64_t n = 0;
      while ((n = zip_fread(zf.get(), buf, sizeof buf)) > 0) out.write(buf, n);
      good = n == 0 && out.good();
    }
    std::error_code ec;
    if (!good) {
      fs::remove(tmp, ec);
      continue;
    }
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za.get(), static_cast<zip_uint64_t>(i), 0, &opsys, &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX) {
      // Only the permission bits: never set-id bits from a downloaded archive.
      const auto mode = static_cast<fs::perms>((attributes >> 16) & 0777);
      if (mode != fs::perms::none) fs::permissions(tmp, mode, ec);
    }
    fs::rename(tmp, target);
    ++written;
  }
  return written;
}

bool StartProgram(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if ((st.st_mode & S_IXUSR) == 0) ::chmod(path.c_str(), st.st_mode | S_IXUSR);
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
  const std::string F = host.Location();
  const std::string N = fs::path(host.IniFile()).stem().string();
  const std::string ini = host.IniFile();
  ui.Balloon("Checking New Version...");
  const std::string setting = host.GetParameter("SETTING_UPDATE", "");
  ui.Balloon("Setting Using : " + setting);
  const std::string L = machine.LocalIP();

  // An old descriptor left in the folder must never stand in for the one
  // the server publishes now.
  const std::string descriptor = F + "update.ini";
  std::error_code ec;
  fs::remove(descriptor, ec);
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
  if (!update::HttpGet(U, descriptor, nullptr)) {
    failed();
    return;
  }
  const std::string V = host.GetParameter("UPDATE_VIA", "HTTP");

  long long K = StrToInt(IniGetStringValue(descriptor, N, "JumlahFiles", "1"));
  std::string E = Entry(descriptor, N, K);
  const std::string cLast = host.GetParameter("LAST_VERSION_API_NOVU", "1.0.0.0");
  const long long nLast = Number(cLast);
  std::string cDown = IniGetStringValue(ini, "Configuration", "LastVersionDownload", "1.0.0.0");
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
    return slash == std::string::npos ? std::string() : "/" + path.substr(0, slash + 1);
  };
  fs::create_directories(F + "Backup" + subFolder(update::EntryPath(E)));
  fs::create_directories(F + "update");

  std::string keyFile = IniGetStringValue(ini, "Configuration", "UpdatePublicKey", "");
  if (!keyFile.empty() && fs::path(keyFile).is_relative()) keyFile = F + keyFile;
  // A file that does not carry the publisher's signature is removed before
  // anything could extract or start it.
  auto verified = [&](const std::string& entry) {
    const std::string file = F + "update/" + update::EntryPath(entry);
    std::string why;
    if (update::VerifySignature(file, file + ".sig", keyFile, &why)) return true;
    fs::remove(file, ec);
    fs::remove(file + ".sig", ec);
    ui.Pesan(2, "File " + entry + " ditolak dan dihapus, tanda tangan tidak sah (" + why + ")...!");
    return false;
  };

  bool refused = false;
  if (nLast != nDown) {
    for (long long n = K; Entry(descriptor, N, n) != "0"; ++n) {
      E = Entry(descriptor, N, n);
      const std::string path = update::EntryPath(E);
      const std::string P = subFolder(path);
      fs::create_directories(F + "Backup" + P);
      fs::create_directories(F + "update" + P);
      const std::string file = F + "update/" + path;
      fs::remove(file, ec);
      fs::remove(file + ".sig", ec);
      bool got = false;
      if (V == "HTTP") {
        const std::string url = "http://" + S + "/upload/updater/" + path;
        ui.Balloon("Proses download file " + url + " to " + file);
        got = update::HttpGet(url, file, nullptr);
        // A signature that cannot be fetched is found missing by the check below.
        if (got) update::HttpGet(url + ".sig", file + ".sig", nullptr);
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
        if (got) update::FtpGet(site, name + ".sig", file + ".sig", nullptr);
        if (!got) ui.Pesan(1, "File " + E + " Gagal didownload...!");
      }
      if (!got) {
        fs::remove(file, ec);
        fs::remove(file + ".sig", ec);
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
    update::ExtractArchive(archive, F + "update/");
    ui.Balloon("Proses Extract file " + E + " selesai...");
    const std::string X = fs::path(archive).replace_extension().string();
    if (fs::is_regular_file(X, ec)) {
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
