#include "shell/QuitSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "core/Exceptions.h"

namespace kestrane {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};

// The write end for the handler; -1 while no object is installed.
std::atomic<int> writeFd{-1};

extern "C" void OnQuitSignal(int signal) {
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  // A full pipe already holds a quit: losing this one changes nothing.
  [[maybe_unused]] const ssize_t written = ::write(writeFd.load(), &number, 1);
  errno = saved;
}

}  // namespace

TQuitSignals::TQuitSignals(std::function<void(int signal)> quit) : quit_(std::move(quit)) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
    throw Exception(std::string("Cannot watch for the quit signals: ") + std::strerror(errno));
  readEnd_ = TUniqueFd(ends[0]);
  writeEnd_ = TUniqueFd(ends[1]);
  writeFd = writeEnd_.get();
  notifier_ = std::make_unique<QSocketNotifier>(readEnd_.get(), QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { Received(); });
  struct sigaction action {};
  action.sa_handler = OnQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : kSignals) ::sigaction(signal, &action, nullptr);
}

TQuitSignals::~TQuitSignals() {
  for (const int signal : kSignals) std::signal(signal, SIG_DFL);
  writeFd = -1;
}

void TQuitSignals::Received() {
  unsigned char number = 0;
  if (::read(readEnd_.get(), &number, 1) != 1) return;
  quit_(number);
}

}  // namespace kestrane
