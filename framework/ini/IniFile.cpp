#include "framework/ini/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include "framework/util/TemolabsVAR.h"

namespace lumora {

const std::vector<std::string> kProfileKeys = {
    "Name",         "Host",           "Port", "UserName", "Password",
    "DatabaseName", "DatabaseReport", "Id",   "HostVPN",  "Online",
};

std::string ProfileSection(int number) { return "KONEKSI_" + StrZero(number, 2); }

namespace {

// The GUI thread and the connection threads read and write the same file; one
// lock for every access keeps a read-modify-write from losing another's write.
std::mutex& IniMutex() {
  static std::mutex mutex;
  return mutex;
}

enum class LineKind { Blank, Comment, Section, Key, Other };

struct Line {
  LineKind kind = LineKind::Other;
  std::string_view name;   // section or key name, trimmed
  std::string_view value;  // text after the first '=' as written
};

Line ParseLine(std::string_view raw) {
  const std::string_view t = TrimView(raw);
  if (t.empty()) return {LineKind::Blank, {}, {}};
  if (t.front() == ';') return {LineKind::Comment, {}, {}};
  if (t.front() == '[') {
    const auto close = t.find(']');
    const auto inner =
        t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    return {LineKind::Section, TrimView(inner), {}};
  }
  const auto eq = t.find('=');
  if (eq == std::string_view::npos) return {LineKind::Other, {}, {}};
  const auto name = TrimView(t.substr(0, eq));
  if (name.empty()) return {LineKind::Other, {}, {}};
  return {LineKind::Key, name, t.substr(eq + 1)};
}

// A value as the private-profile API hands it out: surrounding blanks and one
// pair of enclosing double quotes removed.
std::string CleanValue(std::string_view v) {
  v = TrimView(v);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return std::string(v);
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Names that would not read back as the same section or key, or would split
// the file into other lines, are refused rather than written.
bool ValidSectionName(std::string_view s) {
  s = TrimView(s);
  return !s.empty() && !HasLineBreak(s) && s.find(']') == std::string_view::npos;
}

bool ValidKeyName(std::string_view s) {
  s = TrimView(s);
  return !s.empty() && !HasLineBreak(s) && s.find('=') == std::string_view::npos &&
         s.front() != ';' && s.front() != '[';
}

enum class LoadResult { Loaded, Missing, Failed };

// The file as lines without their line ends; written back with the line end it
// already uses so that a file kept by hand on Windows stays CRLF.
class IniDocument {
 public:
  LoadResult Load(const std::string& path) {
    lines_.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? LoadResult::Missing : LoadResult::Failed;
    std::string text;
    char buf[8192];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        ::close(fd);
        return LoadResult::Failed;
      }
      text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);

    if (text.starts_with("\xEF\xBB\xBF")) {
      bom_ = true;
      text.erase(0, 3);
    }
    const auto firstLf = text.find('\n');
    eol_ =
        (firstLf != std::string::npos && firstLf > 0 && text[firstLf - 1] == '\r') ? "\r\n" : "\n";
    std::size_t start = 0;
    while (start < text.size()) {
      auto end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines_.push_back(std::move(line));
      start = end + 1;
    }
    return LoadResult::Loaded;
  }

  // The value of the first occurrence of the key in a section of that name.
  std::optional<std::string_view> Get(std::string_view section, std::string_view key) const {
    section = TrimView(section);
    key = TrimView(key);
    bool inSection = false;
    for (const auto& raw : lines_) {
      const Line l = ParseLine(raw);
      if (l.kind == LineKind::Section)
        inSection = IEquals(l.name, section);
      else if (inSection && l.kind == LineKind::Key && IEquals(l.name, key))
        return l.value;
    }
    return std::nullopt;
  }

  // Replaces the first occurrence of the key, else appends it to the end of the
  // section's keys, else appends the section at the end of the file. Returns
  // whether the text changed.
  bool Set(std::string_view section, std::string_view key, std::string_view value) {
    section = TrimView(section);
    key = TrimView(key);
    std::optional<std::size_t> header;
    bool inSection = false;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      const Line l = ParseLine(lines_[i]);
      if (l.kind == LineKind::Section) {
        inSection = IEquals(l.name, section);
        if (inSection && !header) header = i;
      } else if (inSection && l.kind == LineKind::Key && IEquals(l.name, key)) {
        std::string line = std::string(l.name) + "=" + std::string(value);
        if (line == lines_[i]) return false;
        lines_[i] = std::move(line);
        return true;
      }
    }
    std::string line = std::string(key) + "=" + std::string(value);
    if (header) {
      // After the section's last key, before the blank lines and comments that
      // lead into the next section.
      std::size_t after = *header;
      for (std::size_t j = *header + 1; j < lines_.size(); ++j) {
        const LineKind kind = ParseLine(lines_[j]).kind;
        if (kind == LineKind::Section) break;
        if (kind != LineKind::Blank && kind != LineKind::Comment) after = j;
      }
      lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(after + 1), std::move(line));
      return true;
    }
    if (!lines_.empty() && !TrimView(lines_.back()).empty()) lines_.emplace_back();
    std::string heading = "[";
    heading.append(section).append("]");
    lines_.push_back(std::move(heading));
    lines_.push_back(std::move(line));
    return true;
  }

  // Erases every section of that name with all its lines. Returns whether the
  // text changed.
  bool EraseSection(std::string_view section) {
    section = TrimView(section);
    std::vector<std::string> kept;
    kept.reserve(lines_.size());
    bool inSection = false, changed = false;
    for (auto& raw : lines_) {
      const Line l = ParseLine(raw);
      if (l.kind == LineKind::Section) inSection = IEquals(l.name, section);
      if (inSection)
        changed = true;
      else
        kept.push_back(std::move(raw));
    }
    lines_ = std::move(kept);
    return changed;
  }

  std::string Text() const {
    std::string out = bom_ ? "\xEF\xBB\xBF" : "";
    for (const auto& l : lines_) {
      out += l;
      out += eol_;
    }
    return out;
  }

 private:
  std::vector<std::string> lines_;
  std::string eol_ = "\n";
  bool bom_ = false;
};

