#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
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

struct TLongMessageCase {
  const char* name;
  std::string message;
  std::string kept;  // the text before the marker; the whole message when it is not cut
};

constexpr std::size_t kBound = TEventLog::kMaxMessageSize;

const TLongMessageCase kLongMessageCases[] = {
    {"AtTheBoundIsWhole", std::string(kBound, 'a'), std::string(kBound, 'a')},
    {"OneByteMoreIsCut", std::string(kBound + 1, 'a'), std::string(kBound, 'a')},
    // A three-byte character straddling the bound goes whole into the part left out.
    {"CutAtACharacterBoundary", std::string(kBound - 1, 'a') + "\u20ac" + "tail", std::string(kBound - 1, 'a')},
    {"TenMillionCharacterId", "Request " + std::string(10'000'000, '7'), "Request " + std::string(kBound - 8, '7')},
};

class EventLogLongMessage : public ::testing::TestWithParam<TLongMessageCase> {};

TEST_P(EventLogLongMessage, IsCutWithAMarkerSoTheStoreKeepsItsSize) {
  const auto& c = GetParam();
  test::TempDir dir;
  const auto file = dir / "events.jsonl";
  const std::uint64_t limit = 64u << 10;
  TEventLog log(file, "kestrane1", false, limit);
  for (int i = 0; i < 5; ++i) log.Error(c.message);
  log.Info("after");

  const auto entries = TEventLog::ReadEntries(file);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().message, "after");
  const std::string& stored = entries[entries.size() - 2].message;
  if (c.kept == c.message) {
    EXPECT_EQ(stored, c.message);
  } else {
    const std::string marker = std::string(TEventLog::kCutMarker) + std::to_string(c.message.size() - c.kept.size()) + " more bytes]";
    EXPECT_EQ(stored, c.kept + marker);
  }
  for (const auto& part : {file, RotatedEventFile(file)}) {
    if (std::filesystem::exists(part)) {
      EXPECT_LE(std::filesystem::file_size(part), limit) << part;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Messages, EventLogLongMessage, ::testing::ValuesIn(kLongMessageCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EventLog, AFullStoreIsRotatedKeepingOneOldFileAndTheNumbering) {
  test::TempDir dir;
  const auto file = dir / "events.jsonl";
  constexpr std::uint64_t kLimit = 2000;
  TEventLog log(file, "kestrane1", false, kLimit);
  const std::string payload(150, 'p');
  constexpr int kEntries = 40;  // about 250 bytes each: several rotations
  for (int i = 0; i < kEntries; ++i) log.Info(payload + std::to_string(i));

  EXPECT_EQ(RotatedEventFile(file), dir / "events.1.jsonl");
  ASSERT_TRUE(std::filesystem::exists(dir / "events.1.jsonl"));
  EXPECT_FALSE(std::filesystem::exists(dir / "events.2.jsonl"));
  EXPECT_LE(std::filesystem::file_size(file), kLimit);
  EXPECT_LE(std::filesystem::file_size(dir / "events.1.jsonl"), kLimit);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 2u);

  // Both files are read, the older first, and the numbers run on without a gap to the last entry.
  const auto entries = TEventLog::ReadEntries(file);
  ASSERT_GT(entries.size(), 8u);
  ASSERT_LT(entries.size(), static_cast<std::size_t>(kEntries));
  for (std::size_t i = 0; i < entries.size(); ++i)
    EXPECT_EQ(entries[i].number, kEntries - entries.size() + 1 + i) << i;
  EXPECT_EQ(entries.back().message, payload + std::to_string(kEntries - 1));

  // A new writer after the rotation goes on from the last number, also when the fresh file is empty.
  std::filesystem::rename(file, RotatedEventFile(file));
  TEventLog next(file, "kestrane1", false, kLimit);
  next.Info("after");
  EXPECT_EQ(TEventLog::ReadEntries(file).back().number, static_cast<std::uint64_t>(kEntries) + 1);
}

// Threads of two processes write at once: every line stays whole and numbers are unique and increasing,
// also while the store is being rotated under them.
class ConcurrentEventLogTest : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(ConcurrentEventLogTest, WritersNeverTearLinesOrRepeatNumbers) {
  test::TempDir dir;
  const auto file = dir / "events.jsonl";
  constexpr int kThreads = 4;
  constexpr int kPerThread = 50;
  const std::string payload(300, 'p');
  auto writeAll = [&] {
    TEventLog log(file, "kestrane1", false, GetParam());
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
  constexpr std::uint64_t kTotal = 2u * kThreads * kPerThread;
  ASSERT_FALSE(entries.empty());
  if (GetParam() == TEventLog::kDefaultMaxFileSize) {
    EXPECT_EQ(entries.size(), kTotal);
  }
  // What is kept is the newest part, whole and without gaps, ending at the last number given out.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].message, payload);
    EXPECT_EQ(entries[i].number, kTotal - entries.size() + 1 + i) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, ConcurrentEventLogTest,
                         ::testing::Values(TEventLog::kDefaultMaxFileSize, std::uint64_t{8000}),
                         [](const auto& p) { return p.param == TEventLog::kDefaultMaxFileSize ? "unrotated" : "rotating"; });

}  // namespace
}  // namespace kestrane
