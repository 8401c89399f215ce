#pragma once
// The agent's event store: one JSON object per line in a file of the per-user data folder, numbered in
// increasing order across threads and processes (flock), mirrored to the systemd journal when one runs.
// The log window reads the same file; writer and reader agree on the source name.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane {

enum class TEventType { Information, Warning, Error };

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

class TEventLog {
 public:
  // mirrorToJournal: also send entries to the journal when its socket exists.
  TEventLog(std::filesystem::path file, std::string source, bool mirrorToJournal = true);
  ~TEventLog();
  TEventLog(const TEventLog&) = delete;
  TEventLog& operator=(const TEventLog&) = delete;

  void Info(std::string_view message) { Write(TEventType::Information, message); }
  void Warning(std::string_view message) { Write(TEventType::Warning, message); }
  void Error(std::string_view message) { Write(TEventType::Error, message); }
  // Never throws: a store that cannot be written must not take a request down with it.
  void Write(TEventType type, std::string_view message) noexcept;

  const std::filesystem::path& File() const { return file_; }
  const std::string& Source() const { return source_; }

  // Every readable entry of a store, oldest first; lines that do not parse are skipped.
  static std::vector<TEventEntry> ReadEntries(const std::filesystem::path& file);

 private:
  void Append(TEventType type, std::string_view message);

  std::filesystem::path file_;
  std::string source_;
  bool mirror_;
  std::mutex mutex_;
};

}  // namespace kestrane
