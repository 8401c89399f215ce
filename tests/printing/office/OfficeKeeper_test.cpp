#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "printing/documents/OfficeKeeper.h"
#include "support/ProcessEnd.h"
#include "support/TempDir.h"

namespace kestrane {
namespace {

// The helper's side of the conversation without LibreOffice: it notes its start ("prepared" for the
// one making the pristine profile, which marks the profile as made by it), answers at once and
// "converts" each document into a file that says which helper made it and what its profile holds;
// the module "leave" first leaves a trace in the profile, as a document can; "hang" is never answered.
constexpr const char* kStandIn = R"(import json, os, sys, time
here = os.path.dirname(os.path.abspath(sys.argv[0]))
profile = sys.argv[2]
pristine = os.path.basename(profile).startswith(".office-profile-")
os.makedirs(profile, exist_ok=True)
if not os.listdir(profile):
    open(os.path.join(profile, "made-by-%d" % os.getpid()), "w").close()
with open(os.path.join(here, "prepared" if pristine else "starts"), "a") as starts:
    starts.write("%d\n" % os.getpid())
print(json.dumps({"answered": os.getpid()}), flush=True)
for line in iter(sys.stdin.readline, ""):
    request = json.loads(line)
    if request["module"] == "hang":
        time.sleep(3600)
    if request["module"] == "leave":
        open(os.path.join(profile, "left"), "w").close()
    with open(bytes.fromhex(request["target"]), "w") as out:
        out.write("%d %s %s" % (os.getpid(), request["password"], ",".join(sorted(os.listdir(profile)))))
    print(json.dumps({"status": 0, "reason": ""}), flush=True)
)";

// The keeper is declared last, so it is destroyed first, before the temp dir its helpers write
// into is removed.
class Keeper : public ::testing::Test {
 protected:
  Keeper() {
    tools.python = "/usr/bin/python3";
    tools.helper = dir.Write("helper.py", kStandIn).string();
    tools.soffice = "/bin/true";
    tools.timeout = std::chrono::seconds(120);
    tools.idle = std::chrono::seconds(3600);
    // The keeper keeps its profiles in this folder; the last test counts its entries.
    tools.profiles = dir / "profiles";
    std::filesystem::create_directory(tools.profiles);
  }

  // Converts one of `owner`'s documents and tells which helper made it; -1 when none did. Its answer
  // goes to `reply`, what the helper's profile held to `profile`.
  pid_t Convert(const std::string& name, TOfficeReply& reply, const std::string& module = "writer",
                const std::string& owner = "https://a.example", std::string* profile = nullptr) {
    const std::string target = (dir / (name + ".pdf")).string();
    reply = keeper.Convert(tools, owner, module, (dir / name).string(), target, "pw");
    // Any status other than converted gives -1, which the tests use to tell a failed conversion
    // from a helper pid.
    if (reply.status != kOfficeConverted) return -1;
    std::ifstream in(target);
    pid_t pid = -1;
    // The target reads "pid password names": the profile's entries are sorted and joined by
    // commas, so they form one word, for example "left,made-by-4321".
    std::string password, held;
    in >> pid >> password >> held;
    if (profile) *profile = held;
    return pid;
  }
  // Keeps the answer in `last`, so a failing check can print last.reason.
  pid_t Convert(const std::string& name, const std::string& module = "writer") { return Convert(name, last, module); }
  // As a document of `owner`, also telling what the helper's profile held.
  pid_t ConvertFor(const std::string& owner, const std::string& module, std::string& profile) {
    // Each call takes a fresh name (d1, d2, ...), so no target of an earlier call is read again.
    return Convert("d" + std::to_string(++documents), last, module, owner, &profile);
  }

  std::vector<pid_t> Starts(const char* log = "starts") {
    std::ifstream in(dir / log);
    std::vector<pid_t> pids;
    // A missing log fails the stream at once and gives an empty list.
    for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
    return pids;
  }

  test::TempDir dir;
  TOfficeTools tools;
  TOfficeReply last;
  int documents = 0;
  TOfficeKeeper keeper;
};

// Four concurrent conversions must all land on the helper the first one started, and the start log
// must hold only that pid, so none of them started a helper of its own.
TEST_F(Keeper, TheFollowingDocumentsGoToTheFirstHelperOneAtATime) {
  const pid_t first = Convert("a");
  ASSERT_GT(first, 0);
  std::vector<std::thread> pages;
  std::vector<pid_t> made(4, 0);
  for (std::size_t i = 0; i < made.size(); ++i)
    pages.emplace_back([&, i] {
      TOfficeReply reply;
      made[i] = Convert("p" + std::to_string(i), reply);
    });
  for (std::thread& page : pages) page.join();
  for (const pid_t pid : made) EXPECT_EQ(pid, first);
  EXPECT_EQ(Starts(), std::vector<pid_t>{first});
}

TEST_F(Keeper, APathOfAnyBytesReachesTheHelper) {
  const pid_t made = Convert("caf\xe9 \"quoted\"\n");
  EXPECT_GT(made, 0) << last.reason;
}

TEST_F(Keeper, OtherToolsGetAHelperOfTheirOwn) {
  const pid_t first = Convert("a");
  // Halving the memory limit changes the tools, so the keeper must start a second helper, end the
  // first one, and leave exactly two starts in the log.
  tools.memoryLimit /= 2;
  const pid_t second = Convert("b");
  EXPECT_NE(second, first);
  EXPECT_TRUE(test::Ends(first));
  EXPECT_EQ(Starts().size(), 2u);
}

TEST_F(Keeper, AnIdleHelperEnds) {
  // With no idle time the helper ends right after its document, and the next document must start
  // another.
  tools.idle = std::chrono::seconds(0);
  const pid_t first = Convert("a");
  ASSERT_GT(first, 0);
  EXPECT_TRUE(test::Ends(first));
  const pid_t second = Convert("b");
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first);
}

