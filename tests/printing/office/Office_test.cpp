/*
 * Runs office and generic documents end to end through a private CUPS server, whose "pdf" queue
 * keeps the PDF it receives; "other" is the server default, so tests can check that the default is
 * left alone. Each test writes a flat ODF document or other file into a temp folder and describes
 * it with a job-info type. It prints through TCupsPrinter, then checks the job's attributes from
 * the server and the pages' text or ink from the kept PDF. Tests that swap the office tools with
 * SetOfficeTools put the saved tools back before their checks.
 */
#include <gtest/gtest.h>

#include <cups/ipp.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "fixtures/CupsTestServer.h"
#include "fixtures/net/LoopbackHttpServer.h"
#include "platform/system/ChildProcess.h"
#include "printing/documents/FileDocumentGeneric.h"
#include "printing/documents/FileGeneric.h"
#include "printing/documents/FileWDOC.h"
#include "printing/documents/FileWXLS.h"
#include "printing/documents/OfficeConversion.h"
#include "printing/printer/CupsPrinter.h"
#include "printing/render_support/PageInspector.h"
#include "support/ProcessEnd.h"
#include "support/TempDir.h"

namespace kestrane {
namespace {

// One word per page, so TextDocument takes at most four pages and Spreadsheet uses the first
// three.
const char* const kNumbers[] = {"one", "two", "three", "four"};

// A flat ODF text document, one page per paragraph: "Page one", "Page two" ...; with `linked`, the
// first page also shows the picture at that address, which the document links to and does not hold.
std::string TextDocument(int pages, const std::string& linked = "") {
  std::string body;
  // Every paragraph but the first uses the "Break" style, whose break-before="page" starts it on a
  // new page, so the document has exactly `pages` pages.
  for (int i = 0; i < pages; ++i)
    body += std::string("<text:p") + (i ? " text:style-name=\"Break\"" : "") + ">Page " + kNumbers[i] + "</text:p>";
  // The picture is its own paragraph without the Break style, so it shares the page of the last
  // text paragraph; the tests link a picture only in a one-page document.
  if (!linked.empty())
    body += R"(<text:p><draw:frame draw:name="picture" text:anchor-type="as-char" svg:width="5cm" svg:height="5cm">)"
            R"(<draw:image xlink:href=")" + linked + R"(" xlink:type="simple" xlink:show="embed" xlink:actuate="onLoad"/>)"
            "</draw:frame></text:p>";
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:xlink="http://www.w3.org/1999/xlink"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text">
<office:automatic-styles><style:style style:name="Break" style:family="paragraph">
<style:paragraph-properties fo:break-before="page"/></style:style></office:automatic-styles>
<office:body><office:text>)" + body + "</office:text></office:body></office:document>\n";
}

// A flat ODF spreadsheet of three sheets, each printing as one page that reads "Sheet one" ...
std::string Spreadsheet() {
  std::string tables;
  for (int i = 0; i < 3; ++i)
    tables += std::string("<table:table table:name=\"S") + std::to_string(i + 1) +
              "\"><table:table-row><table:table-cell office:value-type=\"string\"><text:p>Sheet " + kNumbers[i] +
              "</text:p></table:table-cell></table:table-row></table:table>";
  // Each sheet holds one string cell, so each prints as a single page.
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:body><office:spreadsheet>)" + tables + "</office:spreadsheet></office:body></office:document>\n";
}

// Strips leading and trailing whitespace: "  Page one\n" gives "Page one". An all-whitespace text
// is erased to empty, and then min(0, npos) keeps substr at 0.
std::string Trimmed(std::string text) {
  const std::size_t end = text.find_last_not_of(" \r\n\t\f");
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text.substr(std::min(text.size(), text.find_first_not_of(" \r\n\t\f")));
}

// Documents printed through the private spooler to a queue whose device keeps the PDF it receives.
class OfficeThroughCups : public ::testing::Test {
 protected:
  // server is declared before output, so it exists when the initializer asks it for the "pdf"
  // queue's output path.
  OfficeThroughCups() : output(server.AddPdfQueue("pdf")) {
    server.AddPdfQueue("other");
    server.SetServerDefault("other");
    printer.SetPrinter("pdf");
  }

