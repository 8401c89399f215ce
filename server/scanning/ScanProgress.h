#pragma once
// The progress window of a scanner job that asks for one ("show_progress_UI"): shown while the pages
// are read and closed at the job's end; its Cancel ends the scan as cancelled. The shell implements it
// with Qt; the job only sees this interface.

#include <functional>
#include <memory>
#include <string>

namespace kestrane {

class IScanProgress {
 public:
  virtual ~IScanProgress() = default;
  // GUI thread: page `page` (from 1) is being read, `percent` of it so far; -1 when the device does not
  // tell how long the page is.
  virtual void Progress(int page, int percent) = 0;
};

// GUI thread: a shown progress window for the named scanner. `cancel` is called on the GUI thread when
// the user cancels; the window must not be destroyed inside that call.
using TScanProgressFactory =
    std::function<std::unique_ptr<IScanProgress>(const std::string& scannerName, std::function<void()> cancel)>;

}  // namespace kestrane
