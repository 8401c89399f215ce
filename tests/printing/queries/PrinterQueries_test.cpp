/*
 * Checks the printer queries against one private cupsd shared by the whole suite. SetUpTestSuite
 * also creates a TCP sink for the raw queue and a third PPD queue, "guarded", that has a custom
 * owners policy. SetUp clears lpoptions before each test, so every test starts from the server's
 * own settings. Queries take JSON requests naming a printer, where "default" means the spooler's
 * default, and they either answer with JSON or throw a message that MessageOf captures. A separate
 * suite runs its own spooler that has no default printer.
 */
#include <gtest/gtest.h>
#include <cups/cups.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <exception>
#include <fstream>
#include <functional>
#include <string>

#include "fixtures/CupsTestServer.h"
#include "fixtures/TcpSink.h"
#include "platform/system/ChildProcess.h"
#include "printing/printer/Printer.h"
#include "printing/queries/PrinterDriverInfo.h"
#include "printing/queries/PrinterQueries.h"
#include "printing/printer/SystemPrinter.h"

namespace kestrane {
namespace {

// One private cupsd: "office" (the default) offers papers, trays, media types, duplex and custom
// sizes; "label" is a raw queue with no driver.
class PrinterQueries : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sink = new test::TTcpSink;
    server = new test::TCupsTestServer;
    // The policy has to be in cupsd.conf, and the server restarted, before lpadmin can assign it
    // to the guarded queue.
    AddOwnersPolicy();
    server->AddPpdQueue("office", "kestrane-office.ppd", "file:///dev/null");
    server->AddPpdQueue("guarded", "kestrane-office.ppd", "file:///dev/null");
    Admin({"-p", "guarded", "-o", "printer-op-policy=owners"});
    // The label queue sends its output to the sink's port, so raw jobs have somewhere to go.
    server->AddSocketQueue("label", sink->Port());
    server->SetServerDefault("office");
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
    delete sink;
    sink = nullptr;
  }
  void SetUp() override { server->WriteLpoptions(""); }

