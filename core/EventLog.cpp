#include "core/EventLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include <systemd/sd-journal.h>

#include "core/AppIdentity.h"
#include "core/DateTime.h"
#include "core/Json.h"
#include "core/UniqueFd.h"

namespace kestrane {

namespace {

class FileLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FileLock() { ::flock(fd_, LOCK_UN); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

// The last complete line of the file, read backwards so a long store costs no more than its tail.
std::string LastLine(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_size == 0) return {};
  off_t end = info.st_size;
  std::string tail;
  char block[4096];
  while (end > 0) {
    const off_t start = end > static_cast<off_t>(sizeof block) ? end - static_cast<off_t>(sizeof block) : 0;
    const ssize_t got = ::pread(fd, block, static_cast<std::size_t>(end - start), start);
    if (got <= 0) break;
    tail.insert(0, block, static_cast<std::size_t>(got));
    end = start;
    // Need a newline that ends the previous line, beyond the trailing newline of the last one.
    const auto trimmed = tail.find_last_not_of('\n');
    if (trimmed == std::string::npos) continue;
    const auto nl = tail.rfind('\n', trimmed);
    if (nl != std::string::npos) return tail.substr(nl + 1, trimmed - nl);
  }
  const auto trimmed = tail.find_last_not_of('\n');
  return trimmed == std::string::npos ? std::string{} : tail.substr(0, trimmed + 1);
}

std::uint64_t NumberOf(const std::string& line) {
  const auto entry = Json::parse(line, nullptr, false);
  return entry.is_object() && entry.contains("n") && entry["n"].is_number_unsigned() ? entry["n"].get<std::uint64_t>()
                                                                                       : 0;
}

// The number of the last entry of a file that may not exist; 0 when it holds none.
std::uint64_t LastNumberIn(const std::filesystem::path& file) {
  TUniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  return fd.get() < 0 ? 0 : NumberOf(LastLine(fd.get()));
}

// Whether the open file is still the one the path names.
bool IsFileAt(int fd, const std::filesystem::path& path) {
  struct stat open {};
  struct stat named {};
  return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

// One write per line under the lock: readers and other writers never see a torn entry.
void WriteAll(int fd, const std::string& line) {
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t put = ::write(fd, line.data() + done, line.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("cannot write the event store");
    }
    done += static_cast<std::size_t>(put);
  }
}

int JournalPriority(TEventType type) {
  switch (type) {
    case TEventType::Debug: return 7;
    case TEventType::Information: return 6;
    case TEventType::Warning: return 4;
    case TEventType::Error: return 3;
  }
  return 6;
}

// The message as the store keeps it: whole when short, else its first bytes up to a character boundary,
// then how much was left out.
std::string BoundedMessage(std::string_view message) {
  if (message.size() <= TEventLog::kMaxMessageSize) return std::string(message);
  std::size_t keep = TEventLog::kMaxMessageSize;
  while (keep > 0 && (static_cast<unsigned char>(message[keep]) & 0xC0) == 0x80) --keep;
  return std::string(message.substr(0, keep)) + std::string(TEventLog::kCutMarker) +
         std::to_string(message.size() - keep) + " more bytes]";
}

TEventType TypeFromName(std::string_view name) {
  if (name == "debug") return TEventType::Debug;
  if (name == "warning") return TEventType::Warning;
  if (name == "error") return TEventType::Error;
  return TEventType::Information;
}

}  // namespace

std::string_view EventTypeName(TEventType type) {
  switch (type) {
    case TEventType::Debug: return "debug";
    case TEventType::Information: return "information";
    case TEventType::Warning: return "warning";
    case TEventType::Error: return "error";
  }
  return "information";
}

std::string EventSourceName() {
  const auto version = BuildVersion();
  return InternalName + (version.empty() ? std::string{} : std::string(1, version.front()));
}

std::filesystem::path RotatedEventFile(const std::filesystem::path& file) {
  return file.parent_path() / (file.stem().string() + ".1" + file.extension().string());
}

TEventLog::TEventLog(std::filesystem::path file, std::string source, bool mirrorToJournal, std::uint64_t maxFileSize)
    : file_(std::move(file)), source_(std::move(source)), mirror_(mirrorToJournal), maxFileSize_(maxFileSize) {}

TEventLog::~TEventLog() = default;

void TEventLog::Write(TEventType type, std::string_view text) noexcept {
  std::string message;
  try {
    message = BoundedMessage(text);
    Append(type, message);
  } catch (...) {
    std::fprintf(stderr, "%s: cannot write the event store %s\n", source_.c_str(), file_.c_str());
  }
  if (mirror_ && ::access("/run/systemd/journal/socket", W_OK) == 0) {
    sd_journal_send("MESSAGE=%.*s", static_cast<int>(message.size()), message.data(), "PRIORITY=%d",
                    JournalPriority(type), "SYSLOG_IDENTIFIER=%s", source_.c_str(), nullptr);
  }
}

void TEventLog::Append(TEventType type, const std::string& message) {
  std::lock_guard guard(mutex_);
  std::error_code ignored;
  std::filesystem::create_directories(file_.parent_path(), ignored);
  const std::filesystem::path rotated = RotatedEventFile(file_);
  for (;;) {
    TUniqueFd fd(::open(file_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (fd.get() < 0) throw std::runtime_error("cannot open the event store");
    FileLock lock(fd.get());
    // Another writer may have rotated the file while we waited for its lock: then ours is the old one.
    if (!IsFileAt(fd.get(), file_)) continue;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) throw std::runtime_error("cannot read the event store");

    std::uint64_t last = NumberOf(LastLine(fd.get()));
    if (info.st_size == 0) last = LastNumberIn(rotated);
    Json entry = Json::object();
    entry["n"] = last + 1;
    entry["time"] = FormatUtcInstant(std::chrono::system_clock::now());
    entry["type"] = EventTypeName(type);
    entry["source"] = source_;
    entry["message"] = message;
    const std::string line = entry.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    if (info.st_size > 0 && static_cast<std::uint64_t>(info.st_size) + line.size() > maxFileSize_) {
      // Under the lock, so no other writer appends to the file while it changes its name.
      if (::rename(file_.c_str(), rotated.c_str()) != 0) throw std::runtime_error("cannot rotate the event store");
      continue;
    }
    WriteAll(fd.get(), line);
    return;
  }
}

std::vector<TEventEntry> TEventLog::ReadEntries(const std::filesystem::path& file) {
  std::vector<TEventEntry> entries;
  for (const auto& part : {RotatedEventFile(file), file}) ReadEntriesOf(part, entries);
  return entries;
}

void TEventLog::ReadEntriesOf(const std::filesystem::path& file, std::vector<TEventEntry>& entries) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const auto json = Json::parse(line, nullptr, false);
    if (!json.is_object()) continue;
    TEventEntry entry;
    entry.number = NumberOf(line);
    entry.time = JsonString(json, "time");
    entry.type = TypeFromName(JsonString(json, "type"));
    entry.source = JsonString(json, "source");
    entry.message = JsonString(json, "message");
    entries.push_back(std::move(entry));
  }
}

}  // namespace kestrane
