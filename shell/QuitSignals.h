#pragma once
// SIGINT and SIGTERM end the agent the way Quit in the tray menu does. A signal handler may do almost
// nothing, so it only writes the signal's number into a pipe; the Qt loop reads it on the GUI thread
// and runs the quit there, between events like any menu click.

#include <QObject>

#include <functional>
#include <memory>

#include "core/UniqueFd.h"

class QSocketNotifier;

namespace kestrane {

class TQuitSignals final : public QObject {
 public:
  // Installs the handlers; `quit` runs on the GUI thread with the signal's number. One object at a time.
  explicit TQuitSignals(std::function<void(int signal)> quit);
  // Restores the default handlers.
  ~TQuitSignals() override;
  TQuitSignals(const TQuitSignals&) = delete;
  TQuitSignals& operator=(const TQuitSignals&) = delete;

 private:
  void Received();

  std::function<void(int)> quit_;
  TUniqueFd readEnd_;
  TUniqueFd writeEnd_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace kestrane
