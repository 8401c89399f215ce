#include "shell/QuitSignals.h"

#include <pthread.h>
#include <sys/signalfd.h>
#include <ucontext.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "core/Exceptions.h"

namespace kestrane {

namespace {

constexpr int kQuitSignals[] = {SIGINT, SIGTERM, SIGHUP};
// A library may change a disposition at any time; looking once a second costs a few system calls.
constexpr int kReassertMs = 1000;

// The GUI thread, which takes the quit signals; set while a TQuitSignals exists.
std::atomic<pthread_t> guiThread{};
std::atomic<bool> taking{false};

sigset_t QuitSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kQuitSignals) sigaddset(&set, signal);
  return set;
}

// Runs only in a thread whose mask a library opened for the signal: the signal is sent on to the GUI
// thread, where it waits, blocked, for the signalfd.
extern "C" void PassQuitSignalOn(int signal, siginfo_t*, void* context) {
  if (!taking.load()) return;
  const pthread_t gui = guiThread.load();
  if (pthread_equal(pthread_self(), gui) != 0) {
    // The GUI thread's own mask was opened: it is closed again when this handler returns.
    sigaddset(&static_cast<ucontext_t*>(context)->uc_sigmask, signal);
  }
  const int saved = errno;
  ::pthread_kill(gui, signal);
  errno = saved;
}

void AssertDispositions() {
  struct sigaction current {};
  if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) std::signal(SIGPIPE, SIG_IGN);
  for (const int signal : kQuitSignals) {
    if (::sigaction(signal, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) != 0 &&
        current.sa_sigaction == PassQuitSignalOn)
      continue;
    struct sigaction action {};
    action.sa_sigaction = PassQuitSignalOn;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    ::sigaction(signal, &action, nullptr);
  }
}

}  // namespace

void BlockProcessSignals() {
  sigset_t set = QuitSet();
  sigaddset(&set, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

TQuitSignals::TQuitSignals(std::function<void(int signal)> quit) : quit_(std::move(quit)) {
  const sigset_t set = QuitSet();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signals_ = TUniqueFd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  if (signals_.get() < 0) throw Exception(std::string("Cannot watch for the quit signals: ") + std::strerror(errno));
  guiThread = pthread_self();
  taking = true;
  AssertDispositions();
  notifier_ = std::make_unique<QSocketNotifier>(signals_.get(), QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { Received(); });
  connect(&reassert_, &QTimer::timeout, this, [] { AssertDispositions(); });
  reassert_.start(kReassertMs);
}

TQuitSignals::~TQuitSignals() {
  // The signals stay blocked: one that comes now waits, unseen, for the end of the program.
  taking = false;
}

void TQuitSignals::Received() {
  signalfd_siginfo info {};
  if (::read(signals_.get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return;
  quit_(static_cast<int>(info.ssi_signo));
}

}  // namespace kestrane
