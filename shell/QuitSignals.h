#pragma once
// SIGINT, SIGTERM and SIGHUP end the agent the way Quit in the tray menu does, and SIGPIPE never ends
// it, whatever a library loaded later does to the process's signal dispositions (a scanner backend
// resets them to the defaults for its reader thread). So nothing relies on a disposition: the signals
// are blocked in every thread from the start of main, before any thread exists, and the GUI thread
// takes the quit signals from a signalfd between events like any menu click. A thread that a library
// unblocks a quit signal in finds a handler that passes the signal on to the GUI thread; that handler
// and SIGPIPE's "ignore" are put back whenever a library has changed them.

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

#include "core/UniqueFd.h"

class QSocketNotifier;

namespace kestrane {

// Blocks the quit signals and SIGPIPE in the calling thread, which every later thread inherits, and
// ignores SIGPIPE. Called first thing in main.
void BlockProcessSignals();

class TQuitSignals final : public QObject {
 public:
  // Takes the quit signals on the GUI thread; `quit` runs there with the signal's number. One object at
  // a time, made on the GUI thread after BlockProcessSignals.
  explicit TQuitSignals(std::function<void(int signal)> quit);
  ~TQuitSignals() override;
  TQuitSignals(const TQuitSignals&) = delete;
  TQuitSignals& operator=(const TQuitSignals&) = delete;

 private:
  void Received();

  std::function<void(int)> quit_;
  TUniqueFd signals_;
  std::unique_ptr<QSocketNotifier> notifier_;
  QTimer reassert_;
};

}  // namespace kestrane
