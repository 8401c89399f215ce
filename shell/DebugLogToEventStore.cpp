/*
 * Installs itself as std::clog's buffer on construction and puts the old buffer back on
 * destruction. Characters gather in line_ under a mutex; a newline or 64 KiB ends a line, which
 * passes through repeated_, and whatever repeated_ returns goes to the event store as debug
 * entries. The destructor writes an unfinished last line and what repeated_ still holds.
 */
#include "shell/DebugLogToEventStore.h"

#include <iostream>

namespace kestrane {

namespace {

// A line that never ends (a loop writing without a line break) is cut rather than kept whole.
constexpr std::size_t kMaxLine = 64 * 1024;

}  // namespace

TDebugLogToEventStore::TDebugLogToEventStore(std::filesystem::path store)
    : store_(std::move(store), EventSourceName()), previous_(std::clog.rdbuf(this)) {}

TDebugLogToEventStore::~TDebugLogToEventStore() {
  // clog is restored first, so nothing written during teardown reaches this buffer.
  std::clog.rdbuf(previous_);
  std::lock_guard guard(lock_);
  if (!line_.empty()) Write(repeated_.Admit(line_, TRepeatedLines::TClock::now()));
  Write(repeated_.Flush());
}

void TDebugLogToEventStore::Write(const std::vector<std::string>& lines) {
  for (const auto& line : lines) store_.Debug(line);
}

TDebugLogToEventStore::int_type TDebugLogToEventStore::overflow(int_type character) {
  // EOF is not a character: it is reported as success and leaves the line untouched.
  if (traits_type::eq_int_type(character, traits_type::eof())) return traits_type::not_eof(character);
  const char byte = traits_type::to_char_type(character);
  Put(&byte, 1);
  return character;
}

std::streamsize TDebugLogToEventStore::xsputn(const char* text, std::streamsize count) {
  Put(text, static_cast<std::size_t>(count));
  return count;
}

void TDebugLogToEventStore::Put(const char* text, std::size_t count) {
  std::lock_guard guard(lock_);
  for (std::size_t i = 0; i < count; ++i) {
    if (text[i] != '\n') line_ += text[i];
    // At 65536 bytes without a newline the line is written as one entry, and the rest starts a new
    // one.
    if (text[i] == '\n' || line_.size() >= kMaxLine) {
      Write(repeated_.Admit(line_, TRepeatedLines::TClock::now()));
      line_.clear();
    }
  }
}

}  // namespace kestrane