  // Fills what every print needs. OnJobCreated collects job ids for Print, and OnDecrypt returns
  // its input, so a password is used as written. The callbacks capture the fixture, so the info
  // must not outlive it.
  template <typename Info>
  std::unique_ptr<Info> Describe(const std::string& name) {
    auto info = std::make_unique<Info>();
    info->file_name = name;
    info->copies = 1;
    info->folder = dir.path().string() + "/";
    info->OnJobCreated = [&](std::uint32_t id) { jobs.push_back(id); };
    info->OnDecrypt = [](const std::string& encrypted) { return encrypted; };
    return info;
  }

  // Prints and waits for the job, which must complete.
  test::TTestJob Print(TJobFileInfo& info) {
    // Clearing the ids makes the count cover only this print. A missing or zero id throws rather
    // than waiting on a job that does not exist.
    jobs.clear();
    info.CreateFile(printer)->Print();
    EXPECT_EQ(jobs.size(), 1u);
    if (jobs.empty() || jobs[0] == 0) throw std::runtime_error("no job");
    // Blocks until the server reports the job ended; the server's error log is shown if it did not
    // complete.
    const test::TTestJob job = server.WaitForJobEnd(static_cast<int>(jobs[0]));
    EXPECT_EQ(job.State, IPP_JSTATE_COMPLETED) << server.ErrorLog();
    return job;
  }

  std::vector<std::string> PrintedPages() {
    // Reads the PDF that the "pdf" queue's device kept and trims each page's text.
    test::TPageInspector pdf(output);
    std::vector<std::string> pages;
    for (int page = 0; page < pdf.PageCount(); ++page) pages.push_back(Trimmed(pdf.Text(page)));
    return pages;
  }

  std::string PrintError(TJobFileInfo& info) {
    try {
      info.CreateFile(printer)->Print();
    } catch (const std::exception& error) {
      return error.what();
    }
    // A print that unexpectedly succeeds returns this marker, so the comparison fails with a
    // readable value.
    return "(no error)";
  }

  test::TCupsTestServer server;
  std::filesystem::path output;
  test::TempDir dir;
  TCupsPrinter printer;
  std::vector<std::uint32_t> jobs;
};

TEST_F(OfficeThroughCups, AWordRangePrintsThosePagesInOrderAsCollatedCopiesWithoutTouchingTheDefault) {
  dir.Write("letter.fodt", TextDocument(4));
  printer.SetCopies(2);
  auto info = Describe<TJobFileDOCInfo>("letter.fodt");
  // Pages two and three of four. The two copies must reach the job as collated copies, while the
  // server default and the user's lpoptions stay untouched.
  info->range = "2-3";
  const test::TTestJob job = Print(*info);
  EXPECT_EQ(PrintedPages(), (std::vector<std::string>{"Page two", "Page three"}));
  EXPECT_EQ(job.Copies, 2);
  EXPECT_EQ(job.DocumentHandling, "separate-documents-collated-copies");
  EXPECT_EQ(printer.GetDefaultPrinterName(), "other");
  EXPECT_FALSE(std::filesystem::exists(server.Home() / ".cups/lpoptions"));
  // Nothing of the conversion stays in the job's folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_F(OfficeThroughCups, ASpreadsheetFromPageTwoToTheOpenEndPrintsTheLastTwoPages) {
  dir.Write("book.fods", Spreadsheet());
  auto info = Describe<TJobFileXLSInfo>("book.fods");
  // A to_page of 0 leaves the end open, so with three sheets the pages are 2 and 3.
  info->from_page = 2;
  info->to_page = 0;
  Print(*info);
  // Calc adds the sheet's name and the page number around each page.
  const std::vector<std::string> pages = PrintedPages();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_NE(pages[0].find("Sheet two"), std::string::npos) << pages[0];
  EXPECT_NE(pages[1].find("Sheet three"), std::string::npos) << pages[1];
}

