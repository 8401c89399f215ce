#pragma once
// The Qt application object of the agent. The agent lives in the tray, so closing its last window does
// not end it; the windows take their text direction from the interface texts.

#include <QApplication>

#include <exception>
#include <functional>

namespace kestrane {

class TApplication final : public QApplication {
 public:
  // argc must outlive the application (Qt keeps a reference to it).
  TApplication(int& argc, char** argv);

  // Lays the windows out right to left when the loaded interface texts ask for it.
  void ApplyTextDirection();

  // Receives what an event handler let escape (null: not a std::exception); the event counts as
  // not handled. Without a handler the failure ends the program as an uncaught exception would.
  std::function<void(const std::exception* error)> OnException;

  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace kestrane
