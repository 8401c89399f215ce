/*
 * Runs real shell commands through RunProcess and SpawnProcess. The tests check that a time-out or
 * a normal exit also ends the helpers a program starts, that a program inherits only descriptors 0
 * to 2, and that environment changes and stdin input reach it. Helpers report their pid with `echo
 * $!`, and Ended watches /proc until that pid stops running.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/system/ChildProcess.h"
#include "support/WaitUntil.h"

namespace kestrane {
namespace {

// Gone, or a zombie nobody has reaped yet: either way it runs no more.
bool Ended(pid_t pid) {
  // A missing stat file means the process is gone. Otherwise the state letter sits two characters
  // after the last ')', since the command name in parentheses may itself hold ')' or spaces.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// stol reads the leading digits and stops at the newline echo wrote.
pid_t FirstNumber(const std::string& output) { return static_cast<pid_t>(std::stol(output)); }

// timedOut is expected to report exitCode -1. The sleeping helper inherits stdout, so reading
// output to its end would block for 300 seconds. The test expects the time-out to return anyway
// and to end the helper through the program's own group.
TEST(ChildProcess, ATimeOutKillsTheProgramAndWhatItStarted) {
  TProcessOptions options;
  options.timeout = std::chrono::milliseconds(500);
  options.ownProcessGroup = true;
  // The helper it starts holds the output open as well: the time-out must not wait for it.
  const TProcessResult result = RunProcess({"sh", "-c", "sleep 300 & echo $!; wait"}, {}, options);
  EXPECT_TRUE(result.timedOut);
  EXPECT_EQ(result.exitCode, -1);
  const pid_t helper = FirstNumber(result.output);
  EXPECT_TRUE(test::WaitUntil([&] { return Ended(helper); }));
}

// The helper's output goes to /dev/null, so the program's exit ends the read. The test then
// expects the helper to be ended as well, not left running after exit code 7 is reported.
TEST(ChildProcess, AHelperLeftRunningIsKilledWhenTheProgramEnds) {
  TProcessOptions options;
  options.ownProcessGroup = true;
  const TProcessResult result =
      RunProcess({"sh", "-c", "sleep 300 >/dev/null 2>&1 & echo $!; exit 7"}, {}, options);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 7);
  const pid_t helper = FirstNumber(result.output);
  EXPECT_TRUE(test::WaitUntil([&] { return Ended(helper); }));
}

// A descriptor the agent did not mark close-on-exec (Asio's sockets are not) does not reach a program.
TEST(ChildProcess, AProgramGetsOnlyTheStandardStreams) {
  // pipe() sets no close-on-exec flag, so these two descriptors would be inherited unless the
  // launcher closes them. `ls /proc/$$/fd` lists the shell's descriptors, not those of ls itself,
  // so only 0, 1 and 2 should appear.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  TProcessOptions options;
  options.ownProcessGroup = true;
  for (const bool spawned : {false, true}) {
    const std::vector<std::string> argv = {"sh", "-c", "ls /proc/$$/fd"};
    std::string output;
    if (spawned) {
      TSpawnedProcess process = SpawnProcess(argv, options);
      char chunk[256];
      // Reads until end of file, then waitpid reaps the child so it leaves no zombie.
      for (ssize_t n; (n = ::read(process.io.get(), chunk, sizeof chunk)) > 0;) output.append(chunk, static_cast<std::size_t>(n));
      ::waitpid(process.pid, nullptr, 0);
    } else {
      output = RunProcess(argv, {}, options).output;
    }
    EXPECT_EQ(output, "0\n1\n2\n") << (spawned ? "spawned" : "run");
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

// A value of nullopt removes an inherited variable, and `${...:-unset}` prints "unset" when the
// variable is absent. The input "hidden\n" feeds `read` on stdin. The variable is cleared before
// the checks so that a failing check does not leave it set in the test process.
TEST(ChildProcess, TheEnvironmentIsSetAndCleanedAndInputComesOnStdin) {
  ::setenv("KESTRANE_TEST_GONE", "still here", 1);
  TProcessOptions options;
  options.environment["KESTRANE_TEST_SET"] = "set";
  options.environment["KESTRANE_TEST_GONE"] = std::nullopt;
  const TProcessResult result =
      RunProcess({"sh", "-c", "read secret; echo \"$KESTRANE_TEST_SET/${KESTRANE_TEST_GONE:-unset}/$secret\""},
                 "hidden\n", options);
  ::unsetenv("KESTRANE_TEST_GONE");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "set/unset/hidden\n");
}

}  // namespace
}  // namespace kestrane