// One private LibreOffice makes a .docx and an ODF text protected by a password.
TEST_F(OfficeThroughCups, ADocxPrintsAsADocumentAndAnEncryptedOneOnlyWithItsPassword) {
  dir.Write("source.fodt", TextDocument(1));
  test::TempDir maker;
  TProcessOptions options;
  // The maker gets a HOME of its own, its own process group and a long bound, because a first
  // LibreOffice start can be slow.
  options.environment["HOME"] = maker.path().string();
  options.timeout = std::chrono::seconds(300);
  options.ownProcessGroup = true;
  const TProcessResult made =
      RunProcess({"/usr/bin/python3", std::string(KESTRANE_OFFICE_TEST_DIR) + "/make_documents.py", "/usr/bin/soffice",
                  (maker / "profile").string(), (dir / "source.fodt").string(), (dir / "plain.docx").string(),
                  (dir / "locked.odt").string(), "s3cret"},
                 {}, options);
  // The script's output is shown if making the documents failed.
  ASSERT_EQ(made.exitCode, 0) << made.output;

  auto plain = Describe<TJobFileDocumentGenericInfo>("plain.docx");
  const test::TTestJob job = Print(*plain);
  // The .docx is converted before spooling, so the job reaches the queue as PDF.
  EXPECT_EQ(job.Format, "application/pdf");
  EXPECT_EQ(PrintedPages(), (std::vector<std::string>{"Page one"}));

  struct TCase {
    const char* Password;
    std::string Error;
  };
  // No password and a wrong password must give different messages, and no job may be made; only
  // the right password prints.
  for (const TCase& c : {TCase{"", "Error on printing Word doc: The document is protected by a password"},
                         TCase{"wrong", "Error on printing Word doc: The password is incorrect"}}) {
    auto locked = Describe<TJobFileDOCInfo>("locked.odt");
    locked->password = c.Password;
    EXPECT_EQ(PrintError(*locked), c.Error) << "password \"" << c.Password << "\"";
  }
  auto locked = Describe<TJobFileDOCInfo>("locked.odt");
  locked->password = "s3cret";
  Print(*locked);
  EXPECT_EQ(PrintedPages(), (std::vector<std::string>{"Page one"}));
}

TEST_F(OfficeThroughCups, WithoutLibreOfficeTheTextNamesTheMissingApplication) {
  TOfficeTools tools = GetOfficeTools();
  // This path does not exist, so both Writer and Calc documents must report the missing
  // application.
  tools.soffice = (dir / "no-soffice").string();
  const TOfficeTools saved = SetOfficeTools(tools);
  dir.Write("letter.fodt", TextDocument(1));
  dir.Write("book.fods", Spreadsheet());
  auto word = Describe<TJobFileDOCInfo>("letter.fodt");
  auto excel = Describe<TJobFileXLSInfo>("book.fods");
  const std::string wordError = PrintError(*word), excelError = PrintError(*excel);
  SetOfficeTools(saved);
  // The shared detail that both messages end with, naming the configured path.
  const std::string detail = " \r\n EOfficeMissing: " + tools.soffice + " is not installed";
  EXPECT_EQ(wordError, "LibreOffice Writer seems not to be installed in this machine." + detail);
  EXPECT_EQ(excelError, "LibreOffice Calc seems not to be installed in this machine." + detail);
  // A refused document leaves no job on the queue.
  EXPECT_TRUE(server.ActiveJobs("pdf").empty());
}

// LibreOffice stand-ins, each a program that is there: only a program that is not there is missing.
struct TStandInCase {
  const char* Name;
  const char* Script;  // empty: no program at that path
  std::string Error;   // with PATH for the stand-in's path
  // The conversion's bound: only a stand-in that never answers reaches it.
  std::chrono::seconds Timeout{120};
};

// Names the case in test output instead of dumping its fields.
void PrintTo(const TStandInCase& c, std::ostream* out) { *out << c.Name; }