  // Only root and a job's owner may cancel jobs on a queue with this policy; users are known by the
  // peer of the local socket.
  static void AddOwnersPolicy() {
    // The policy is appended to the server's cupsd.conf, and Restart makes cupsd read it again.
    std::ofstream(server->Root() / "cupsd.conf", std::ios::app)
        << "<Policy owners>\n"
           "  <Limit Cancel-Job Cancel-Jobs Cancel-My-Jobs Purge-Jobs>\n"
           "    AuthType Basic\n    Require user @OWNER root\n    Order deny,allow\n"
           "  </Limit>\n"
           "  <Limit All>\n    Order deny,allow\n  </Limit>\n"
           "</Policy>\n";
    server->Restart();
  }
  static void Admin(const std::vector<std::string>& arguments) {
    // Passing -h with the fixture's socket points lpadmin at the private cupsd rather than any
    // system spooler.
    std::vector<std::string> argv = {"lpadmin", "-h", server->Socket()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    RunProcessChecked(argv);
  }
  static int HoldJob(const std::string& printer) {
    // The -H hold option keeps the job queued. The return value is the queue's active-job count
    // afterwards, so a second call on the same queue returns 2.
    RunProcessChecked({"lp", "-h", server->Socket(), "-d", printer, "-H", "hold", "-t", "held", "-o", "raw"},
                      "held job\n");
    return static_cast<int>(server->ActiveJobs(printer).size());
  }

  static test::TTcpSink* sink;
  static test::TCupsTestServer* server;
};

test::TTcpSink* PrinterQueries::sink = nullptr;
test::TCupsTestServer* PrinterQueries::server = nullptr;

// Returns an empty string when the action does not throw. Exceptions not derived from
// std::exception are not caught here.
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Converts points (72 per inch) to pixels and rounds. For A4 at 600 dpi, the width is 595 × 600 /
// 72 = 4958.3, giving 4958, and the height is 842 × 600 / 72 = 7016.7, giving 7017.
int Pixels(int points, int dpi) { return static_cast<int>(std::lround(points * dpi / 72.0)); }

TEST_F(PrinterQueries, DefaultPaperFollowsThePrintersPageSize) {
  for (const auto& [keyword, name] : {std::pair{"Letter", "Letter"}, std::pair{"A4", "A4"}}) {
    // "default" and "office" must both report the new page size, since "office" is the server
    // default.
    Admin({"-p", "office", "-o", std::string("PageSize=") + keyword});
    for (const char* printer : {"default", "office"})
      EXPECT_EQ(QueryDefaultPaperName({{"printer_name", printer}}), name) << keyword << " on " << printer;
  }
}

TEST_F(PrinterQueries, DefaultTrayIsThePrintersOwn) {
  EXPECT_EQ(QueryDefaultTrayName({{"printer_name", "office"}}), "Tray 1");
}

TEST_F(PrinterQueries, PaperInfoIsThePapersSizeAndMarginsInPrinterPixels) {
  // A4 with margins of 18 pt left and right, 36 pt top and bottom, at the fixture's 600 dpi.
  const Json info = QueryPaperInfo({{"printer_name", "default"}, {"paper_name", "A4"}});
  // The PPD's A4 is 595 x 842 pt, printable from (18, 36) to (577, 806) counted from the top left.
  const int dpi = 600;
  const Json expected = {
      {"dpi", dpi},
      {"width", Pixels(595, dpi)},
      {"height", Pixels(842, dpi)},
      {"printableArea",
       {{"left", Pixels(18, dpi)}, {"top", Pixels(36, dpi)}, {"right", Pixels(577, dpi)}, {"bottom", Pixels(806, dpi)}}}};
  EXPECT_EQ(info.dump(), expected.dump());
}

TEST_F(PrinterQueries, MissingKeysGiveEmptyReplies) {
  const Json office = {{"printer_name", "office"}};
  const Json none = Json::object();
  // A printer with no paper_name gives an empty PaperInfo reply.
  EXPECT_EQ(QueryPaperInfo(office), Json::object());
  // Neither request names a printer, and each query must answer empty rather than throw.
  for (const Json& request : {none, Json{{"paper_name", "A4"}}}) {
    EXPECT_EQ(QueryPaperInfo(request), Json::object());
    EXPECT_EQ(QueryPapers(request), Json::object());
    EXPECT_EQ(QueryTrays(request), Json::object());
    EXPECT_EQ(QueryMediaTypes(request), Json::object());
    EXPECT_EQ(QueryDefaultPaperName(request), "");
    EXPECT_EQ(QueryDefaultTrayName(request), "");
    EXPECT_NO_THROW(PurgePrintJobs(request));
  }
}

TEST_F(PrinterQueries, UnknownPaperAndPrinterAreErrors) {
  EXPECT_EQ(MessageOf([] { QueryPaperInfo({{"printer_name", "office"}, {"paper_name", "Nope"}}); }),
            "Paper \"Nope\" not supported!");
  // Only a non-empty message is required for an unknown printer.
  EXPECT_NE(MessageOf([] { QueryPapers({{"printer_name", "nosuch"}}); }), "");
}

TEST_F(PrinterQueries, ListsAreThePrintersNamesInOrder) {
  const Json office = {{"printer_name", "office"}};
  EXPECT_EQ(QueryTrays(office).dump(), R"({"trays":["Automatically Select","Tray 1","Manual Feed","Bottom Drawer"]})");
  EXPECT_EQ(QueryMediaTypes(office).dump(),
            R"({"mediaTypes":["Plain Paper","Glossy Photo","Transparency","Recycled Paper"]})");
  const Json papers = QueryPapers(office).at("papers");
  ASSERT_GE(papers.size(), 2U);
  EXPECT_EQ(papers[0], "Letter");
  EXPECT_EQ(papers[1], "A4");
}

TEST_F(PrinterQueries, ARawQueueHasNoTraysOrMediaTypes) {
  const Json label = {{"printer_name", "label"}};
  EXPECT_EQ(QueryTrays(label).dump(), R"({"trays":[]})");
  EXPECT_EQ(QueryMediaTypes(label).dump(), R"({"mediaTypes":[]})");
}

TEST_F(PrinterQueries, DuplexAndCustomPaperComeFromTheSpooler) {
  struct {
    const char* Printer;
    bool Duplex;
    int CustomId;
  } const cases[] = {{"office", true, 256}, {"label", false, 0}};
  for (const auto& c : cases) {
    auto printer = NewSystemPrinter();
    printer->SetPrinter(c.Printer);
    EXPECT_EQ(SupportsDuplex(*printer), c.Duplex) << c.Printer;
    EXPECT_EQ(GetCustomPaperId(*printer), c.CustomId) << c.Printer;
  }
}

TEST_F(PrinterQueries, DriverIsTheMakeAndModel) {
  EXPECT_EQ(GetPrinterDriverName("office"), "Kestrane Office 4200");
  EXPECT_EQ(GetPrinterDriverName("nosuch"), "");
  EXPECT_EQ(GetPrinterDriverName(""), "");
  // A driver name reports version 0.
  EXPECT_EQ(GetPrinterDriverVersion("Kestrane Office 4200"), 0);
}

TEST_F(PrinterQueries, PurgeRemovesEveryHeldJob) {
  HoldJob("office");
  ASSERT_EQ(HoldJob("office"), 2);
  // Purging "default" clears office, because office is the server default.
  PurgePrintJobs({{"printer_name", "default"}});
  EXPECT_TRUE(server->ActiveJobs("office").empty());
}

// The printer is selected first, as for every other query: an unknown one is named, and nothing of the
// name reaches the spooler.
TEST_F(PrinterQueries, PurgeOfAnUnknownQueueSaysItDoesNotExist) {
  // A plain unknown name, a path-like name and a 300-character name must each come back quoted in
  // the same message.
  for (const std::string& name : {std::string("nosuch"), std::string("../admin"), std::string(300, 'x')})
    EXPECT_EQ(MessageOf([&] { PurgePrintJobs({{"printer_name", name}}); }), "Printer \"" + name + "\" doesn't exist.");
}

// The spooler tells users apart by the peer of its local socket, so the refused purge runs in a child
// with the unprivileged uid.
TEST_F(PrinterQueries, PurgeByAUserWhoMayNotIsForbidden) {
  // Changing uid needs root, so the test is skipped otherwise.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_EQ(HoldJob("guarded"), 1);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    std::string message = "no failure";
    // The group is changed before the user, because after dropping the uid setgid would no longer
    // be permitted.
    if (setgid(65534) != 0 || setuid(65534) != 0)
      message = "setuid failed";
    else {
      cupsSetUser(nullptr);  // the user name libcups remembered is the parent's
      message = MessageOf([] { PurgePrintJobs({{"printer_name", "guarded"}}); });
    }
    (void)!write(fds[1], message.data(), message.size());
    // _exit ends the child without running exit handlers or any of the parent's test teardown.
    _exit(0);
  }
  close(fds[1]);
  std::string message;
  char buffer[256];
  // Reads until EOF, which comes once the child's write end closes at exit.
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) message.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(message, "Could not delete print jobs. Error code: 1025");
  EXPECT_EQ(server->ActiveJobs("guarded").size(), 1U);
  // The parent, running as root, may purge the same held job.
  PurgePrintJobs({{"printer_name", "guarded"}});
  EXPECT_TRUE(server->ActiveJobs("guarded").empty());
}

