#pragma once
// One Qt application for the whole test program, on the offscreen platform unless told otherwise, and
// a way to run its event loop until the test's work is done.

#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace kestrane::test {

// Runs the GUI thread's event loop until `done` returns true. The limit only keeps a broken test from
// hanging the run; it is never what a test measures.
bool RunEventsUntil(const std::function<bool()>& done, int limitMs = 20000);

}  // namespace kestrane::test
