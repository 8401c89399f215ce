#pragma once
// The camera window of camera scan jobs: a live preview of the chosen input, as large as its frames,
// with a button under it that takes the picture. Closing the window any other way takes none.

#include <QDialog>
#include <QImage>

#include <functional>
#include <memory>
#include <optional>

#include "platform/camera/CameraCapture.h"
#include "server/scanning/CameraWindow.h"

class QLabel;
class QTimer;
class QToolButton;

namespace kestrane {

class TfrmCamera final : public QDialog, public ICameraWindow {
 public:
  using TSourceOpener = std::function<std::unique_ptr<ICaptureSource>(const TVideoInput&)>;

  // `open` makes the capture source of an input; the machine's cameras by default.
  explicit TfrmCamera(QWidget* parent = nullptr, TSourceOpener open = DefaultOpener());
  ~TfrmCamera() override;

  void StartCapture(const TVideoInput& input) override;
  void Show(TPictureTaken taken) override;
  void Close() override;
  void StopCapture() override;

  static TSourceOpener DefaultOpener();

  QLabel* Image1 = nullptr;
  QToolButton* SpeedButton1 = nullptr;
  std::optional<TRawPicture> CapturedImage;

 protected:
  void showEvent(QShowEvent* event) override;  // FormShow

 private:
  void OnPreviewFrame();
  void SpeedButton1Click();

  void Finished(int result);

  TSourceOpener open_;
  TPictureTaken taken_;
  std::unique_ptr<TCameraCapture> capture_;
  QTimer* previewTimer_ = nullptr;
};

// New camera windows over the machine's cameras, for the camera scan jobs.
TCameraWindowFactory CameraWindowFactory(QWidget* parent = nullptr);

// A QImage holding a copy of the picture; a null image for an invalid one.
QImage PictureToImage(const TRawPicture& picture);

}  // namespace kestrane
