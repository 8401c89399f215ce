/*
 * Tests the scan progress window that ScanProgressFactory builds from a device name and a cancel
 * callback. The window shows at once and is not modal. It turns page and percent reports into its
 * label and bar, sizes and centres itself, and calls the cancel callback once. Each test casts the
 * factory's result to TfrmScanProgress to reach the dialog's state.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPushButton>
#include <QScreen>

#include "shell/FormSupport.h"
#include "shell/QtTestApplication.h"
#include "shell/ScanProgress.h"

namespace kestrane {
namespace {

TEST(ScanProgressWindow, ShowsThePageAndHowFar) {
  // The dialog is reached through a dynamic_cast on a reference, which throws if the window is of
  // another type.
  auto window = ScanProgressFactory()("test:0", [] {});
  auto& dialog = dynamic_cast<TfrmScanProgress&>(*window);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_FALSE(dialog.isModal());
  dialog.Progress(2, 40);
  EXPECT_EQ(dialog.maximum(), 100);
  EXPECT_EQ(dialog.value(), 40);
  // The label is the device name, a line break, then "Page" and the page number.
  EXPECT_EQ(dialog.labelText(), QStringLiteral("test:0\nPage 2"));
  // A page of unknown length: the bar only says that something happens.
  dialog.Progress(3, -1);
  EXPECT_EQ(dialog.maximum(), 0);
  // A finished page keeps the window up until its job closes it.
  dialog.Progress(3, 100);
  // Processing events lets any queued close run before the check that the window is still up.
  QApplication::processEvents();
  EXPECT_TRUE(dialog.isVisible());
}

TEST(ScanProgressWindow, IsWideEnoughForItsCaptionInTheMiddleOfTheScreenWithTheProductIcon) {
  auto window = ScanProgressFactory()("test:0", [] {});
  auto& dialog = dynamic_cast<TfrmScanProgress&>(*window);
  EXPECT_GE(dialog.width(), CaptionWidth(dialog));
  const QPoint middle = dialog.screen()->availableGeometry().center();
  // Allows up to 4 pixels between the frame's centre and the centre of the available screen area,
  // to absorb rounding.
  EXPECT_LE((dialog.frameGeometry().center() - middle).manhattanLength(), 4);
  // Compares rendered 32-pixel images, because QIcon objects cannot be compared directly.
  EXPECT_EQ(dialog.windowIcon().pixmap(32).toImage(), QIcon(QStringLiteral(":/kestrane/LMRQ_ICO")).pixmap(32).toImage());
}

TEST(ScanProgressWindow, CancelCancelsTheScanOnce) {
  int cancels = 0;
  auto window = ScanProgressFactory()("test:0", [&] { ++cancels; });
  auto& dialog = dynamic_cast<TfrmScanProgress&>(*window);
  dialog.Progress(1, 10);
  auto* cancel = dialog.findChild<QPushButton*>();
  ASSERT_NE(cancel, nullptr);
  cancel->click();
  EXPECT_EQ(cancels, 1);
  // Hiding may arrive through the event loop, so the test waits for it instead of checking at
  // once.
  EXPECT_TRUE(test::RunEventsUntil([&] { return !dialog.isVisible(); }));
  // Reports still on their way after the cancel change nothing.
  dialog.Progress(1, 50);
  // Still hidden, and the callback has not been called a second time.
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(cancels, 1);
}

}  // namespace
}  // namespace kestrane
