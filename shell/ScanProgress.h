#pragma once
// The progress window of scanner jobs: a non-modal box with the page being read and how far, whose
// Cancel button cancels the scan. It closes when its job ends.

#include <QProgressDialog>

#include <functional>
#include <string>

#include "server/scanning/ScanProgress.h"

namespace kestrane {

class TfrmScanProgress final : public QProgressDialog, public IScanProgress {
 public:
  TfrmScanProgress(const std::string& scannerName, std::function<void()> cancel, QWidget* parent = nullptr);

  void Progress(int page, int percent) override;

 private:
  QString scanner_;
  std::function<void()> cancel_;
};

// New shown progress windows, for the scanner jobs that ask for one.
TScanProgressFactory ScanProgressFactory(QWidget* parent = nullptr);

}  // namespace kestrane
