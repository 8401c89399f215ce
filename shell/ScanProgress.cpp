#include "shell/ScanProgress.h"

#include <algorithm>

#include "core/AppIdentity.h"
#include "shell/FormSupport.h"

namespace kestrane {

TScanProgressFactory ScanProgressFactory(QWidget* parent) {
  return [parent](const std::string& scannerName, std::function<void()> cancel) -> std::unique_ptr<IScanProgress> {
    auto window = std::make_unique<TfrmScanProgress>(scannerName, std::move(cancel), parent);
    window->show();
    return window;
  };
}

TfrmScanProgress::TfrmScanProgress(const std::string& scannerName, std::function<void()> cancel, QWidget* parent)
    : QProgressDialog(parent), scanner_(QString::fromStdString(scannerName)), cancel_(std::move(cancel)) {
  setWindowTitle(QString::fromStdString(ProductName));
  setWindowModality(Qt::NonModal);
  setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
  // The job closes the window; a finished page must not hide it between pages.
  setAutoClose(false);
  setAutoReset(false);
  setMinimumDuration(0);
  setRange(0, 0);
  setLabelText(scanner_);
  // Wide enough for the caption and a long scanner name, in the middle of the screen, not in a corner.
  constexpr int kNarrowest = 360;
  setMinimumWidth(std::max(kNarrowest, CaptionWidth(*this)));
  resize(sizeHint().expandedTo(minimumSize()));
  CentreOnScreen(*this);
  // Cancel hides the window; the job closes it once the scan has stopped.
  connect(this, &QProgressDialog::canceled, this, [this] {
    if (cancel_) cancel_();
  });
}

void TfrmScanProgress::Progress(int page, int percent) {
  if (wasCanceled()) return;
  setLabelText(scanner_ + QStringLiteral("\nPage %1").arg(page));
  if (percent < 0) {
    setRange(0, 0);  // the device does not tell the page's length
  } else {
    setRange(0, 100);
    setValue(percent);
  }
}

}  // namespace kestrane
