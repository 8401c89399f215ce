/*
 * The camera dialog behind camera scan jobs. StartCapture builds a TCameraCapture from the opener,
 * and Show arms the callback and shows the window without blocking. showEvent sizes the window to
 * the frames and starts a 100 ms timer that copies the latest frame into the preview label. The
 * capture button keeps the latest frame and accepts. Every close runs Finished, which hands the
 * callback that frame on accept or nothing otherwise. StopCapture, also run by the destructor,
 * stops the timer and drops the capture and any kept picture.
 */
#include "shell/CameraForm.h"

#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QToolButton>

#include <cmath>

#include "core/AppIdentity.h"
#include "shell/FormSupport.h"

namespace kestrane {
namespace {

// The window as designed; it takes the frames' size once the camera tells it.
constexpr int kDesignWidth = 649;
constexpr int kDesignHeight = 358;
constexpr int kButtonSide = 64;
// One preview tick every 100 ms, about ten pictures a second.
constexpr int kPreviewMs = 100;

// With the default rounding mode halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4.
int Rounded(double value) { return static_cast<int>(std::nearbyint(value)); }

// A plain camera drawn for the capture button.
QIcon CameraGlyph() {
  // Drawn at 48×48, the icon size set on the button, so it is shown unscaled.
  QPixmap glyph(48, 48);
  glyph.fill(Qt::transparent);
  QPainter painter(&glyph);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xE0, 0xE0, 0xE0));
  painter.drawRoundedRect(QRectF(4, 14, 40, 26), 5, 5);
  painter.drawRect(QRectF(16, 9, 16, 6));
  painter.setBrush(QColor(0x33, 0x33, 0x33));
  painter.drawEllipse(QPointF(24, 27), 9, 9);
  painter.setBrush(QColor(0x70, 0x90, 0xB0));
  painter.drawEllipse(QPointF(24, 27), 6, 6);
  return QIcon(glyph);
}

}  // namespace

QImage PictureToImage(const TRawPicture& picture) {
  if (!picture.Valid()) return {};
  // One channel is read as grey, any other count as three 8-bit RGB bytes per pixel; a row spans
  // Width × Channels bytes, so a 640-wide colour frame has rows of 1920 bytes.
  const QImage::Format format = picture.Channels == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB888;
  // A QImage built over external bytes only borrows them; copy() gives it its own data, so the
  // image outlives the picture.
  return QImage(picture.Pixels.data(), picture.Width, picture.Height, picture.Width * picture.Channels, format).copy();
}

TCameraWindowFactory CameraWindowFactory(QWidget* parent) {
  // Each call of the factory makes a new window under the same parent.
  return [parent] { return std::make_unique<TfrmCamera>(parent); };
}

TfrmCamera::TSourceOpener TfrmCamera::DefaultOpener() {
  return [](const TVideoInput& input) { return OpenCameraDevice(input.DevicePath); };
}

TfrmCamera::TfrmCamera(QWidget* parent, TSourceOpener open) : QDialog(parent), open_(std::move(open)) {
  // FormCreate
  setWindowTitle(QString::fromStdString(ProductName));
  setWindowIcon(ProgramIcon("LMRQ_ICO"));
  setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setStyleSheet(QStringLiteral("QDialog { background-color: #333333; }"));
  resize(kDesignWidth, kDesignHeight);

  // Design-time geometry only; showEvent replaces it with the frames' size.
  Image1 = new QLabel(this);
  Image1->setGeometry(17, 18, 616, 228);
  Image1->setAlignment(Qt::AlignCenter);

  SpeedButton1 = new QToolButton(this);
  SpeedButton1->setGeometry(296, 280, kButtonSide, kButtonSide);
  SpeedButton1->setAutoRaise(true);
  SpeedButton1->setIcon(CameraGlyph());
  SpeedButton1->setIconSize(QSize(48, 48));
  connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });

  previewTimer_ = new QTimer(this);
  previewTimer_->setInterval(kPreviewMs);
  connect(previewTimer_, &QTimer::timeout, this, [this] { OnPreviewFrame(); });
  connect(this, &QDialog::finished, this, [this](int result) { Finished(result); });
}

TfrmCamera::~TfrmCamera() { StopCapture(); }

void TfrmCamera::StartCapture(const TVideoInput& input) {
  // A new capture replaces any earlier one, which the unique_ptr destroys.
  capture_ = std::make_unique<TCameraCapture>([&] { return open_(input); });
}

void TfrmCamera::StopCapture() {
  // Calling this again finds nothing left to stop, so the destructor can run it after an explicit
  // StopCapture.
  previewTimer_->stop();
  capture_.reset();
  CapturedImage.reset();
}

void TfrmCamera::Show(TPictureTaken taken) {
  // A picture from an earlier showing must not reach this callback.
  CapturedImage.reset();
  taken_ = std::move(taken);
  // Modal for the user, but without a loop of its own: the GUI thread goes on serving the pages.
  setWindowModality(Qt::ApplicationModal);
  // show() returns at once; the result arrives later through Finished.
  show();
}

void TfrmCamera::Close() {
  // Closing a window that is not shown does nothing.
  if (isVisible()) reject();
}

void TfrmCamera::Finished(int result) {
  previewTimer_->stop();
  // The callback is moved out and cleared before it runs, so it runs at most once per Show, and a
  // callback that calls Show again can install a new one.
  TPictureTaken taken = std::move(taken_);
  taken_ = nullptr;
  // In this code only the capture button accepts, after setting CapturedImage; every other close,
  // such as Escape or the title bar's button, passes nullopt.
  if (taken) taken(result == QDialog::Accepted ? CapturedImage : std::nullopt);
}

void TfrmCamera::showEvent(QShowEvent* event) {
  // Without a capture, or before the camera reports a frame size, the design size stays.
  int width = kDesignWidth, height = kDesignHeight;
  if (capture_) {
    if (capture_->FrameWidth() > 0 && capture_->FrameHeight() > 0) {
      width = capture_->FrameWidth();
      height = capture_->FrameHeight();
    }
    // The preview runs only while there is a capture to read.
    previewTimer_->start();
  }
  Image1->setGeometry(0, 0, width, height);
  // Centred under the preview: for a 640×480 frame and the 64-wide button, x = 320 − 32 = 288 and
  // y = 480.
  SpeedButton1->move(Rounded(width * 0.5) - Rounded(SpeedButton1->width() * 0.5), height);
  // The extra 64 pixels of height hold the button row under the frame.
  setFixedSize(width, height + kButtonSide);
  QDialog::showEvent(event);
}

void TfrmCamera::OnPreviewFrame() {
  if (!capture_) return;
  const auto frame = capture_->LatestFrame();
  if (!frame) return;  // the preview keeps its last picture
  Image1->setPixmap(QPixmap::fromImage(PictureToImage(*frame)));
}

void TfrmCamera::SpeedButton1Click() {
  if (!capture_) return;
  auto frame = capture_->LatestFrame();
  if (!frame) return;  // no picture yet: the window stays open
  // The frame becomes the result; accept() then emits finished, and Finished passes it on.
  CapturedImage = std::move(frame);
  accept();
}

}  // namespace kestrane