// A spooler with queues but no default printer: "default" names none of them.
TEST(PrinterQueriesWithoutDefault, SayThereIsNoDefaultPrinter) {
  test::TCupsTestServer spooler;
  spooler.AddPpdQueue("office", "kestrane-office.ppd", "file:///dev/null");
  const Json none = {{"printer_name", "default"}};
  const Json paper = {{"printer_name", "default"}, {"paper_name", "A4"}};
  const std::vector<std::pair<const char*, std::function<void()>>> queries{
      {"papers", [&] { QueryPapers(none); }},
      {"trays", [&] { QueryTrays(none); }},
      {"media types", [&] { QueryMediaTypes(none); }},
      {"default paper", [&] { QueryDefaultPaperName(none); }},
      {"default tray", [&] { QueryDefaultTrayName(none); }},
      {"paper info", [&] { QueryPaperInfo(paper); }},
      {"purge", [&] { PurgePrintJobs(none); }},
  };
  // Every query, purge included, must throw kErrNoDefaultPrinter when "default" resolves to
  // nothing.
  for (const auto& [what, query] : queries) EXPECT_EQ(MessageOf(query), kErrNoDefaultPrinter) << what;
  // The queue itself still answers.
  EXPECT_FALSE(QueryPapers({{"printer_name", "office"}}).at("papers").empty());
}

}  // namespace
}  // namespace kestrane
