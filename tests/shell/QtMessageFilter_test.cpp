/*
 * Tests three shell pieces. The Qt message filter drops a known harmless warning, sends other
 * warnings to std::clog as "debug: Qt:" lines, and passes critical messages to the handler
 * installed before it. TDebugLogToEventStore turns each line written to std::clog into one Debug
 * entry of an event store. TRepeatedLines lets a burst of lines of one kind through and summarises
 * the rest.
 */
#include "shell/QtMessageFilter.h"

#include <gtest/gtest.h>

#include <QtGlobal>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/EventLog.h"
#include "shell/DebugLogToEventStore.h"
#include "shell/RepeatedLines.h"
#include "support/TempDir.h"

namespace kestrane::test {
namespace {

// Filled by Capture. It is shared by the whole file, and only the first test reads it.
std::vector<std::string> passed;

void Capture(QtMsgType, const QMessageLogContext&, const QString& message) { passed.push_back(message.toStdString()); }

TEST(QtMessageFilter, DropsHarmlessWarningsSendsTheOthersToTheDebugLogAndPassesFailuresOn) {
  std::ostringstream debug;
  // std::clog is pointed at debug so that the filter's debug line can be compared; the old buffer
  // is put back before the checks.
  std::streambuf* const previous = std::clog.rdbuf(debug.rdbuf());
  // Capture goes in before the filter, so whatever the filter passes on lands in passed.
  const QtMessageHandler before = qInstallMessageHandler(Capture);
  InstallQtMessageFilter();
  const char* tray = "QObject::connect: No such signal QPlatformNativeInterface::systemTrayWindowChanged(QScreen*)";
  qWarning("%s", tray);
  qWarning("QStandardPaths: wrong permissions on runtime directory /run/user/1000, 0755 instead of 0700");
  qCritical("%s", tray);  // the same words in a failure still reach the user
  qInstallMessageHandler(before);
  std::clog.rdbuf(previous);
  // Only the critical copy of the tray text arrives: its warning is dropped, and the permissions
  // warning goes to the debug log instead.
  EXPECT_EQ(passed, std::vector<std::string>{tray});
  EXPECT_EQ(debug.str(),
            "debug: Qt: QStandardPaths: wrong permissions on runtime directory /run/user/1000, 0755 instead of 0700\n");
}

std::vector<std::string> Messages(const std::filesystem::path& store) {
  std::vector<std::string> messages;
  for (const TEventEntry& entry : TEventLog::ReadEntries(store)) messages.push_back(entry.message);
  return messages;
}

TEST(DebugLogToEventStore, EachLineBecomesOneEntryUntilTheObjectGoes) {
  TempDir folder;
  const auto store = folder / "events.jsonl";
  std::streambuf* const before = std::clog.rdbuf();
  {
    TDebugLogToEventStore redirect(store);
    // The second line is split across two inserts to show the pieces are joined; "unfinished" has
    // no newline, so it waits until the object is destroyed.
    std::clog << "debug: one line\ndebug: writ" << "ten in parts\n" << "unfinished";
    EXPECT_EQ(Messages(store), (std::vector<std::string>{"debug: one line", "debug: written in parts"}));
  }
  // The destructor puts std::clog's previous buffer back.
  EXPECT_EQ(std::clog.rdbuf(), before);
  EXPECT_EQ(Messages(store), (std::vector<std::string>{"debug: one line", "debug: written in parts", "unfinished"}));
  for (const TEventEntry& entry : TEventLog::ReadEntries(store)) EXPECT_EQ(entry.type, TEventType::Debug) << entry.message;
}

// A page looping plain requests to the TLS port: each one's failed handshake is a line of the same
// kind, and only a few of them and their count reach the store, however many come.
TEST(DebugLogToEventStore, AFloodOfOneKindOfLineAddsABoundedAmount) {
  TempDir folder;
  const auto store = folder / "events.jsonl";
  const auto line = [](int port) {
    return fmt::format("debug: Connection from 127.0.0.1:{}: the TLS handshake failed: wrong version number", port);
  };
  {
    TDebugLogToEventStore redirect(store);
    // There are 200 lines of one kind, differing only in the port.
    for (int port = 40000; port < 40200; ++port) std::clog << line(port) << "\n";
    std::clog << "debug: another kind\n";
  }
  std::vector<std::string> expected;
  for (int port = 40000; port < 40000 + static_cast<int>(TRepeatedLines::kBurst); ++port) expected.push_back(line(port));
  expected.push_back("debug: another kind");
  // The literal 195 equals 200 minus kBurst only when kBurst is 5. The summary comes after
  // "another kind", at destruction, and it quotes the last line left out.
  expected.push_back(fmt::format("195 more lines like this were left out: {}", line(40199)));
  EXPECT_EQ(Messages(store), expected);
}

TEST(RepeatedLines, AKindWrittenAgainAfterItsMinuteBringsTheCountOfTheOnesLeftOut) {
  TRepeatedLines lines;
  const auto start = TRepeatedLines::TClock::now();
  for (unsigned i = 0; i < TRepeatedLines::kBurst; ++i)
    EXPECT_EQ(lines.Admit(fmt::format("peer {} failed", i), start), std::vector<std::string>{fmt::format("peer {} failed", i)});
  // This and the next line fall inside the kind's window after the burst, so they are dropped.
  EXPECT_TRUE(lines.Admit("peer 98 failed", start + std::chrono::seconds(30)).empty());
  EXPECT_TRUE(lines.Admit("peer 99 failed", start + std::chrono::seconds(59)).empty());
  // At start plus kWindow the window has passed. The count of the two left out, quoting the last
  // one, comes before the new line.
  EXPECT_EQ(lines.Admit("peer 100 failed", start + TRepeatedLines::kWindow),
            (std::vector<std::string>{"2 more lines like this were left out: peer 99 failed", "peer 100 failed"}));
  // The count was already given, so nothing is pending.
  EXPECT_TRUE(lines.Flush().empty());
}

}  // namespace
}  // namespace kestrane::test