TEST_F(Keeper, AHelperThatEndedBetweenDocumentsIsReplaced) {
  const pid_t first = Convert("a");
  ASSERT_GT(first, 0);
  ::kill(first, SIGKILL);
  ASSERT_TRUE(test::Ends(first));
  const pid_t second = Convert("b");
  EXPECT_GT(second, 0) << last.reason;
  EXPECT_NE(second, first);
}

TEST_F(Keeper, AHungConversionIsStoppedAndTheNextDocumentGetsANewHelper) {
  const pid_t first = Convert("a");
  ASSERT_GT(first, 0);
  tools.timeout = std::chrono::seconds(1);
  EXPECT_EQ(Convert("b", "hang"), -1);
  EXPECT_TRUE(last.timedOut);
  EXPECT_TRUE(last.answered);
  EXPECT_TRUE(test::Ends(first)) << "the hung helper was left running";
  // The bound is restored so the next document gets a normal conversion on a fresh helper.
  tools.timeout = std::chrono::seconds(120);
  const pid_t second = Convert("c");
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first);
}

TEST_F(Keeper, AnotherPagesDocumentGetsAHelperOfItsOwnWithAPristineProfile) {
  std::string profile;
  // "leave" writes "left" into the profile before converting, so the listing reads
  // "left,made-by-N". Here N is the pid of the helper that prepared the pristine profile, not the
  // one converting.
  const pid_t first = ConvertFor("https://a.example", "leave", profile);
  ASSERT_GT(first, 0) << last.reason;
  ASSERT_EQ(Starts("prepared").size(), 1u);
  const std::string pristine = "made-by-" + std::to_string(Starts("prepared")[0]);
  EXPECT_EQ(profile, "left," + pristine);
  EXPECT_EQ(ConvertFor("https://a.example", "writer", profile), first) << "the same page keeps its warm helper";
  EXPECT_EQ(profile, "left," + pristine);

  // A second owner must get another helper whose profile holds only the pristine marker, and the
  // first owner's helper must end.
  const pid_t second = ConvertFor("https://b.example", "writer", profile);
  EXPECT_GT(second, 0) << last.reason;
  EXPECT_NE(second, first);
  EXPECT_EQ(profile, pristine) << "the first page's trace reached the second page's helper";
  EXPECT_TRUE(test::Ends(first));
  const pid_t third = ConvertFor("https://a.example", "writer", profile);
  EXPECT_NE(third, second);
  EXPECT_EQ(profile, pristine);
  EXPECT_EQ(Starts("prepared").size(), 1u) << "the pristine profile is made once";
}

TEST_F(Keeper, AHelperLeftForAnotherPageEndsThoughTheKeeperGoesAtOnce) {
  pid_t first = 0, second = 0;
  {
    // This keeper lives only in this scope; after its destruction both the helper it left for the
    // first owner and the current one must end.
    TOfficeKeeper brief;
    const auto convert = [&](const std::string& owner, const std::string& name) {
      const TOfficeReply reply =
          brief.Convert(tools, owner, "writer", (dir / name).string(), (dir / (name + ".pdf")).string(), "pw");
      EXPECT_EQ(reply.status, kOfficeConverted) << reply.reason;
      pid_t pid = -1;
      std::ifstream(dir / (name + ".pdf")) >> pid;
      return pid;
    };
    first = convert("https://a.example", "a");
    second = convert("https://b.example", "b");
  }
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  EXPECT_NE(first, second);
  EXPECT_TRUE(test::Ends(first)) << "the first page's helper outlived the keeper";
  EXPECT_TRUE(test::Ends(second));
}

TEST_F(Keeper, ThePristineProfileOutlivesTheKeeperAndIsMadeAnewForAnotherHelper) {
  std::string profile;
  ASSERT_GT(ConvertFor("https://a.example", "writer", profile), 0) << last.reason;
  {
    // A second keeper with the same tools reuses the pristine profile on disk, so the "prepared"
    // log still holds one start.
    TOfficeKeeper next;
    ASSERT_EQ(next.Convert(tools, "https://a.example", "writer", (dir / "n").string(), (dir / "n.pdf").string(), "pw")
                  .status,
              kOfficeConverted);
  }
  EXPECT_EQ(Starts("prepared").size(), 1u);
  // Another helper (as after an update) needs a profile of its own; the old one goes.
  dir.Write("helper.py", std::string(kStandIn) + "# updated\n");
  // With the helper's script changed, a new pristine profile is prepared. The new helper's profile
  // holds only the new preparer's marker, and the profiles folder keeps a single entry.
  ASSERT_GT(ConvertFor("https://b.example", "writer", profile), 0) << last.reason;
  ASSERT_EQ(Starts("prepared").size(), 2u);
  EXPECT_EQ(profile, "made-by-" + std::to_string(Starts("prepared")[1]));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tools.profiles), {}), 1);
}

}  // namespace
}  // namespace kestrane
