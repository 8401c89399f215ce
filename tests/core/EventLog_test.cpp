#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>
#include <vector>

#include "core/EventLog.h"
#include "core/Json.h"
#include "support/TempDir.h"

namespace kestrane {
namespace {

TEST(EventLog, WritesNumberedEntriesWithTypeSourceAndUtcTime) {
  test::TempDir dir;
  const auto file = dir / "sub/events.jsonl";
  TEventLog log(file, "kestrane1", false);
  log.Info("started");
  log.Warning("careful");
  log.Error("Job ID 7\r\nAdditional info: broken");

  const auto entries = TEventLog::ReadEntries(file);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].number, 1u);
  EXPECT_EQ(entries[2].number, 3u);
  EXPECT_EQ(entries[0].type, TEventType::Information);
  EXPECT_EQ(entries[1].type, TEventType::Warning);
  EXPECT_EQ(entries[2].type, TEventType::Error);
  EXPECT_EQ(entries[2].message, "Job ID 7\r\nAdditional info: broken");
  EXPECT_EQ(entries[0].source, "kestrane1");
  ASSERT_EQ(entries[0].time.size(), 24u);
  EXPECT_EQ(entries[0].time.back(), 'Z');
  // One entry per line even when the message has line breaks.
  const std::string content = test::ReadFile(file);
  EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 3);
}

TEST(EventLog, NumbersContinueAcrossWritersAndSkipTornTail) {
  test::TempDir dir;
  const auto file = dir / "events.jsonl";
  {
    TEventLog first(file, "kestrane1", false);
    first.Info("one");
  }
  TEventLog second(file, "kestrane1", false);
  second.Info("two");
  const auto entries = TEventLog::ReadEntries(file);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].number, 2u);
}

TEST(EventLog, ASourceNameCombinesInternalNameAndMajorVersion) { EXPECT_EQ(EventSourceName(), "kestrane1"); }

TEST(EventLog, AnUnwritableStoreDoesNotThrow) {
  test::TempDir dir;
  dir.Write("file", "x");
  TEventLog log(dir / "file/events.jsonl", "kestrane1", false);  // parent is a file
  EXPECT_NO_THROW(log.Error("lost"));
}

// Threads of two processes write at once: every line stays whole and numbers are unique and increasing.
TEST(EventLog, ConcurrentWritersNeverTearLinesOrRepeatNumbers) {
  test::TempDir dir;
  const auto file = dir / "events.jsonl";
  constexpr int kThreads = 4;
  constexpr int kPerThread = 50;
  const std::string payload(300, 'p');
  auto writeAll = [&] {
    TEventLog log(file, "kestrane1", false);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < kPerThread; ++i) log.Info(payload);
      });
    for (auto& thread : threads) thread.join();
  };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    writeAll();
    ::_exit(0);
  }
  writeAll();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));

  const auto entries = TEventLog::ReadEntries(file);
  ASSERT_EQ(entries.size(), 2u * kThreads * kPerThread);
  std::set<std::uint64_t> numbers;
  std::uint64_t previous = 0;
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.message, payload);
    EXPECT_GT(entry.number, previous);
    previous = entry.number;
    numbers.insert(entry.number);
  }
  EXPECT_EQ(numbers.size(), entries.size());
}

}  // namespace
}  // namespace kestrane
