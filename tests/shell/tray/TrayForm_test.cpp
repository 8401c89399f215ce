/*
 * Tests the tray form by building a real TMainForm against a test CUPS server, an agent machine
 * home and a scripted prompter. They check how it lets WebSocket pages in, asks the user about
 * unknown sites, shows server and spooler state in its menu and tray icon, replaces print-jobs
 * watchers, and quits. The TrayForm fixture builds the form through Create, or through Started,
 * which also waits until the server thread listens. Pages connect on threads of their own while
 * the test thread, which is the GUI thread, pumps Qt events with RunEventsUntil. Dialogs are
 * answered in order by actions queued with the prompter's Then. Results are read from the
 * prompter's shown list, the event store and the recorded exit code.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QIcon>
#include <QImage>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <fmt/format.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include "core/AppIdentity.h"
#include "core/ConfigManager.h"
#include "core/EventLog.h"
#include "core/HostInfo.h"
#include "core/ProgramInfo.h"
#include "core/UITexts.h"
#include "fixtures/CupsTestServer.h"
#include "fixtures/net/ServerFixture.h"
#include "printing/printer/CupsPrinter.h"
#include "platform/cups/CupsConnection.h"
#include "platform/cups/CupsJobs.h"
#include "platform/cups/CupsNotifications.h"
#include "platform/cups/Ipp.h"
#include "printing/watchers/PrintersWatcher.h"
#include "printing/queries/VexTypes.h"
#include "printing/watchers/PrintJobsWatcher.h"
#include "server/connection/ListeningThread.h"
#include "server/connection/PortTaken.h"
#include "server/scanning/ScannersWatcher.h"
#include "server/sites/SiteLists.h"
#include "shell/AgentMachine.h"
#include "shell/FormSupport.h"
#include "shell/QtTestApplication.h"
#include "shell/ScriptedPrompter.h"
#include "shell/TrayForm.h"

namespace kestrane::test {
namespace {

// Every test page sends this origin, and the allow and block lists are written with its host,
// "page.example", which the decisions in the event store also name.
constexpr const char* kOrigin = "https://page.example";

// What a page saw: its first text message (if any) and how the connection ended.
struct TPageResult {
  // Stays empty when the caller asked for no text, or when the page's thread threw before any text
  // arrived.
  std::optional<std::string> first;
  // Defaults to kTimedOut, so a result that never read a close reads as still open.
  int close = TWsClient::kTimedOut;
};

// Members are built in declaration order, so the spooler exists before the agent machine, as the
// comment on machine_ needs.
class TrayForm : public ::testing::Test {
 protected:
  // Every form starts with a vault; a test that needs none removes the vault file before calling
  // Create.
  TrayForm() { machine_.InstallVault(); }
  // The form goes first, so the admin check and the UI texts are restored only after nothing of
  // the form remains.
  ~TrayForm() override {
    form_.reset();
    SetAdminCheck(nullptr);
    ResetUITexts();
  }

  // A new store over the machine's user data on each call; tests write settings such as Port
  // before Create, so the form finds them when it is built.
  TConfigStore Settings() { return TConfigStore(machine_.UserData()); }

  // The form as the program makes it, with the spooler's print-jobs watcher, recording where each
  // watcher was made.
  TMainForm& Create(TCommandLine line = {}) {
    TMainFormOptions options;
    options.commandLine = std::move(line);
    options.prompter = &prompter_;
    // Each watcher made pushes the id of the calling thread, so a test can count watchers (one at
    // start, two after a reset) and check where the replacement was made.
    options.createPrintJobsWatcher = [this](TEventLog* log, int workers) {
      madeOn_.push_back(std::this_thread::get_id());
      return DefaultPrintJobsWatcher(log, workers);
    };
    // Records the code instead of ending the test process; exitCode_ stays empty until the form
    // asks to exit.
    options.exitProcess = [this](int code) { exitCode_ = code; };
    // What ends before the process, seen by whether it ran before the exit.
    options.beforeExit = [this] { endedBeforeExit_ = !exitCode_.has_value(); };
    form_ = std::make_unique<TMainForm>(std::move(options));
    return *form_;
  }

  // Writes the fixture's free port as the configured Port, then builds the form and waits until
  // its server listens; later calls such as BoundPort rely on that.
  TMainForm& Started() {
    Settings().SetString("Port", std::to_string(port_));
    TMainForm& form = Create();
    // If starting failed through a dialog, the failure message shows the last dialog's text.
    EXPECT_FALSE(form.Ended()) << (prompter_.shown().empty() ? "" : prompter_.shown().back().text);
    // The server thread is made and moves to listening while GUI events run, so the wait pumps
    // them rather than sleeping.
    EXPECT_TRUE(RunEventsUntil([&] { return form.ServerThread && form.ServerThread->Status() == ssListening; }));
    return form;
  }

  // A page connecting on another thread while this one runs the GUI thread's events.
  TPageResult Connect(const std::string& path, bool text = true) {
    // The page's lambda holds ca by reference; page.get() below blocks until that thread ends, so
    // ca outlives it.
    const std::string ca = ReadFile(machine_.CACopy());
    const std::uint16_t port = form_->ServerThread->BoundPort();
    auto page = std::async(std::launch::async, [&ca, port, path, text] {
      TWsClientOptions options;
      options.path = path;
      options.origin = kOrigin;
      options.trustedCaPem = &ca;
      TWsClient client(port, options);
      client.Connect();
      TPageResult result;
      // Only the first message is read, and only when asked; with text false the page goes
      // straight to waiting for the close.
      if (text) result.first = client.Read().data;
      result.close = client.WaitClose();
      return result;
    });
    // The handshake and the accept decision need GUI-thread events, so the page cannot finish
    // unless this thread pumps them.
    EXPECT_TRUE(RunEventsUntil([&] { return page.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    // A client that throws, for example when the server closes before any text, is reported as
    // dropped with no text.
    try {
      return page.get();
    } catch (const std::exception&) {
      return TPageResult{std::nullopt, TWsClient::kDropped};  // closed before any text came
    }
  }

  // The store is read again on each call, so an entry made by the latest action is there, and
  // back() is the newest.
  std::vector<TEventEntry> Events() { return TEventLog::ReadEntries(machine_.EventStore()); }

  // A page of the test's origin connected to the form's server on a thread of its own, where `then`
  // gets its client.
  template <class Then>
  auto PageThread(Then then) {
    // Unlike Connect, ca is copied into the lambda and the port is read now, so the returned
    // future may outlive this call; the client lives only inside the thread, so the page closes
    // when `then` returns.
    return std::async(std::launch::async, [ca = ReadFile(machine_.CACopy()), port = form_->ServerThread->BoundPort(), then] {
      TWsClientOptions options;
      options.origin = kOrigin;
      options.trustedCaPem = &ca;
      TWsClient client(port, options);
      client.Connect();
      return then(client);
    });
  }

  TCupsTestServer cups_;
  TAgentMachine machine_;  // after the spooler: its home is the one the agent sees
  TScriptedPrompter prompter_;
  // Picked when the fixture is built; Started writes it as the configured Port, and some tests
  // hold it open to make it taken.
  std::uint16_t port_ = FreePort();
  // One id per print-jobs watcher made through the factory in Create.
  std::vector<std::thread::id> madeOn_;
  std::optional<int> exitCode_;
  // Set by beforeExit: true only if it ran while no exit code had been recorded.
  bool endedBeforeExit_ = false;
  // The destructor resets this before anything else, so the form ends ahead of the spooler and the
  // machine it uses.
  std::unique_ptr<TMainForm> form_;
};

// One row of the connect table; a null answer also means the prompter gets no action, so an
// unexpected question would go unanswered.
struct TConnectCase {
  const char* name;
  const char* path;
  const char* listed;  // "allow", "block" or ""
  TScriptedPrompter::TAction answer;  // the user's answer when asked; null: must not be asked
  const char* first;   // start of the first text; null: none
  int close;           // the close code; kTimedOut: still open
  const char* logged;  // the event store's entry of the decision; null: none is made
};

// The fixture's form and helpers, with one TConnectCase per instance.
class ClientConnect : public TrayForm, public ::testing::WithParamInterface<TConnectCase> {};

TEST_P(ClientConnect, DecidesByPathListAndUser) {
  const TConnectCase& row = GetParam();
  // The lists are written before Started, so the form reads them when it starts.
  if (std::string(row.listed) == "allow") WriteSiteList(machine_.UserData() / "allow_list", {"page.example"});
  if (std::string(row.listed) == "block") WriteSiteList(machine_.UserData() / "block_list", {"page.example"});
  TMainForm& form = Started();
  // Stays empty when no question is shown; it is then false only if all three menu items were off
  // while the dialog was open.
  std::optional<bool> menuLiveWhileAsked;
  if (row.answer) {
    // Queued only for rows that expect a question: it samples the menu while the dialog is up,
    // then gives the row's answer.
    prompter_.Then([&, answer = row.answer](QDialog& dialog) {
      menuLiveWhileAsked = form.sitesMgrMenuItm->isEnabled() || form.viewLogsMenu->isEnabled() || form.About->isEnabled();
      answer(dialog);
    });
  }

  // An accepted page stays connected until it leaves; the test reads the greeting and leaves.
  const bool stays = row.close == TWsClient::kTimedOut;
  TPageResult result;
  if (stays) {
    const std::string ca = ReadFile(machine_.CACopy());
    const std::uint16_t port = form.ServerThread->BoundPort();
    // An accepted page is never closed by the server, so this thread reads the greeting with
    // ReadText and returns; destroying the client is the page leaving.
    auto page = std::async(std::launch::async, [&] {
      TWsClientOptions options;
      options.path = row.path;
      options.origin = kOrigin;
      options.trustedCaPem = &ca;
      TWsClient client(port, options);
      client.Connect();
      return client.ReadText();
    });
    // If this wait fails, the future's destructor still blocks until the page thread ends, so the
    // references it holds stay valid.
    ASSERT_TRUE(RunEventsUntil([&] { return page.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    result.first = page.get();
  } else {
    // Rows that expect no text connect with text off, so the page waits only for the close.
    result = Connect(row.path, row.first != nullptr);
  }

  if (row.first == nullptr) {
    // The streamed value is built only when the expectation fails, which is exactly when there is
    // a value to dereference.
    EXPECT_FALSE(result.first.has_value()) << *result.first;
  } else {
    ASSERT_TRUE(result.first.has_value());
    // rfind with position 0 tests for a prefix, so the row's "{ \"version\" : " matches whatever
    // version follows.
    EXPECT_EQ(result.first->rfind(row.first, 0), 0u) << *result.first;
  }
  // Accepted rows skip the close code, since the page closed itself.
  if (!stays) {
    EXPECT_EQ(result.close, row.close);
  }
  EXPECT_EQ(prompter_.shown().size(), row.answer ? 1u : 0u);
  if (row.answer) {
    // All three items are off during the question and on again afterwards.
    EXPECT_EQ(menuLiveWhileAsked, false);
    EXPECT_TRUE(form.sitesMgrMenuItm->isEnabled() && form.viewLogsMenu->isEnabled() && form.About->isEnabled());
  }
  // Only entries that name the page's host count, so entries about the server or the spooler do
  // not disturb the comparison.
  std::vector<std::string> decisions;
  for (const TEventEntry& entry : Events())
    if (entry.message.find("page.example") != std::string::npos) decisions.push_back(entry.message);
  std::vector<std::string> expected;
  // The "asked" entry comes before the user's decision in the store.
  if (row.answer) expected.push_back("Asked the user whether the site \"page.example\" may connect.");
  if (row.logged != nullptr) expected.push_back(row.logged);
  EXPECT_EQ(decisions, expected);
}

// Built during static initialization; rows keep its c_str(), which stays valid because the string
// lives for the whole run.
const std::string kConnected = R"({ "version" : ")" + GetFileVersion() + R"(", "connection" : "CONNECTED" })";

// The app-info and instances paths answer and close without asking, even for a blocked site, and
// even with a prefix and a query around the name. Only the bare path goes through the lists or the
// user. The last argument names each instance after its row.
INSTANTIATE_TEST_SUITE_P(
    Table, ClientConnect,
    ::testing::Values(
        TConnectCase{"AppInfoThenNormalClose", "/getClientAppInfo", "", nullptr, R"({ "version" : )", kCloseNormal,
                     nullptr},
        TConnectCase{"AppInfoEvenForABlockedSite", "/x/getClientAppInfo?y", "block", nullptr, R"({ "version" : )",
                     kCloseNormal, nullptr},
        TConnectCase{"InstancesThenNormalClose", "/getInstances", "", nullptr, R"({ "instances" : [)", kCloseNormal,
                     nullptr},
        TConnectCase{"AllowedGetsConnectedFirst", "/", "allow", nullptr, kConnected.c_str(), TWsClient::kTimedOut,
                     R"(Allowed the site "page.example": it is in the allow list.)"},
        TConnectCase{"BlockedIsRefusedUnasked", "/", "block", nullptr, nullptr, kCloseRefused,
                     R"(Refused the site "page.example": it is in the block list.)"},
        TConnectCase{"UnknownAllowedByTheUser", "/", "", TScriptedPrompter::PressEnter, kConnected.c_str(),
                     TWsClient::kTimedOut, R"(The user allowed the site "page.example".)"},
        TConnectCase{"UnknownBlockedByTheUser", "/", "", TScriptedPrompter::PressEscape, nullptr, kCloseRefused,
                     R"(The user refused the site "page.example".)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The user has not answered yet when the page goes: the question must not wait for an answer nobody
// needs any more, and a ticked "don't ask again" remembers nothing.
TEST_F(TrayForm, AQuestionWhosePageLeftClosesItself) {
  // The page leaves while the dialog is open, so the test checks that the dialog ends itself, that
  // the ticked box saved nothing, and that the refusal is logged.
  TMainForm& form = Started();
  std::promise<void> leave;
  bool closedByItself = true;
  prompter_.Then([&](QDialog& dialog) {
    // Ticks the dialog's check box first, then lets the page go, so the close happens with the box
    // ticked.
    QTest::keyClick(dialog.findChild<QCheckBox*>(), Qt::Key_Space);
    leave.set_value();
    // Only a broken close gets here; it keeps the test from waiting for ever.
    QTimer::singleShot(20000, &dialog, [&] {
      closedByItself = false;
      dialog.reject();
    });
  });
  const std::string ca = ReadFile(machine_.CACopy());
  const std::uint16_t port = form.ServerThread->BoundPort();
  // The page connects, then blocks until the dialog's action releases it; returning destroys the
  // client, which closes the page.
  auto page = std::async(std::launch::async, [&] {
    TWsClientOptions options;
    options.origin = kOrigin;
    options.trustedCaPem = &ca;
    TWsClient client(port, options);
    client.Connect();
    leave.get_future().wait();
  });  // the page is closed with its client
  // Done once the page has ended, the question was shown and the server holds no connection.
  ASSERT_TRUE(RunEventsUntil([&] {
    return page.wait_for(std::chrono::seconds(0)) == std::future_status::ready && !prompter_.shown().empty() &&
           form.ServerThread->ConnectionCount() == 0;
  }));
  EXPECT_TRUE(closedByItself);
  // A list that is absent or empty means the ticked "don't ask again" stored nothing.
  for (const char* list : {"allow_list", "block_list"}) {
    const auto file = machine_.UserData() / list;
    EXPECT_TRUE(!std::filesystem::exists(file) || ReadSiteList(file).empty()) << list;
  }
  ASSERT_FALSE(Events().empty());
  // The refusal is the newest entry, written after the question closed.
  EXPECT_EQ(Events().back().message, R"(Refused the site "page.example": its page went away before the user answered.)");
}

// A second question while the first is open: both stay in sight, the second beside the first.
TEST_F(TrayForm, QuestionsOpenTogetherAreSeenAsSeveral) {
  TMainForm& form = Started();
  const std::string ca = ReadFile(machine_.CACopy());
  const std::uint16_t port = form.ServerThread->BoundPort();
  // Each call starts a page on its own thread; its future gives the close code the page received.
  const auto connect = [&] {
    return std::async(std::launch::async, [&] {
      TWsClientOptions options;
      options.origin = kOrigin;
      options.trustedCaPem = &ca;
      TWsClient client(port, options);
      client.Connect();
      return client.WaitClose();
    });
  };
  // Assigned only inside the first dialog's action, so it stays invalid until that dialog is
  // shown.
  std::future<int> second;
  QDialog* first = nullptr;
  std::optional<QPoint> step;
  // The first question stays open while its action starts a second page, which brings a second
  // question.
  prompter_.Then([&](QDialog& dialog) {
    first = &dialog;
    second = connect();
  });
  // The second dialog's action measures how far it sits from the first and refuses it; the first
  // is refused from a zero timer, which runs from the event loop after this action has returned.
  prompter_.Then([&](QDialog& dialog) {
    EXPECT_TRUE(first->isVisible());
    step = dialog.pos() - first->pos();
    TScriptedPrompter::PressEscape(dialog);
    QTimer::singleShot(0, first, [first] { TScriptedPrompter::PressEscape(*first); });
  });
  auto one = connect();
  // second.valid() is checked first because waiting on a future that was never assigned is
  // undefined.
  ASSERT_TRUE(RunEventsUntil([&] {
    return one.wait_for(std::chrono::seconds(0)) == std::future_status::ready && second.valid() &&
           second.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  EXPECT_EQ(one.get(), kCloseRefused);
  EXPECT_EQ(second.get(), kCloseRefused);
  ASSERT_TRUE(step.has_value());
  // The second dialog sits at least 24 pixels right of and below the first.
  EXPECT_GE(step->x(), 24);
  EXPECT_GE(step->y(), 24);
}

// A version command line shows the version box and ends the form; the box must be at least as wide
// as its caption needs and use the product icon.
TEST_F(TrayForm, VersionBoxIsWideEnoughForItsCaptionAndShowsTheProductIcon) {
  TCommandLine line;
  line.version = true;
  int width = 0;
  int needed = 0;
  QImage icon;
  prompter_.Then([&](QDialog& box) {
    width = box.width();
    needed = CaptionWidth(box);
    // Both icons are compared as 32-pixel images, since two QIcon objects for the same picture
    // need not compare equal.
    icon = box.windowIcon().pixmap(32).toImage();
    TScriptedPrompter::PressEnter(box);
  });
  TMainForm& form = Create(line);
  EXPECT_TRUE(form.Ended());
  ASSERT_EQ(prompter_.shown().size(), 1u);
  EXPECT_EQ(prompter_.shown()[0].text, GetFileVersion());
  EXPECT_GE(width, needed);
  EXPECT_EQ(icon, QIcon(QStringLiteral(":/kestrane/LMRQ_ICO")).pixmap(32).toImage());
}

// Qt appends the application's display name to every caption that does not end with it, once one is
// set: "Ulmex Kestrane - Settings — Ulmex Kestrane". The form sets none, so captions stand as given.
TEST_F(TrayForm, CaptionsGetNoApplicationNameAppended) {
  Started();
  // The display name follows the application name only while no display name has been set, so
  // setting "probe" reveals whether the form set one; the old name is restored at once.
  const QString name = QCoreApplication::applicationName();
  QCoreApplication::setApplicationName(QStringLiteral("probe"));
  const QString display = QGuiApplication::applicationDisplayName();
  QCoreApplication::setApplicationName(name);
  EXPECT_EQ(display, QStringLiteral("probe")) << "a display name of its own is set";
}

TEST_F(TrayForm, AppInfoNamesTheSystem) {
  Started();
  const TPageResult result = Connect("/getClientAppInfo");
  ASSERT_TRUE(result.first.has_value());
  // The whole reply must equal GetClientAppInfo() as JSON, so the field order and spacing of the
  // text do not matter.
  const Json info = Json::parse(*result.first);
  EXPECT_EQ(info, GetClientAppInfo());
  EXPECT_EQ(info["os"], "Linux");
}

// icon indexes ImageList1; checked is the status item's check state.
struct TStatusCase {
  TServerStatus status;
  int icon;
  bool checked;
};

TEST_F(TrayForm, StatusLineAndIconFollowTheServer) {
  TMainForm& form = Started();
  const std::uint16_t bound = form.ServerThread->BoundPort();
  // texts runs parallel to rows: the waiting text names the configured port, the listening text
  // names the port actually bound.
  const TStatusCase rows[] = {{ssWaitingPort, 2, false}, {ssReceivingData, 1, false}, {ssListening, 0, true}};
  const std::string texts[] = {fmt::format("WSS is waiting for port {} to be ready...", port_),
                               "WSS is downloading data...",
                               fmt::format("WSS Port: {} - {}", bound, GetHostComputerName())};
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    form.ServerStatus(rows[i].status);
    EXPECT_EQ(form.srvStatusMenu->text().toStdString(), texts[i]);
    EXPECT_EQ(form.srvStatusMenu->isChecked(), rows[i].checked);
    // Equal cache keys show that the tray icon is the very image in the list.
    EXPECT_EQ(form.TrayIcon1->icon().cacheKey(), form.ImageList1[rows[i].icon].cacheKey());
  }
  // A value the server never reports changes nothing.
  form.ServerStatus(static_cast<TServerStatus>(7));
  // The line and icon remain those of the last valid status, listening.
  EXPECT_EQ(form.srvStatusMenu->text().toStdString(), texts[2]);
  EXPECT_EQ(form.TrayIcon1->icon().cacheKey(), form.ImageList1[0].cacheKey());
}

// Another program holds the configured port: the agent listens elsewhere and the status line and the
// event store say which port was taken and by whom, so a user whose pages get 4403 knows why.
TEST_F(TrayForm, ATakenPortIsNamedInTheStatusLineAndTheEventStore) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor holder(io, {boost::asio::ip::make_address("127.0.0.1"), port_});
  TMainForm& form = Started();
  const std::uint16_t bound = form.ServerThread->BoundPort();
  ASSERT_NE(bound, port_);
  const std::string line =
      fmt::format("WSS Port: {} - {} - port {} is taken by another program of this user", bound, GetHostComputerName(), port_);
  // The status line may be updated after listening starts, so the check waits with events running.
  EXPECT_TRUE(RunEventsUntil([&] { return form.srvStatusMenu->text().toStdString() == line; }))
      << form.srvStatusMenu->text().toStdString();
  bool noted = false;
  for (const TEventEntry& entry : Events())
    noted = noted || (entry.type == TEventType::Warning && entry.message == PortTakenText(port_, bound, true));
  EXPECT_TRUE(noted);
}

// What the server reports goes to the store at its true level: a page of another local account is
// refused as a matter of course, a listener that cannot listen is this user's failure.
TEST_F(TrayForm, ServerReportsAreStoredAtTheirLevel) {
  TMainForm& form = Started();
  const struct {
    const char* report;
    TEventType type;
  } cases[] = {
      {"A page of another local user (uid 1234) was refused: http://localhost:8000", TEventType::Information},
      {"A page whose local user is unknown was refused: http://localhost:8000", TEventType::Information},
      {"Connections wait: the agent has no descriptor left for another one", TEventType::Error},
  };
  // All reports go in first; each is then found by its text behind the "Main Server - " prefix.
  for (const auto& c : cases) form.ServerError(c.report);
  for (const auto& c : cases) {
    const auto events = Events();
    const auto entry = std::find_if(events.begin(), events.end(), [&](const TEventEntry& e) {
      return e.message == std::string("Main Server - ") + c.report;
    });
    ASSERT_NE(entry, events.end()) << c.report;
    EXPECT_EQ(entry->type, c.type) << c.report;
  }
}

TEST_F(TrayForm, MenuCarriesTheTexts) {
  TMainForm& form = Started();
  EXPECT_EQ(form.VersionMenu->text().toStdString(), "Version: " + GetFileVersion());
  EXPECT_FALSE(form.VersionMenu->isEnabled());
  EXPECT_FALSE(form.srvStatusMenu->isEnabled());
  EXPECT_EQ(form.About->text().toStdString(), "About " + ProductName);
  EXPECT_EQ(form.sitesMgrMenuItm->text().toStdString(), "Settings...");
  EXPECT_EQ(form.viewLogsMenu->text().toStdString(), "Logs...");
  EXPECT_EQ(form.ExitItem->text().toStdString(), "Quit");
  EXPECT_EQ(form.TrayIcon1->toolTip().toStdString(), ProductName + " " + GetShortVersion());
  EXPECT_EQ(form.windowTitle().toStdString(), ProductName);
  // All three status icons must have loaded, since the status test switches between them.
  EXPECT_FALSE(form.ImageList1[0].isNull() || form.ImageList1[1].isNull() || form.ImageList1[2].isNull());
}

// CompanyName is a global, changed here for each row; an EXPECT that fails does not leave the
// loop, so the restore at the end always runs.
TEST(AboutText, NamesTheYearsOnceEachAndTheRangeOnlyForVexaline) {
  const std::string company = CompanyName;
  // Only the "Vexaline Systems" rows expect a range once the year is past 2026, written as "2026",
  // an en dash and the year; the other company always gets just the year.
  const struct {
    const char* company;
    int year;
    const char* years;
  } cases[] = {
      {"Ulmex Software B.V.", 2026, "2026"},
      {"Ulmex Software B.V.", 2031, "2031"},
      {"Vexaline Systems", 2026, "2026"},
      {"Vexaline Systems", 2031, "2026\u20132031"},
  };
  for (const auto& row : cases) {
    CompanyName = row.company;
    EXPECT_EQ(TMainForm::AboutText(row.year), ProductName + "\nVersion: " + GetFileVersion() + "\n\u00a9 " + row.years +
                                                  " " + row.company + "\n" + Website);
  }
  CompanyName = company;
}

// kind is passed as PrinterChanged's first argument; reset says whether the print-jobs watcher
// must be replaced.
struct TPrinterCase {
  const char* name;
  std::uint32_t kind;
  bool reset;
};

class PrinterChanged : public TrayForm, public ::testing::WithParamInterface<TPrinterCase> {};

TEST_P(PrinterChanged, ReplacesThePrintJobsWatcherOnTheGuiThreadOnlyWhenTheListChanged) {
  const TPrinterCase& row = GetParam();
  TMainForm& form = Started();
  // A dispatcher still using the watcher it was given.
  std::shared_ptr<TPrintJobsWatcher> inUse = form.PrintJobsWatcher;
  // PrinterChanged is called off the GUI thread and joined, so whatever it posts to the GUI thread
  // waits until this thread pumps events.
  std::thread watcherThread([&] { form.PrinterChanged(row.kind, TExtendedInfoPrinter(), false); });
  watcherThread.join();
  const auto resetLogged = [&] {
    for (const TEventEntry& entry : Events())
      if (entry.message == "Print Jobs Watcher reset succeeded.") return true;
    return false;
  };
  if (row.reset) {
    // The replacement is done once its log entry appears; it must be a new watcher, made second
    // and on this thread.
    ASSERT_TRUE(RunEventsUntil(resetLogged));
    EXPECT_NE(form.PrintJobsWatcher, inUse);
    ASSERT_EQ(madeOn_.size(), 2u);
    EXPECT_EQ(madeOn_[1], std::this_thread::get_id());
  } else {
    // The post, had there been one, would be ahead of this marker.
    bool marker = false;
    // A queued call runs after anything posted earlier, so once the marker is set a posted reset
    // would already have run.
    QMetaObject::invokeMethod(&form, [&] { marker = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(RunEventsUntil([&] { return marker; }));
    EXPECT_FALSE(resetLogged());
    EXPECT_EQ(form.PrintJobsWatcher, inUse);
    EXPECT_EQ(madeOn_.size(), 1u);
  }
  // The old watcher still serves whoever holds it; released on another thread, it goes on the GUI thread.
  std::thread dispatcherThread([&] { inUse.reset(); });
  dispatcherThread.join();
}

// The rows carrying the Added or Deleted bit, alone or with others, renew the watcher; the rows
// with only the SettingsChanged or ConnectionFailed bit do not.
INSTANTIATE_TEST_SUITE_P(
    Table, PrinterChanged,
    ::testing::Values(TPrinterCase{"Added", 0x1, true}, TPrinterCase{"Deleted", 0x4, true},
                      TPrinterCase{"AddedWithOtherBits", 0x1 | 0x2, true}, TPrinterCase{"SettingsChanged", 0x2, false},
                      TPrinterCase{"ConnectionFailed", 0x8, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrayForm, QueueAddedToTheSpoolerRenewsThePrintJobsWatcher) {
  TMainForm& form = Started();
  ASSERT_TRUE(form.PrintersWatcher);
  const auto before = form.PrintJobsWatcher;
  // A queue added to the spooler after start reaches the form through its printers watcher, which
  // leads to a new print-jobs watcher.
  cups_.AddSocketQueue("added_later", 9);
  ASSERT_TRUE(RunEventsUntil([&] { return form.PrintJobsWatcher != before; }));
  ASSERT_EQ(madeOn_.size(), 2u);
  // As with PrinterChanged, the new watcher is made on the GUI thread.
  EXPECT_EQ(madeOn_[1], std::this_thread::get_id());
}

TEST_F(TrayForm, StartsAScannersWatcherWithItsServicesAndStopsItWithThem) {
  TMainForm& form = Started();
  ASSERT_TRUE(form.ScannersWatcher);
  // The test spooler's scanner names, as the watcher lists them.
  EXPECT_EQ(form.ScannersWatcher->GetScannerNames(), (std::vector<std::string>{"test:0", "test:1"}));
  const std::weak_ptr<TScannersWatcher> first = form.ScannersWatcher;
  // Starting the server again replaces the scanners watcher; the weak pointer expiring shows the
  // old one was freed.
  form.StartServer();
  ASSERT_TRUE(form.ScannersWatcher);
  EXPECT_TRUE(first.expired());  // no connection held the old one
  form.StopServices();
  EXPECT_FALSE(form.ScannersWatcher);
}

TEST_F(TrayForm, PortThatIsNoNumberFallsBackToTheIdentityPortSilently) {
  // A port that is not a number leaves the form on the identity's port.
  Settings().SetString("Port", "abc");
  TMainForm& form = Create();
  ASSERT_FALSE(form.Ended());
  EXPECT_EQ(form.Port, static_cast<std::uint16_t>(kestrane::Port));
  // No entry may name a port, and the search is case-sensitive, so only lower-case "port" is
  // looked for.
  for (const TEventEntry& entry : Events()) EXPECT_EQ(entry.message.find("port"), std::string::npos) << entry.message;
}

TEST_F(TrayForm, WithoutVaultAStandardUserIsToldToAskAnAdministrator) {
  // Without a vault and without admin rights, the form shows one message and ends with the
  // start-failed code before it makes a server thread.
  std::filesystem::remove(machine_.VaultFile());
  SetAdminCheck([] { return false; });
  prompter_.Then(TScriptedPrompter::PressEnter);
  TMainForm& form = Create();
  EXPECT_TRUE(form.Ended());
  EXPECT_EQ(form.ExitCode(), kExitStartFailed);
  EXPECT_FALSE(form.ServerThread);
  ASSERT_EQ(prompter_.shown().size(), 1u);
  EXPECT_EQ(prompter_.shown()[0].title, ProductName);
  EXPECT_EQ(prompter_.shown()[0].text, kInstallNonAdmin);
}

TEST_F(TrayForm, HandlerMessageBoxesKeepTheMenuFromRestartingTheServer) {
  TMainForm& form = Started();
  struct TAnswer {
    TMsgDlgButtons buttons;
    TScriptedPrompter::TAction press;
    TModalResult result;
  };
  // Each row pairs a button set with the key pressed and the modal result expected: Enter on OK
  // gives mrOk, Escape on Yes/No gives mrNo, Escape on OK/Cancel gives mrCancel.
  const TAnswer answers[] = {{mbOK, TScriptedPrompter::PressEnter, mrOk},
                             {mbYes | mbNo, TScriptedPrompter::PressEscape, mrNo},
                             {mbOK | mbCancel, TScriptedPrompter::PressEscape, mrCancel}};
  for (const TAnswer& answer : answers) {
    bool live = true;
    // The action runs inside ShowMessageDialog within this iteration, so the references to answer
    // and live stay valid.
    prompter_.Then([&](QDialog& dialog) {
      live = form.sitesMgrMenuItm->isEnabled() || form.viewLogsMenu->isEnabled() || form.About->isEnabled();
      answer.press(dialog);
    });
    EXPECT_EQ(form.ShowMessageDialog("Turn the paper over", TMsgDlgType::mtConfirmation, answer.buttons), answer.result);
    EXPECT_FALSE(live);
    // The menu is enabled again once the dialog returns.
    EXPECT_TRUE(form.sitesMgrMenuItm->isEnabled());
  }
  EXPECT_EQ(prompter_.shown().back().text, "Turn the paper over");
}

// User-selected printer jobs get their dialog from the form, which keeps the menu off meanwhile.
TEST_F(TrayForm, ThePrintDialogOfAJobKeepsTheMenuFromRestartingTheServer) {
  // A queue exists before start, so the print dialog has a printer to offer.
  cups_.AddSocketQueue("chosen", 9);
  TMainForm& form = Started();
  bool live = true;
  bool offered = false;
  prompter_.Then([&](QDialog& dialog) {
    live = form.sitesMgrMenuItm->isEnabled() || form.viewLogsMenu->isEnabled() || form.About->isEnabled();
    // The dialog offers printers through a combo box named "printers".
    offered = dialog.findChild<QComboBox*>("printers") != nullptr;
    TScriptedPrompter::PressEscape(dialog);
  });
  TCupsPrinter printer;
  IPrintDialog& jobs = form;
  // Escape cancels the dialog, so Execute returns false.
  EXPECT_FALSE(jobs.Execute(printer, 1));
  EXPECT_TRUE(offered);
  EXPECT_FALSE(live);
  EXPECT_TRUE(form.sitesMgrMenuItm->isEnabled());
}

TEST_F(TrayForm, QuitStopsAcceptingRemovesTheJobsInFlightAndEndsWith200) {
  TMainForm& form = Started();
  // Only the folder named like an in-flight job is removed on quit; the one named otherwise stays.
  const auto inFlight = machine_.TempFolder() / "pfg00112233445566778899AABBCCDDEEFF";
  const auto other = machine_.TempFolder() / "not-a-job";
  std::filesystem::create_directories(inFlight);
  std::filesystem::create_directories(other);
  std::ofstream(inFlight / "raw0001") << "job";
  form.ExitItemClick();
  EXPECT_EQ(exitCode_, 200);
  EXPECT_TRUE(endedBeforeExit_) << "what ends with the agent (its own session bus) ended before the exit";
  EXPECT_FALSE(std::filesystem::exists(inFlight));
  EXPECT_TRUE(std::filesystem::exists(other));
  // After quit the exit item is disabled and shows the closing text.
  EXPECT_FALSE(form.ExitItem->isEnabled());
  EXPECT_EQ(form.ExitItem->text().toStdString(), "WSS is closing...");
}

TEST_F(TrayForm, QuitTellsPagesTheAgentGoesAwayAndCancelsTheJobsStillWaitingForTheirDocument) {
  cups_.AddPdfQueue("office");
  TCupsConnection connection;
  // A paused queue keeps a whole job pending, so only the cancel can end one.
  DoRequest(connection, NewPrinterRequest(IPP_OP_PAUSE_PRINTER, "office"), "pause");
  // The page's site is allowed in advance, so it is greeted without a question.
  WriteSiteList(machine_.UserData() / "allow_list", {"page.example"});
  TMainForm& form = Started();
  ASSERT_TRUE(form.PrintJobsWatcher);
  // One job with no document yet, one whole raw job, and one other job; only the first two are
  // subscribed, which makes them the form's.
  const int incoming = CreateJob(connection, "office", "no document yet", nullptr);
  TCupsRawDocument raw(connection, "office");
  raw.Start("whole", "RAW");
  raw.Write("data", 4);
  const int whole = raw.Close();
  const int notOurs = CreateJob(connection, "office", "another program's", nullptr);
  for (const int id : {incoming, whole})
    form.PrintJobsWatcher->SubscribeJob(static_cast<std::uint32_t>(id), [](std::uint32_t, const TPrintJobStatus&, bool) {});

  std::promise<void> greeted;
  // The page signals once greeted, then waits for the server's close code.
  auto page = PageThread([&greeted](TWsClient& client) {
    client.ReadText();
    greeted.set_value();
    return client.WaitClose();
  });
  auto greeting = greeted.get_future();
  // Quitting starts only after the page is greeted, so the page is a live connection when the
  // agent goes.
  ASSERT_TRUE(RunEventsUntil([&] { return greeting.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));

  form.ExitItemClick();
  EXPECT_EQ(exitCode_, 200);
  // Waits up to 30 seconds for the page to hear the quit, before the form is destroyed.
  const bool told = page.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  form_.reset();  // a page that was told nothing waits until its agent is gone
  EXPECT_TRUE(told) << "the page heard nothing of the quit";
  EXPECT_EQ(page.get(), kCloseGoingAway);
  // On quit only the subscribed job still waiting for its document is cancelled; the whole job
  // stays pending in the paused queue, and the other program's job is left alone.
  EXPECT_EQ(cups_.Job(incoming)->State, IPP_JSTATE_CANCELED);
  EXPECT_EQ(cups_.Job(whole)->State, IPP_JSTATE_PENDING);
  EXPECT_NE(cups_.Job(notOurs)->State, IPP_JSTATE_CANCELED);
}

// What the form printed on its console, a file of the test.
class TConsole {
 public:
  TConsole() : file_(std::tmpfile()) {}
  ~TConsole() { std::fclose(file_); }
  TConsole(const TConsole&) = delete;
  TConsole& operator=(const TConsole&) = delete;
  std::FILE* File() const { return file_; }
  // Flushes and rewinds before reading to the end, leaving the position at the end, so later
  // writes are appended.
  std::string Text() const {
    std::fflush(file_);
    std::rewind(file_);
    std::string text;
    for (int c = std::fgetc(file_); c != EOF; c = std::fgetc(file_)) text += static_cast<char>(c);
    return text;
  }
  std::size_t Count(const std::string& line) const {
    const std::string text = Text();
    std::size_t count = 0;
    // Searching again from at + 1 counts overlapping matches: "aa" in "aaa" counts 2.
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
  }

 private:
  std::FILE* file_;
};

TEST_F(TrayForm, SpoolerOutOfReachIsShownOnceInTheStatusLineAndOnTheConsoleAndSoIsItsReturn) {
  // The spooler is there, but the watcher cannot reach it until the gate opens.
  auto reachable = std::make_shared<std::atomic<bool>>(false);
  TConsole console;
  Settings().SetString("Port", std::to_string(port_));
  // Built directly rather than through Create, to pass the console file and a printers watcher
  // that cannot reach the spooler.
  TMainFormOptions options;
  options.prompter = &prompter_;
  options.console = console.File();
  options.exitProcess = [this](int code) { exitCode_ = code; };
  options.createPrintersWatcher = [reachable](TEventLog* log) {
    TPrintersWatcherSources sources = TPrintersWatcherSources::Spooler();
    sources.OpenEvents = [reachable]() -> std::unique_ptr<IPrinterEventSource> {
      if (!*reachable) throw Exception("Unable to connect to the print spooler");
      return OpenSpoolerChangeEvents();
    };
    // Retries every 20 milliseconds, so the failure and the return show up quickly and could
    // repeat if the form printed them each time.
    sources.FirstRetry = sources.LastRetry = std::chrono::milliseconds(20);
    return std::make_unique<TPrintersWatcher>(log, std::move(sources));
  };
  form_ = std::make_unique<TMainForm>(std::move(options));
  TMainForm& form = *form_;
  const std::string down = "Ulmex Kestrane: Unable to connect to the print spooler: no printer can be listed or used "
                           "until CUPS runs.\n";
  const std::string back = "Ulmex Kestrane: The print spooler can be reached again.\n";
  const auto line = [&] { return form.srvStatusMenu->text().toStdString(); };
  ASSERT_TRUE(RunEventsUntil([&] { return form.ServerThread && form.ServerThread->Status() == ssListening; }));
  // The down line must be printed exactly once, and the status line must carry the spooler's
  // failure after its server part.
  ASSERT_TRUE(RunEventsUntil([&] { return console.Count(down) == 1 && line().ends_with(" - Unable to connect to the print spooler"); }))
      << line() << console.Text();
  const std::uint16_t bound = form.ServerThread->BoundPort();
  EXPECT_EQ(line(), fmt::format("WSS Port: {} - {} - Unable to connect to the print spooler", bound, GetHostComputerName()));
  // The listening line is printed once with the bound port.
  EXPECT_NE(console.Text().find(fmt::format("Ulmex Kestrane: listening on wss://localhost:{}\n", bound)), std::string::npos)
      << console.Text();
  // The server's own changes keep the spooler's part.
  form.ServerStatus(ssReceivingData);
  EXPECT_EQ(line(), "WSS is downloading data... - Unable to connect to the print spooler");
  form.ServerStatus(ssListening);

  *reachable = true;
  ASSERT_TRUE(RunEventsUntil([&] { return console.Count(back) == 1; })) << console.Text();
  // The spooler's part leaves the status line once it is reached again.
  EXPECT_EQ(line(), fmt::format("WSS Port: {} - {}", bound, GetHostComputerName()));
  // Many retries failed before the gate opened, yet the down line is still there only once, and
  // listening was announced only once.
  EXPECT_EQ(console.Count(down), 1u) << console.Text();
  EXPECT_EQ(console.Count("listening on"), 1u) << console.Text();

  // Quitting prints the stopped-listening line once.
  form.ExitItemClick();
  EXPECT_EQ(console.Count(fmt::format("Ulmex Kestrane: stopped listening on wss://localhost:{}\n", bound)), 1u)
      << console.Text();
}

TEST_F(TrayForm, EscapedFailureIsLoggedReportedAndEnds) {
  TMainForm& form = Started();
  prompter_.Then(TScriptedPrompter::PressEnter);
  const Exception failure("a handler lost its printer");
  // An exception that reaches the form shows one message, logs an error and ends the form.
  form.ApplicationException(&failure);
  EXPECT_TRUE(form.Ended());
  ASSERT_EQ(prompter_.shown().size(), 1u);
  EXPECT_EQ(prompter_.shown()[0].text, "Program halted, please review the logs for error details.");
  bool logged = false;
  // The error entry must start with "Program halted: " and contain the exception's message.
  for (const TEventEntry& entry : Events())
    logged = logged || (entry.type == TEventType::Error && entry.message.rfind("Program halted: ", 0) == 0 &&
                        entry.message.find("a handler lost its printer") != std::string::npos);
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace kestrane::test
