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

// The helper's side of the conversation without LibreOffice: it notes its start, answers at once and
// "converts" each document into a file that says which helper made it; the module "hang" is never
// answered.
constexpr const char* kStandIn = R"(import json, os, sys, time
here = os.path.dirname(os.path.abspath(sys.argv[0]))
with open(os.path.join(here, "starts"), "a") as starts:
    starts.write("%d\n" % os.getpid())
print(json.dumps({"answered": os.getpid()}), flush=True)
for line in iter(sys.stdin.readline, ""):
    request = json.loads(line)
    if request["module"] == "hang":
        time.sleep(3600)
    with open(bytes.fromhex(request["target"]), "w") as out:
        out.write("%d %s" % (os.getpid(), request["password"]))
    print(json.dumps({"status": 0, "reason": ""}), flush=True)
)";

class Keeper : public ::testing::Test {
 protected:
  Keeper() {
    tools.python = "/usr/bin/python3";
    tools.helper = dir.Write("helper.py", kStandIn).string();
    tools.soffice = "/bin/true";
    tools.timeout = std::chrono::seconds(120);
    tools.idle = std::chrono::seconds(3600);
  }

  // Converts one document and tells which helper made it; -1 when none did. Its answer goes to `reply`.
  pid_t Convert(const std::string& name, TOfficeReply& reply, const std::string& module = "writer") {
    const std::string target = (dir / (name + ".pdf")).string();
    reply = keeper.Convert(tools, module, (dir / name).string(), target, "pw");
    if (reply.status != kOfficeConverted) return -1;
    std::ifstream in(target);
    pid_t pid = -1;
    in >> pid;
    return pid;
  }
  pid_t Convert(const std::string& name, const std::string& module = "writer") { return Convert(name, last, module); }

  std::vector<pid_t> Starts() {
    std::ifstream in(dir / "starts");
    std::vector<pid_t> pids;
    for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
    return pids;
  }

  test::TempDir dir;
  TOfficeTools tools;
  TOfficeReply last;
  TOfficeKeeper keeper;
};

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
  tools.memoryLimit /= 2;
  const pid_t second = Convert("b");
  EXPECT_NE(second, first);
  EXPECT_TRUE(test::Ends(first));
  EXPECT_EQ(Starts().size(), 2u);
}

TEST_F(Keeper, AnIdleHelperEnds) {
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
  tools.timeout = std::chrono::seconds(120);
  const pid_t second = Convert("c");
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first);
}

}  // namespace
}  // namespace kestrane
