/*
 * Reads and writes the allow and block lists in a folder as one site per line. GetSiteStatus first
 * moves lists from their old file names and makes sure both lists exist. It then tests each
 * candidate from SiteCandidates against the lower-cased allow list before the block list, and the
 * first match decides. Writes replace the whole file atomically with owner-only mode, and
 * AddSiteToList appends one line through them.
 */
#include "server/sites/SiteLists.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/AtomicFile.h"
#include "server/sites/SiteAddress.h"

namespace kestrane {

namespace {

constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";
constexpr mode_t ListFileMode = 0600;

// Takes errno as an argument, read right after the failing call, so later calls cannot change the
// message.
[[noreturn]] void FailRead(const std::filesystem::path& file, int error) {
  throw ESiteListError("Cannot read file " + file.string() + ": " + std::strerror(error));
}

class ReadOnlyFd {
 public:
  explicit ReadOnlyFd(const std::filesystem::path& file) : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) FailRead(file, errno);
  }
  // The constructor throws on a failed open, so the destructor only closes a descriptor that was
  // opened, including when ReadBytes throws.
  ~ReadOnlyFd() { ::close(fd_); }
  ReadOnlyFd(const ReadOnlyFd&) = delete;
  ReadOnlyFd& operator=(const ReadOnlyFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string ReadBytes(const std::filesystem::path& file) {
  ReadOnlyFd fd(file);
  std::string bytes;
  char buffer[16384];
  for (;;) {
    // EINTR is retried and 0 ends the file; a 40000-byte file arrives as 16384, 16384 and 7232
    // bytes.
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      FailRead(file, errno);
    }
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

std::vector<std::string> SplitLines(std::string_view text) {
  // Lines may end in CRLF, CR or LF: "a\r\nb\n" gives {"a", "b"} with no empty last line, while
  // "\r\r" gives two empty lines.
  if (text.substr(0, Utf8Bom.size()) == Utf8Bom) text.remove_prefix(Utf8Bom.size());
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find_first_of("\r\n");
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
    text.remove_prefix(end + (crlf ? 2 : 1));
  }
  return lines;
}

void LowerInPlace(std::string& text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
}

std::vector<std::string> ReadLowerCased(const std::filesystem::path& file) {
  auto lines = ReadSiteList(file);
  for (auto& line : lines) LowerInPlace(line);
  return lines;
}

bool Contains(const std::vector<std::string>& lines, const std::string& entry) {
  return std::find(lines.begin(), lines.end(), entry) != lines.end();
}

// symlink_status counts a dangling link as present, so it is never written through; an error reads
// as absent.
bool LinkExists(const std::filesystem::path& file) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(file, error));
}

void Replace(const std::filesystem::path& file, std::string_view content) {
  try {
    WriteFileAtomically(file, content, ListFileMode);
  } catch (const std::filesystem::filesystem_error& error) {
    throw ESiteListError("Cannot write file " + file.string() + ": " + error.code().message());
  }
}

// Connections look sites up on their own threads while the GUI thread may add one: a list is only ever
// created where none is, so a late creator never wipes a site just written.
void CreateIfAbsent(const std::filesystem::path& file, std::string_view content) {
  try {
    CreateFileAtomically(file, content, ListFileMode);
  } catch (const std::filesystem::filesystem_error& error) {
    throw ESiteListError("Cannot write file " + file.string() + ": " + error.code().message());
  }
}

// A missing list becomes an empty file, which allows and blocks nothing.
void CreateIfMissing(const std::filesystem::path& file) {
  if (!LinkExists(file)) CreateIfAbsent(file, {});
}

}  // namespace

std::vector<std::string> ReadSiteList(const std::filesystem::path& file) { return SplitLines(ReadBytes(file)); }

// A failed stat, as for a missing file, skips the read-only check; lines are joined with CRLF, so
// {"a", "b"} becomes "a\r\nb\r\n".
void WriteSiteList(const std::filesystem::path& file, const std::vector<std::string>& lines) {
  // A rename would replace even a read-only file; the user who made a list read-only meant to freeze it.
  struct stat info {};
  if (::stat(file.c_str(), &info) == 0 && (info.st_mode & S_IWUSR) == 0) {
    throw ESiteListError("Cannot write file " + file.string() + ": " + std::strerror(EACCES));
  }
  std::string content;
  for (const auto& line : lines) content.append(line).append("\r\n");
  Replace(file, content);
}

// The new file gets the old file's bytes only where it is absent, and the old files stay in place;
// this runs on every lookup.
void MigrateSiteLists(const std::filesystem::path& folder) {
  const auto allow = folder / AllowListFileName;
  const auto block = folder / BlockListFileName;
  const auto oldAllow = folder / OldAllowListFileName;
  const auto oldBlock = folder / OldBlockListFileName;
  if (LinkExists(oldAllow) && !LinkExists(allow)) CreateIfAbsent(allow, ReadBytes(oldAllow));
  if (LinkExists(oldBlock) && !LinkExists(block)) CreateIfAbsent(block, ReadBytes(oldBlock));
  CreateIfMissing(allow);
  CreateIfMissing(block);
}

// Migration runs before the try, so a failure to create the lists escapes to the caller. Allow is
// tried before block at each candidate: if block holds "a.example.com:443" and allow holds
// "*example.com:*", the exact site comes first and decides blocked.
TSiteStatus GetSiteStatus(const std::filesystem::path& folder, std::string_view value) {
  MigrateSiteLists(folder);
  try {
    const auto candidates = SiteCandidates(value);
    const auto allowed = ReadLowerCased(folder / AllowListFileName);
    const auto blocked = ReadLowerCased(folder / BlockListFileName);
    for (auto candidate : candidates) {
      // SiteCandidates keeps a MAC address in its case, so each candidate is lowered here to match
      // the lowered lists.
      LowerInPlace(candidate);
      if (Contains(allowed, candidate)) return siteAllowed;
      if (Contains(blocked, candidate)) return siteBlocked;
    }
  } catch (const std::exception&) {
    // A list that cannot be read decides nothing: the page is asked about, a device is refused.
  }
  return siteUnknown;
}

void AddSiteToList(const std::filesystem::path& folder, std::string_view site, bool allowed) {
  // Each line is one entry, so "a\nb" would add two sites. The view's length of 3 keeps the NUL in
  // the set.
  if (site.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    throw ESiteListError("A site cannot contain a line break or a NUL character");
  }
  const auto file = folder / (allowed ? AllowListFileName : BlockListFileName);
  // An entry that is already there is appended again; Contains treats two copies the same as one.
  CreateIfMissing(file);
  auto lines = ReadSiteList(file);
  lines.emplace_back(site);
  WriteSiteList(file, lines);
}

}  // namespace kestrane
