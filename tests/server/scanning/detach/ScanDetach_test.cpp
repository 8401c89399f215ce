// A page that goes away while its scan runs: the handler is destroyed on the connection's thread, the
// scan stops at its next read, no event reaches the gone handler, and the scanner is free again.
// Built under the sanitizers too.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fixtures/SaneTestConfig.h"
#include "server/scanning/ScanPage.h"

namespace kestrane::test {
namespace {

constexpr const char* kScanId = "scan1";

Json Scan(const Json& extra) {
  Json data = {{"scanner_name", "test:0"}, {"resolution", 60}, {"output_image_format", 1}};
  for (const auto& [key, value] : extra.items()) data[key] = value;
  return data;
}

bool ScanOnce(const std::shared_ptr<TScannersWatcher>& watcher) {
  TScanPage page(TScanJobSeams{}, watcher);
  page.Send(kScanId, Scan({{"resolution", 25}}));
  const auto frames = page.WaitForEnd();
  return frames.size() == 3 && frames[1].binary;
}

// The stopped scan lets the device go at its next step, which may come just after a new job asks for it:
// the device must come free, not at once.
bool ScansAgain(const std::shared_ptr<TScannersWatcher>& watcher) {
  bool scanned = false;
  const bool free = WaitUntil([&] {
    try {
      scanned = ScanOnce(watcher);
      return true;
    } catch (const Exception& error) {
      if (std::string(error.what()).find("Device busy") == std::string::npos) throw;
      return false;
    }
  });
  return free && scanned;
}

class ScanDetach : public ::testing::Test {
 protected:
  TSaneTestConfig config_;
  std::shared_ptr<TScannersWatcher> watcher_ = std::make_shared<TScannersWatcher>();
};

TEST_F(ScanDetach, DuringTheFirstPage) {
  {
    TScanHold hold;
    TScanPage page(hold.Seams(), watcher_);
    hold.Attach(page);
    page.Send(kScanId, Scan(Json::object()));
    ASSERT_TRUE(hold.WaitHeld());
    ASSERT_EQ(page.Frames().size(), 1u);  // only "Parsing OK": the scan is held in its first frame
    page.Leave();
    hold.Release();
    page.Close();
  }
  // Scanners can be described between the reads of a running scan, and once it has stopped the device
  // scans for the next page.
  EXPECT_EQ(watcher_->GetScannersInfo("test:0").size(), 1u);
  EXPECT_TRUE(ScansAgain(watcher_));
}

TEST_F(ScanDetach, BetweenFeederPages) {
  {
    TScanPage page(SlowDevice(2000), watcher_);
    page.Send(kScanId, Scan({{"enable_feeder", true}, {"feeder_count", 0}, {"resolution", 25}}));
    ASSERT_TRUE(WaitUntil([&] { return page.Frames().size() >= 2; }));
    page.Close();
  }
  EXPECT_TRUE(ScansAgain(watcher_));
}

TEST_F(ScanDetach, WhileTheWatcherStops) {
  // The tray form frees the connections, then the watcher: a scan still running ends with it.
  TScanPage page(SlowDevice(2000), watcher_);
  page.Send(kScanId, Scan(Json::object()));
  page.Close();
  watcher_.reset();
}

}  // namespace
}  // namespace kestrane::test
