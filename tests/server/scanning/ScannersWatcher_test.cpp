// Listing and describing scanners, and what every operation says when the scanner library is missing.

#include <gtest/gtest.h>

#include "core/Exceptions.h"
#include "fixtures/CountingGui.h"
#include "fixtures/SaneTestConfig.h"
#include "server/scanning/ClientScanJobParser.h"
#include "server/scanning/ScannerDevice.h"
#include "server/scanning/ScannerInfo.h"
#include "server/scanning/ScannersWatcher.h"
#include "support/Mapped.h"

namespace kestrane::test {
namespace {

// The test backend's resolution is a range and its sources a flatbed and a feeder, without duplex.
std::string Record(const std::string& name) {
  // The whole dump() text is compared, so the key order and the empty XDPI and YDPI arrays must
  // match the watcher's output exactly.
  return R"({"name":")" + name +
         R"(","XDPI":[],"YDPI":[],"duplex":false,"feeder":true,"controlledByUI":false,"status":"","manufacturer":"Noname"})";
}

// The test backend has no duplex source, so the rule of how many pictures a job takes is shown here.
struct TLimitCase {
  const char* name;
  TScanSource source;
  // Whether the request enabled the feeder; feederCount is how many sheets it asked for.
  bool feederAsked;
  int feederCount;
  int pictures;  // 0: every picture the device gives
};

class ScanPictureLimits : public ::testing::TestWithParam<TLimitCase> {};

TEST_P(ScanPictureLimits, FollowTheSourceAndTheFeederRequest) {
  const TLimitCase& row = GetParam();
  // The limit depends only on the source, whether the feeder was asked for, and the count.
  EXPECT_EQ(ScanPictureLimit(row.source, row.feederAsked, row.feederCount), row.pictures);
}

// Worked rows: a flatbed gives 1 even when 3 are asked for, a feeder with count 3 gives 3, and a
// feeder with count 0 gives 0, which means every picture.
INSTANTIATE_TEST_SUITE_P(
    Rows, ScanPictureLimits,
    ::testing::Values(TLimitCase{"FlatbedTakesOne", TScanSource::Flatbed, false, 3, 1},
                      TLimitCase{"FeederTakesTheCount", TScanSource::Feeder, true, 3, 3},
                      TLimitCase{"FeederWithoutACountEmptiesIt", TScanSource::Feeder, true, 0, 0},
                      // The default count of 1 is no request: both sides of every sheet come.
                      TLimitCase{"DuplexWithoutTheFeederTakesEverySide", TScanSource::Duplex, false, 1, 0},
                      TLimitCase{"DuplexWithTheFeederTakesTheCount", TScanSource::Duplex, true, 4, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScannersWatcher, ListsAndDescribesEveryScannerInOrder) {
  TSaneTestConfig config;
  TScannersWatcher watcher;
  // Everything after this depends on the test backend being loaded, so a failure here stops the
  // test.
  ASSERT_TRUE(watcher.Installed());
  EXPECT_EQ(watcher.GetScannerNames(), (std::vector<std::string>{"test:0", "test:1"}));
  // An empty name asks for every scanner, and the records come in the same order as
  // GetScannerNames.
  EXPECT_EQ(watcher.GetScannersInfo("").dump(), "[" + Record("test:0") + "," + Record("test:1") + "]");
}

TEST(ScannersWatcher, OpensTheLibraryOnlyWhenFirstAsked) {
  TSaneTestConfig config;
  TScannersWatcher watcher;
  // Mapped reports whether the library is loaded in this process, so constructing the watcher must
  // not load it; Installed is the first call that does.
  EXPECT_FALSE(test::Mapped("libsane")) << "opened before anything asked for a scanner";
  ASSERT_TRUE(watcher.Installed());
  EXPECT_TRUE(test::Mapped("libsane"));
}

TEST(ScannersWatcher, DescribesOneScannerNamedInAnyCaseUnderItsListedName) {
  TSaneTestConfig config;
  TScannersWatcher watcher;
  // The lookup ignores case, but the record carries the listed lowercase name, not the asked one.
  EXPECT_EQ(watcher.GetScannersInfo("TEST:1").dump(), "[" + Record("test:1") + "]");
}

TEST(ScannersWatcher, RefusesAnUnknownName) {
  TSaneTestConfig config;
  TScannersWatcher watcher;
  try {
    watcher.GetScannersInfo("flatbed:7");
    FAIL() << "described a scanner that does not exist";
  } catch (const Exception& error) {
    // The message quotes the name exactly as it was asked.
    EXPECT_STREQ(error.what(), "The scanner name `flatbed:7` does not exist.");
  }
}

TEST(ScannersWatcher, AScanJobNeedsTheExactName) {
  TSaneTestConfig config;
  TScannersWatcher watcher;
  TCountingGui gui;
  // Unlike GetScannersInfo, creating a device compares names exactly, so "TEST:0" is refused here.
  const TClientScanJobParser parameters(Json{{"scanner_name", "TEST:0"}, {"resolution", 25}});
  try {
    TScannerDevice::Create(parameters, watcher, gui);
    FAIL() << "opened a scanner by a name that differs in case";
  } catch (const Exception& error) {
    EXPECT_STREQ(error.what(), "The specified scanner name `TEST:0` is not valid.");
  }
}

TEST(ScannersWatcher, WithoutTheLibraryEveryOperationSaysScanningIsNotInstalled) {
  TSaneTestConfig config;
  // A library path that does not exist makes Installed false without throwing.
  TScannersWatcher watcher("libsane-not-here.so.1");
  EXPECT_FALSE(watcher.Installed());
  // The lambda returns the thrown text, or "no failure" when the call returns, so a missing throw
  // shows up as a mismatched string.
  auto message = [](auto&& call) {
    try {
      call();
    } catch (const Exception& error) {
      return std::string(error.what());
    }
    return std::string("no failure");
  };
  EXPECT_EQ(message([&] { watcher.GetScannerNames(); }), "Twain is not installed. Cannot retrieve scanner devices.");
  EXPECT_EQ(message([&] { watcher.GetScannersInfo(""); }), "Twain is not installed. Cannot retrieve scanner devices.");
  TCountingGui gui;
  const TClientScanJobParser parameters(Json{{"scanner_name", "test:0"}, {"resolution", 25}});
  // Device creation reports a shorter text than the watcher's listing calls.
  EXPECT_EQ(message([&] { TScannerDevice::Create(parameters, watcher, gui); }), "Twain is not installed.");
}

}  // namespace
}  // namespace kestrane::test
