/*
 * Tests the log-viewing window. Each test fills a JSON-lines event store in a temporary folder,
 * either by writing the lines itself or through event loggers, then builds a window on that store
 * and reads back its text. The fixture sets the time zone and locale before each window so that
 * dates come out exact, and afterwards restores the default locale and the interface texts. Lines
 * splits the window's text so that tests can check entries one by one: newest first, only the
 * program's own source, the rotated file below the current one, empty when the store is
 * unreadable, and whole lines while other writers append.
 */
#include <gtest/gtest.h>

#include <QLocale>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextCursor>

#include <cstring>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/AppIdentity.h"
#include "core/EventLog.h"
#include "core/HostInfo.h"
#include "core/UITexts.h"
#include "shell/ViewLogsForm.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace kestrane {
namespace {

// Lines of the window's text; each entry's line ends with a line break.
std::vector<std::string> Lines(const TViewLogsForm& form) {
  std::vector<std::string> lines;
  const std::string text = form.Memo1->toPlainText().toStdString();
  std::size_t start = 0;
  // Splits at each line break. For "a;\nb;\n" the loop yields "a;" and "b;" and leaves start at
  // the text's end, so no empty last entry is added.
  for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // Only a text that does not end in a line break leaves a remainder; an empty window gives no
  // lines at all.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

class LogWindowTest : public ::testing::Test {
 protected:
  // A zone three hours east of UTC and the C locale's formats ("d MMM yyyy", "HH:mm:ss") make the dates exact.
  LogWindowTest() : zone_("TZ", "XST-3") {
    ::tzset();
    QLocale::setDefault(QLocale::c());
  }
  ~LogWindowTest() override {
    // Restores the system locale and the interface texts, so globals a test changed, such as
    // IsRightToLeft, do not carry into later tests.
    QLocale::setDefault(QLocale::system());
    ResetUITexts();
  }

  // Each test's store lives in the fixture's own temporary folder, so each test starts from no
  // entries.
  std::filesystem::path Store() const { return folder_ / "events.jsonl"; }

  test::ScopedEnv zone_;
  test::TempDir folder_;
};

TEST_F(LogWindowTest, ShowsEachEntryInTheLineFormatWithItsLocalDate) {
  // Lines as the writer stores them, with instants chosen so the local date differs from the UTC one.
  const std::string source = EventSourceName();
  // The second message holds a CRLF, which is expected below as a single line break. The third
  // message is empty, so its line ends with "Data: ;".
  folder_.Write("events.jsonl",
                R"({"n":1,"time":"2024-03-05T07:08:09.123Z","type":"information","source":")" + source +
                    R"(","message":"started"})" "\n" +
                    R"({"n":2,"time":"2024-03-05T22:30:00.000Z","type":"error","source":")" + source +
                    R"(","message":"Job ID 7\r\nAdditional info: broken"})" "\n" +
                    R"({"n":3,"time":"2024-12-31T21:00:00.000Z","type":"warning","source":")" + source +
                    R"(","message":""})" "\n");
  const TViewLogsForm form(Store());
  const std::string host = GetHostComputerName();
  // Every line carries the same fixed fields after the type. Only the computer name depends on the
  // machine, so it is read from the host.
  const std::string tail = " Category: 0 User: N/A Domain: N/A Computer: " + host + " Data: ";
  // Worked dates: 07:08:09Z plus three hours is 10:08:09 on 5 Mar; 22:30Z becomes 01:30 on 6 Mar;
  // 21:00Z on 31 Dec becomes midnight on 1 Jan 2025. Milliseconds are dropped, types are
  // capitalised, and entries come in reverse order of n.
  EXPECT_EQ(form.Memo1->toPlainText().toStdString(),
            "Number: 3  Date: 1 Jan 2025 00:00:00 ID: 0  Type: Warning" + tail + ";\n" +
                "Number: 2  Date: 6 Mar 2024 01:30:00 ID: 0  Type: Error" + tail + "Job ID 7\nAdditional info: broken;\n" +
                "Number: 1  Date: 5 Mar 2024 10:08:09 ID: 0  Type: Information" + tail + "started;\n");
}

TEST_F(LogWindowTest, ListsOnlyItsOwnSourceNewestFirst) {
  {
    TEventLog own(Store(), EventSourceName(), false);
    // Each of these four loggers writes under a name that is not exactly EventSourceName: the
    // internal name, a trailing "0", a changed first letter, or another program's name.
    TEventLog unnumbered(Store(), InternalName, false);
    TEventLog otherVersion(Store(), EventSourceName() + "0", false);
    TEventLog otherCase(Store(), "K" + EventSourceName().substr(1), false);
    TEventLog other(Store(), "cupsd", false);
    own.Info("first");
    unnumbered.Info("not ours");
    otherVersion.Warning("not ours");
    own.Warning("second");
    otherCase.Error("not ours");
    other.Error("not ours");
    // Numbers count every entry in the store across all writers. The own entries are the 1st, 4th
    // and 7th written, so the window shows 7, 4 and 1, with gaps.
    own.Error("third");
  }
  // The loggers' scope has ended before the window reads the store.
  const TViewLogsForm form(Store());
  // The pattern pins the whole line format but leaves the date and the computer free. Its groups
  // capture the number, the type and the message.
  const std::regex line(R"(Number: (\d+)  Date: \d{1,2} \w{3} \d{4} \d\d:\d\d:\d\d ID: 0  Type: (\w+) Category: 0 )"
                        R"(User: N/A Domain: N/A Computer: .+ Data: (.*);)");
  std::vector<std::string> seen;
  for (const auto& text : Lines(form)) {
    std::smatch match;
    // Asserting inside the loop stops at the first line that does not match and prints that line.
    ASSERT_TRUE(std::regex_match(text, match, line)) << text;
    seen.push_back(match[1].str() + " " + match[2].str() + " " + match[3].str());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"7 Error third", "4 Warning second", "1 Information first"}));
}