class OfficeStandIns : public OfficeThroughCups, public ::testing::WithParamInterface<TStandInCase> {};

TEST_P(OfficeStandIns, TellWhetherLibreOfficeIsMissingOrDidNotAnswer) {
  TOfficeTools tools = GetOfficeTools();
  tools.soffice = (dir / "soffice").string();
  tools.timeout = GetParam().Timeout;
  if (*GetParam().Script != '\0') {
    dir.Write("soffice", GetParam().Script);
    std::filesystem::permissions(tools.soffice, std::filesystem::perms::owner_all);
  }
  const TOfficeTools saved = SetOfficeTools(tools);
  dir.Write("letter.fodt", TextDocument(1));
  auto word = Describe<TJobFileDOCInfo>("letter.fodt");
  const std::string error = PrintError(*word);
  SetOfficeTools(saved);
  std::string expected = GetParam().Error;
  // Each expected text holds at most one "PATH", so replacing the first occurrence is enough.
  if (const std::size_t at = expected.find("PATH"); at != std::string::npos) expected.replace(at, 4, tools.soffice);
  EXPECT_EQ(error, expected);
  EXPECT_TRUE(server.ActiveJobs("pdf").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Office, OfficeStandIns,
    ::testing::Values(
        TStandInCase{"NotThere", "",
                     "LibreOffice Writer seems not to be installed in this machine. \r\n EOfficeMissing: PATH is not installed"},
        // A first start that takes longer than the whole conversion may.
        TStandInCase{"NeverAnswers", "#!/bin/sh\nexec tail -f /dev/null\n",
                     "Error on printing Word doc: LibreOffice did not answer within 2 seconds", std::chrono::seconds(2)},
        TStandInCase{"EndsAtOnce", "#!/bin/sh\nexit 1\n",
                     "Error on printing Word doc: LibreOffice stopped before the document was converted (it may use "
                     "2048 MB): PATH ended with status 1 before it answered"},
        // Its last words tell why, its warnings do not.
        TStandInCase{"SaysWhyItEnds",
                     "#!/bin/sh\necho 'cannot load libmerged' >&2\necho 'Warning: no java' >&2\nexit 1\n",
                     "Error on printing Word doc: LibreOffice stopped before the document was converted (it may use "
                     "2048 MB): PATH ended with status 1 before it answered: cannot load libmerged"}));

TEST_F(OfficeThroughCups, ALibreOfficeThatNeedsMoreMemoryThanItMayUseEndsTheConversion) {
  TOfficeTools tools = GetOfficeTools();
  // 64 << 20 bytes is 64 MiB, which the message reports as "64 MB".
  tools.memoryLimit = std::uint64_t{64} << 20;
  const TOfficeTools saved = SetOfficeTools(tools);
  dir.Write("letter.fodt", TextDocument(1));
  auto word = Describe<TJobFileDOCInfo>("letter.fodt");
  const std::string error = PrintError(*word);
  SetOfficeTools(saved);
  // The exit status depends on how LibreOffice failed, so only the prefix is compared: rfind at 0
  // returns 0 only when the text starts with it.
  EXPECT_EQ(error.rfind("Error on printing Word doc: LibreOffice stopped before the document was converted (it may use "
                        "64 MB): " + tools.soffice + " ended with status ",
                        0),
            0u)
      << error;
  EXPECT_TRUE(server.ActiveJobs("pdf").empty());
  // Only letter.fodt is left, so the conversion's working folder was removed.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "the conversion's folder went";
}

// LibreOffice is kept warm between documents: a stand-in that notes each start and runs the real one
// tells how many were started.
class WarmOffice : public OfficeThroughCups {
 protected:
  // Replaces soffice with a wrapper that logs each start and execs the real program, so the tests
  // can count LibreOffice starts.
  WarmOffice() {
    tools = GetOfficeTools();
    const std::string real = tools.soffice;
    tools.soffice = (dir / "soffice").string();
    tools.profiles = dir / "profiles";
    std::filesystem::create_directory(tools.profiles);
    // Each start for documents notes its pid and its profile; the one making the pristine profile is
    // not counted.
    dir.Write("soffice", "#!/bin/sh\ncase \"$1\" in *.office-profile-*) ;; *) echo $$ \"${1#-env:UserInstallation=file://}\" >> '" +
                             (dir / "starts").string() + "';; esac\nexec " + real + " \"$@\"\n");
    std::filesystem::permissions(tools.soffice, std::filesystem::perms::owner_all);
    dir.Write("letter.fodt", TextDocument(2));
    dir.Write("book.fods", Spreadsheet());
  }
  // Puts back the tools that Use replaced.
  ~WarmOffice() override { SetOfficeTools(saved); }

  // Tests adjust `tools` before calling this; it swaps them in and keeps the previous tools for
  // the destructor.
  void Use() { saved = SetOfficeTools(tools); }

  std::vector<pid_t> Starts() {
    std::vector<pid_t> pids;
    for (const auto& [pid, profile] : Started()) pids.push_back(pid);
    return pids;
  }
  // Each start's pid and profile.
  std::vector<std::pair<pid_t, std::filesystem::path>> Started() {
    std::ifstream in(dir / "starts");
    std::vector<std::pair<pid_t, std::filesystem::path>> started;
    pid_t pid = 0;
    // One line per logged start: pid, then profile path.
    for (std::string profile; in >> pid >> profile;) started.emplace_back(pid, profile);
    return started;
  }

  void PrintLetter(const std::string& origin = "") {
    auto word = Describe<TJobFileDOCInfo>("letter.fodt");
    // The origin is the page the document comes from; helpers and profiles are kept per origin.
    word->origin = origin;
    Print(*word);
    // Both pages of the two-page letter must print each time.
    EXPECT_EQ(PrintedPages(), (std::vector<std::string>{"Page one", "Page two"}));
  }

  TOfficeTools tools, saved;
};

// The children of every thread of the process.
std::vector<pid_t> Children(pid_t pid) {
  std::vector<pid_t> pids;
  // Each thread's "children" file lists only that thread's children, so every task of the process
  // is read.
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream in(task.path() / "children");
    for (pid_t child = 0; in >> child;) pids.push_back(child);
  }
  return pids;
}

