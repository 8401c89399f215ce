#pragma once
// A user reads every line on stderr as a fault to act on, and diagnostic lines (the debug log on
// std::clog, Qt's own warnings) are none. While this object lives they go to the event store instead,
// one debug entry per line, where the log window and a developer find them; a line repeated many
// times a minute is counted rather than written each time.

#include <filesystem>
#include <mutex>
#include <optional>
#include <streambuf>
#include <string>

#include "core/EventLog.h"
#include "shell/RepeatedLines.h"

namespace kestrane {

class TDebugLogToEventStore : public std::streambuf {
 public:
  explicit TDebugLogToEventStore(std::filesystem::path store);
  ~TDebugLogToEventStore() override;
  TDebugLogToEventStore(const TDebugLogToEventStore&) = delete;
  TDebugLogToEventStore& operator=(const TDebugLogToEventStore&) = delete;

 protected:
  int_type overflow(int_type character) override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;

 private:
  void Put(const char* text, std::size_t count);
  void Write(const std::vector<std::string>& lines);

  std::mutex lock_;
  std::string line_;
  TRepeatedLines repeated_;
  TEventLog store_;
  std::streambuf* previous_;
};

}  // namespace kestrane
