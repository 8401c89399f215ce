#include "shell/QtMessageFilter.h"

#include <gtest/gtest.h>

#include <QtGlobal>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/EventLog.h"
#include "shell/DebugLogToEventStore.h"
#include "support/TempDir.h"

namespace kestrane::test {
namespace {

std::vector<std::string> passed;

void Capture(QtMsgType, const QMessageLogContext&, const QString& message) { passed.push_back(message.toStdString()); }

TEST(QtMessageFilter, DropsHarmlessWarningsSendsTheOthersToTheDebugLogAndPassesFailuresOn) {
  std::ostringstream debug;
  std::streambuf* const previous = std::clog.rdbuf(debug.rdbuf());
  const QtMessageHandler before = qInstallMessageHandler(Capture);
  InstallQtMessageFilter();
  const char* tray = "QObject::connect: No such signal QPlatformNativeInterface::systemTrayWindowChanged(QScreen*)";
  qWarning("%s", tray);
  qWarning("QStandardPaths: wrong permissions on runtime directory /run/user/1000, 0755 instead of 0700");
  qCritical("%s", tray);  // the same words in a failure still reach the user
  qInstallMessageHandler(before);
  std::clog.rdbuf(previous);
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
    std::clog << "debug: one line\ndebug: writ" << "ten in parts\n" << "unfinished";
    EXPECT_EQ(Messages(store), (std::vector<std::string>{"debug: one line", "debug: written in parts"}));
  }
  EXPECT_EQ(std::clog.rdbuf(), before);
  EXPECT_EQ(Messages(store), (std::vector<std::string>{"debug: one line", "debug: written in parts", "unfinished"}));
  for (const TEventEntry& entry : TEventLog::ReadEntries(store)) EXPECT_EQ(entry.type, TEventType::Debug) << entry.message;
}

}  // namespace
}  // namespace kestrane::test