TEST_F(WarmOffice, TheNextDocumentsGoToTheLibreOfficeTheFirstStarted) {
  Use();
  PrintLetter();
  auto excel = Describe<TJobFileXLSInfo>("book.fods");
  Print(*excel);
  // The three sheets print as three pages on the same LibreOffice.
  EXPECT_EQ(PrintedPages().size(), 3u);
  PrintLetter();
  const std::vector<pid_t> starts = Starts();
  ASSERT_EQ(starts.size(), 1u);
  // Signal 0 only checks that the pid exists.
  EXPECT_EQ(::kill(starts[0], 0), 0) << "the warm LibreOffice is still there";
}

TEST_F(WarmOffice, AnIdleLibreOfficeEndsAndTheNextDocumentStartsAnother) {
  // With no idle time LibreOffice ends after each document, so the second letter must log a second
  // start.
  tools.idle = std::chrono::seconds(0);
  Use();
  PrintLetter();
  ASSERT_EQ(Starts().size(), 1u);
  EXPECT_TRUE(test::Ends(Starts()[0]));
  PrintLetter();
  EXPECT_EQ(Starts().size(), 2u);
}

TEST_F(WarmOffice, AnotherPagesDocumentGetsALibreOfficeWithNothingOfTheFirstPagesProfile) {
  Use();
  PrintLetter("https://a.example");
  ASSERT_EQ(Started().size(), 1u);
  const std::filesystem::path first = Started()[0].second;
  // What a document may leave behind in the profile (recent files, a template, a setting).
  ASSERT_TRUE(std::filesystem::is_directory(first / "user")) << first;
  // Drops a file into the first profile as a document might, to see whether it reaches another
  // origin.
  std::ofstream(first / "user" / "left-by-a") << "trace";
  PrintLetter("https://a.example");
  ASSERT_EQ(Started().size(), 1u) << "the same page keeps its warm LibreOffice";

  PrintLetter("https://b.example");
  // A second origin must get a fresh profile with a user folder but without the dropped file, and
  // the first origin's profile must be gone.
  ASSERT_EQ(Started().size(), 2u);
  const std::filesystem::path second = Started()[1].second;
  EXPECT_NE(second, first);
  EXPECT_TRUE(std::filesystem::is_directory(second / "user"));
  EXPECT_FALSE(std::filesystem::exists(second / "user" / "left-by-a"));
  EXPECT_FALSE(std::filesystem::exists(first)) << "the first page's profile went with its LibreOffice";
}

