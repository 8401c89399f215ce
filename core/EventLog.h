#pragma once
// The agent's event store: one JSON object per line in a file of the per-user data folder, numbered in
// increasing order across threads and processes (flock), mirrored to the systemd journal when one runs.
// The log window reads the same file; writer and reader agree on the source name.
// A store that grows past its limit is renamed to its rotated name (events.jsonl -> events.1.jsonl,
// replacing the one kept before) and a fresh file continues the numbering, so a page that makes the
// agent log on and on costs at most two files.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane {

// Debug: a diagnostic line for a developer, nothing the user has to act on.
enum class TEventType { Debug, Information, Warning, Error };

struct TEventEntry {
  std::uint64_t number = 0;
  std::string time;  // UTC, yyyy-mm-ddThh:nn:ss.zzzZ
  TEventType type = TEventType::Information;
  std::string source;
  std::string message;
};

std::string_view EventTypeName(TEventType type);

// InternalName followed by the first character of the version, e.g. "kestrane1".
std::string EventSourceName();

// The one older file kept beside a store: the stem followed by ".1" and the extension.
std::filesystem::path RotatedEventFile(const std::filesystem::path& file);

class TEventLog {
 public:
  static constexpr std::uint64_t kDefaultMaxFileSize = 10u << 20;
  // A longer message (a page's request id, a device's text) is cut to this many bytes, at a character
  // boundary, and ends with kCutMarker and the number of bytes left out; so no one entry can outgrow the
  // file it goes into.
  static constexpr std::size_t kMaxMessageSize = 16u << 10;
  static constexpr std::string_view kCutMarker = "… [cut: ";

  // mirrorToJournal: also send entries to the journal when its socket exists. maxFileSize: an entry that
  // would take the file past it goes into a fresh file, the old one being rotated.
  TEventLog(std::filesystem::path file, std::string source, bool mirrorToJournal = true,
            std::uint64_t maxFileSize = kDefaultMaxFileSize);
  ~TEventLog();
  TEventLog(const TEventLog&) = delete;
  TEventLog& operator=(const TEventLog&) = delete;

  void Debug(std::string_view message) { Write(TEventType::Debug, message); }
  void Info(std::string_view message) { Write(TEventType::Information, message); }
  void Warning(std::string_view message) { Write(TEventType::Warning, message); }
  void Error(std::string_view message) { Write(TEventType::Error, message); }
  // Never throws: a store that cannot be written must not take a request down with it.
  void Write(TEventType type, std::string_view message) noexcept;

  const std::filesystem::path& File() const { return file_; }
  const std::string& Source() const { return source_; }

  // Every readable entry of a store, its rotated file first, oldest first; lines that do not parse are
  // skipped.
  static std::vector<TEventEntry> ReadEntries(const std::filesystem::path& file);

 private:
  void Append(TEventType type, const std::string& message);
  static void ReadEntriesOf(const std::filesystem::path& file, std::vector<TEventEntry>& entries);

  std::filesystem::path file_;
  std::string source_;
  bool mirror_;
  std::uint64_t maxFileSize_;
  std::mutex mutex_;
};

}  // namespace kestrane