TEST_F(LogWindowTest, ShowsTheRotatedFileBelowTheCurrentOne) {
  {
    // Each entry takes about 200 bytes: the fourth starts a fresh file.
    TEventLog log(Store(), EventSourceName(), false, 700);
    // Five entries past the size limit of 700 means the first entries sit in the rotated file and
    // the rest in the current one; the window has to join the two.
    for (int i = 1; i <= 5; ++i) log.Info("entry " + std::to_string(i) + std::string(100, '.'));
  }
  // Guards the premise: without a rotated file, the order check below would cover only one file.
  ASSERT_TRUE(std::filesystem::exists(RotatedEventFile(Store())));
  const TViewLogsForm form(Store());
  std::vector<std::string> numbers;
  // Keeps only the "Number: N" prefix of each line. The order 5 down to 1 shows the current file's
  // entries above the rotated file's, with numbering continuous across both.
  for (const auto& text : Lines(form)) numbers.push_back(text.substr(0, text.find("  Date")));
  EXPECT_EQ(numbers, (std::vector<std::string>{"Number: 5", "Number: 4", "Number: 3", "Number: 2", "Number: 1"}));
}

TEST_F(LogWindowTest, AStoreThatCannotBeReadGivesAnEmptyWindow) {
  // Writing folder/inside makes "folder" a directory, which the window cannot read as a store.
  folder_.Write("folder/inside", "");
  // Neither a missing file nor a directory may stop the window from opening; both give an empty
  // text.
  for (const auto& store : {folder_ / "missing.jsonl", folder_ / "folder"}) {
    const TViewLogsForm form(store);
    EXPECT_TRUE(form.Memo1->toPlainText().isEmpty()) << store;
  }
}

TEST_F(LogWindowTest, HasItsCaptionSizeAndReadOnlyText) {
  // IsRightToLeft is a global; the fixture's destructor resets the interface texts after this
  // test.
  IsRightToLeft = true;
  const TViewLogsForm form(Store());
  EXPECT_EQ(form.windowTitle().toStdString(), ProductName + " - Logs");
  EXPECT_EQ(form.size(), QSize(721, 457));
  EXPECT_TRUE(form.Memo1->isReadOnly());
  EXPECT_EQ(form.layoutDirection(), Qt::RightToLeft);
}

// At the window's own size each entry's message is in sight, not past the right edge; a debug note and
// the other levels read as what they are.
TEST_F(LogWindowTest, ShowsEveryMessageAndLevelAtTheDefaultSize) {
  {
    TEventLog own(Store(), EventSourceName(), false);
    own.Debug("debug: a connection note");
    own.Error("the error");
  }
  TViewLogsForm form(Store());
  // The window must be shown and exposed before cursorRect and the viewport have real geometry.
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  const QString text = form.Memo1->toPlainText();
  for (const char* message : {"debug: a connection note;", "the error;"}) {
    const int at = text.indexOf(QString::fromUtf8(message));
    ASSERT_GE(at, 0) << message;
    QTextCursor cursor(form.Memo1->document());
    // Places a cursor just after the message's closing ';' and checks that this spot lies inside
    // the visible viewport, so the end of the message is not scrolled off to the right.
    cursor.setPosition(at + static_cast<int>(std::strlen(message)));
    const QRect end = form.Memo1->cursorRect(cursor);
    EXPECT_TRUE(form.Memo1->viewport()->rect().contains(end.center())) << message << " ends at x " << end.x();
  }
  const auto lines = Lines(form);
  // Exactly two entries, newest first: the error above the debug note.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("Type: Error "), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("Type: Debug "), std::string::npos) << lines[1];
}

TEST_F(LogWindowTest, ReadsWhileOtherWritersAppendWithoutTornLines) {
  // Four writers of 150 entries each, with each message 7 bytes longer than the last, so line
  // sizes vary while they interleave.
  constexpr int kWriters = 4;
  constexpr int kEntries = 150;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([this, w] {
      // Each writer opens the store on its own, as the instances of several processes do.
      TEventLog log(Store(), EventSourceName(), false);
      for (int i = 0; i < kEntries; ++i) log.Info("writer " + std::to_string(w) + " entry " + std::to_string(i) + " " +
                                                  std::string(static_cast<std::size_t>(i * 7), 'x'));
    });
  }
  // Whatever moment a window reads at, it sees a whole prefix of the store: N, N-1, ... 1.
  const auto checkSnapshot = [] (const std::vector<std::string>& lines) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // For a snapshot of 3 lines the expected prefixes are "Number: 3  ", "Number: 2  " and
      // "Number: 1  ". Any torn, merged or missing line breaks the countdown.
      const std::string number = "Number: " + std::to_string(lines.size() - i) + "  ";
      ASSERT_EQ(lines[i].rfind(number, 0), 0u) << lines[i];
      // Each line must end with the entry terminator ';', so no line has been cut short.
      ASSERT_EQ(lines[i].back(), ';') << lines[i];
    }
  };
  // Twenty windows are built while the writers run; each is a temporary read through Lines at
  // once.
  for (int snapshot = 0; snapshot < 20; ++snapshot) checkSnapshot(Lines(TViewLogsForm(Store())));
  for (auto& writer : writers) writer.join();
  const auto all = Lines(TViewLogsForm(Store()));
  // After the joins, all 600 entries are visible and the same countdown holds.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kWriters * kEntries));
  checkSnapshot(all);
}

}  // namespace
}  // namespace kestrane