// A LibreOffice that went between two documents is replaced, and the second document prints.
class EndedOffice : public WarmOffice, public ::testing::WithParamInterface<const char*> {};

TEST_P(EndedOffice, IsReplacedForTheNextDocument) {
  Use();
  PrintLetter();
  ASSERT_EQ(Starts().size(), 1u);
  const pid_t office = Starts()[0];
  // "crashed" kills the one child below the logged process; "killed" kills the whole process group
  // that holds the logged process.
  if (std::string(GetParam()) == "crashed") {
    // The application itself, below the program that started it.
    const std::vector<pid_t> children = Children(office);
    ASSERT_EQ(children.size(), 1u);
    ::kill(children[0], SIGKILL);
    ASSERT_TRUE(test::Ends(office));
  } else {
    // The helper that started it, with all it started.
    const pid_t helper = ::getpgid(office);
    ::kill(-helper, SIGKILL);
    ASSERT_TRUE(test::Ends(office));
    ASSERT_TRUE(test::Ends(helper));
  }
  PrintLetter();
  // The second letter must have started a new LibreOffice.
  EXPECT_EQ(Starts().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Office, EndedOffice, ::testing::Values("crashed", "killed"));

// A one-pixel red picture.
const std::string kRedPicture(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02\x00"
    "\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\x00\x00\x03\x01\x01\x00\xc9"
    "\xfe\x92\xef\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    69);

// A document from anywhere reaches nothing but itself: the picture it links to is neither fetched from
// a server nor read from a local file, and the document prints without it.
class LinkedPictures : public OfficeThroughCups, public ::testing::WithParamInterface<const char*> {};

TEST_P(LinkedPictures, AreNeitherFetchedNorReadNorPrinted) {
  // Any request would be answered with the picture, so only the empty request list proves nothing
  // was fetched.
  test::TLoopbackHttpServer web([](const test::TSeenRequest&, std::size_t) {
    return test::TReply{200, kRedPicture, {{"Content-Type", "image/png"}}};
  });
  const std::filesystem::path local = dir.Write("secret.png", kRedPicture);
  const std::string link = std::string(GetParam()) == "server"
                               ? "http://127.0.0.1:" + std::to_string(web.Port()) + "/secret.png"
                               : "file://" + local.string();
  dir.Write("letter.fodt", TextDocument(1, link));
  auto word = Describe<TJobFileDOCInfo>("letter.fodt");
  Print(*word);
  EXPECT_TRUE(web.Requests().empty());
  const test::TPageInspector pdf(output);
  ASSERT_EQ(pdf.PageCount(), 1);
  EXPECT_NE(pdf.Text(0).find("Page one"), std::string::npos);
  // The page must carry its text but no reddish ink, so the picture was not read from either
  // place.
  EXPECT_TRUE(pdf.Ink(0, test::Reddish).Empty) << "the linked picture was printed";
}

INSTANTIATE_TEST_SUITE_P(Office, LinkedPictures, ::testing::Values("server", "local"));

struct TGenericCase {
  const char* Name;
  const char* Content;
  const char* Format;
};

void PrintTo(const TGenericCase& c, std::ostream* out) { *out << c.Name; }

class GenericFiles : public OfficeThroughCups, public ::testing::WithParamInterface<TGenericCase> {};

TEST_P(GenericFiles, GoToTheSpoolerAsOneJobWithTheCopies) {
  dir.Write(GetParam().Name, GetParam().Content);
  // Three copies must reach the spooler as one job with copies set to 3, in the file's own format.
  printer.SetCopies(3);
  auto info = Describe<TJobFileGenericInfo>(GetParam().Name);
  const test::TTestJob job = Print(*info);
  EXPECT_EQ(job.Copies, 3);
  EXPECT_EQ(job.Format, GetParam().Format);
  test::TPageInspector pdf(output);
  ASSERT_GE(pdf.PageCount(), 1);
  // The first page must carry some ink.
  EXPECT_FALSE(pdf.Ink(0).Empty);
}

INSTANTIATE_TEST_SUITE_P(
    Office, GenericFiles,
    ::testing::Values(TGenericCase{"page.ps",
                                   "%!PS-Adobe-3.0\n/Helvetica findfont 24 scalefont setfont\n72 720 moveto "
                                   "(Kestrane) show\nshowpage\n",
                                   "application/postscript"},
                      TGenericCase{"notes", "Kestrane notes\nsecond line\n", "text/plain"}));

TEST_F(OfficeThroughCups, ARandomBinaryFailsAndNothingReachesTheDevice) {
  // A fixed seed makes the noise the same on every run.
  std::mt19937 random(7);
  std::string noise(4096, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  dir.Write("blob.bin", noise);
  auto info = Describe<TJobFileGenericInfo>("blob.bin");
  // No handler accepts the bytes, so no job is made and the queue's device never writes its output
  // file.
  EXPECT_EQ(PrintError(*info), "No print handler is available for blob.bin");
  EXPECT_TRUE(server.ActiveJobs("pdf").empty());
  EXPECT_FALSE(std::filesystem::exists(output));
}

// A label queue takes raw data only: an office document or any other file is refused as a drawn one
// is, before LibreOffice or a filter runs, and no job reaches the queue.
TEST_F(OfficeThroughCups, FilesForTheSpoolersFiltersAreRefusedByARawOnlyQueue) {
  server.AddSocketQueue("label", 9);
  // The printer's list is refreshed so that the newly added queue can be selected.
  printer.Refresh();
  printer.SetPrinter("label");
  dir.Write("letter.fodt", TextDocument(1));
  dir.Write("page.ps", "%!PS-Adobe-3.0\nshowpage\n");
  // Each file is refused both as a generic file and as a document.
  for (const char* name : {"letter.fodt", "page.ps"}) {
    auto generic = Describe<TJobFileGenericInfo>(name);
    auto document = Describe<TJobFileDocumentGenericInfo>(name);
    EXPECT_EQ(PrintError(*generic), "Printer \"label\" accepts raw data only") << name;
    EXPECT_EQ(PrintError(*document), "Printer \"label\" accepts raw data only") << name;
  }
  // Submitting a file directly to the raw-only queue throws as well.
  EXPECT_THROW(printer.SubmitFile((dir / "page.ps").string(), "application/postscript"), EPrinter);
  EXPECT_TRUE(server.ActiveJobs("label").empty());
}

TEST(WorkbookPages, OpenEndsTakeTheFirstAndLastPageAndTheEndIsClamped) {
  // Pages come back as strings. A from of 0 or below starts at page 1, and a to of 0 runs to the
  // last page; a to past the count is clamped, so (-1, 9, 3) gives 1 to 3. A from past the count
  // or above to gives nothing.
  EXPECT_EQ(WorkbookPages(2, 0, 3), (TPageList{"2", "3"}));
  EXPECT_EQ(WorkbookPages(0, 2, 3), (TPageList{"1", "2"}));
  EXPECT_EQ(WorkbookPages(-1, 9, 3), (TPageList{"1", "2", "3"}));
  EXPECT_TRUE(WorkbookPages(4, 0, 3).empty());
  EXPECT_TRUE(WorkbookPages(3, 2, 3).empty());
}

}  // namespace
}  // namespace kestrane