// Writes through a temporary file in the same folder and renames it over the
// old one, so a crash leaves either the old file or the new one, never half of
// one. The file holds enciphered credentials: a new one is readable by its
// owner only, an existing one keeps its permissions.
bool WriteAtomically(const std::string& path, const std::string& content) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path target(path);
  if (fs::is_symlink(target, ec)) {
    // Keep the link and replace what it points at.
    const fs::path resolved = fs::canonical(target, ec);
    if (ec) return false;
    target = resolved;
  }
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";

  struct stat st {};
  const bool existed = ::stat(target.c_str(), &st) == 0;
  if (!existed && errno != ENOENT) return false;
  const mode_t mode = existed ? (st.st_mode & 07777) : 0600;

  std::string name = ".";
  name.append(target.filename().string()).append(".XXXXXX");
  std::string tmpl = (dir / name).string();
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return false;
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<std::size_t>(n);
  }
  if (ok && existed && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
    // Only a privileged process can hand the file back to its owner; for
    // anyone else the file simply becomes theirs, as any rewrite would.
    [[maybe_unused]] const int ignored = ::fchown(fd, st.st_uid, st.st_gid);
  }
  ok = ok && ::fchmod(fd, mode) == 0;
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(tmpl.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(tmpl.c_str());
    return false;
  }
  // The rename itself reaches the disk with the folder.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

std::string ReadValue(const IniDocument& doc, std::string_view section, std::string_view key,
                      std::string_view def) {
  const auto raw = doc.Get(section, key);
  if (!raw) return std::string(def);
  std::string v = CleanValue(*raw);
  return v.empty() ? std::string(def) : v;
}

}  // namespace

std::string IniGetStringValue(const std::string& TheIniFile, std::string_view IniSection,
                              std::string_view StringName, std::string_view DefaultString) {
  std::lock_guard lock(IniMutex());
  IniDocument doc;
  if (doc.Load(TheIniFile) != LoadResult::Loaded) return std::string(DefaultString);
  return ReadValue(doc, IniSection, StringName, DefaultString);
}

bool IniSetStringValue(const std::string& TheIniFile, std::string_view IniSection,
                       std::string_view StringName, std::string_view StringValue) {
  if (!ValidSectionName(IniSection) || !ValidKeyName(StringName) || HasLineBreak(StringValue))
    return false;
  try {
    std::lock_guard lock(IniMutex());
    IniDocument doc;
    const LoadResult loaded = doc.Load(TheIniFile);
    // A file that exists but cannot be read is never replaced by a new one.
    if (loaded == LoadResult::Failed) return false;
    if (!doc.Set(IniSection, StringName, StringValue) && loaded == LoadResult::Loaded) return true;
    return WriteAtomically(TheIniFile, doc.Text());
  } catch (...) {
    return false;
  }
}

bool IniDelSectionString(const std::string& TheIniFile, std::string_view IniSection) {
  try {
    std::lock_guard lock(IniMutex());
    IniDocument doc;
    const LoadResult loaded = doc.Load(TheIniFile);
    if (loaded == LoadResult::Missing) return true;
    if (loaded == LoadResult::Failed) return false;
    if (!doc.EraseSection(IniSection)) return true;
    return WriteAtomically(TheIniFile, doc.Text());
  } catch (...) {
    return false;
  }
}

std::vector<std::string> ListProfiles(const std::string& iniFile, int bound, bool eraseEmpty) {
  std::lock_guard lock(IniMutex());
  IniDocument doc;
  const LoadResult loaded = doc.Load(iniFile);
  std::vector<std::string> items;
  bool changed = false;
  for (int n = 1; n <= bound; ++n) {
    const std::string section = ProfileSection(n);
    std::string name = ReadValue(doc, section, "Name", "");
    if (!Empty(name))
      items.push_back(std::move(name));
    else if (n == 1)
      items.push_back(section + " Empty");
    else if (eraseEmpty && loaded == LoadResult::Loaded)
      changed = doc.EraseSection(section) || changed;
  }
  if (changed) {
    try {
      // A failed erase only leaves unnamed sections behind, which the list
      // skips anyway.
      WriteAtomically(iniFile, doc.Text());
    } catch (...) {
    }
  }
  return items;
}

void DeleteProfile(const std::string& iniFile, int k, int maxKoneksi) {
  if (k < 0) return;  // nothing selected
  try {
    std::lock_guard lock(IniMutex());
    IniDocument doc;
    if (doc.Load(iniFile) == LoadResult::Failed) return;
    // The whole shift is one rewrite of the file, so a crash midway cannot
    // leave two profiles with the same content.
    for (int n = k + 1; n <= maxKoneksi; ++n) {
      const std::string from = ProfileSection(n + 1), to = ProfileSection(n);
      for (const auto& key : kProfileKeys) doc.Set(to, key, ReadValue(doc, from, key, ""));
    }
    const std::string last = ProfileSection(25);
    for (const auto& key : kProfileKeys) doc.Set(last, key, "");
    WriteAtomically(iniFile, doc.Text());
  } catch (...) {
  }
}

}  // namespace lumora
