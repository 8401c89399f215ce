/*
 * Tests the dispatcher's miscellaneous one-shot requests through a TMiscPage, which sends a typed
 * request and collects the frames or the result data that come back. Each one-shot reply is a data
 * frame followed by a closing frame with "last" set, and no handler is left alive once it has
 * answered. Lists that depend on the machine come from a TMiscSources value that the test fills
 * with callbacks or with paths into a temporary tree, so the results can be checked exactly. The
 * fonts and Bluetooth cases steer the real libraries through environment variables held by
 * ScopedEnv.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/HostInfo.h"
#include "core/ProgramInfo.h"
#include "server/oneshot/MiscHandler.h"
#include "server/oneshot/MiscPage.h"

namespace kestrane {
namespace {

using test::ScopedEnv;
using test::TMiscPage;

TEST(MiscRequests, OneShotRepliesAreExactOneLineJson) {
  // USER is overridden for the test's lifetime so that get_user has a known answer.
  ScopedEnv user("USER", "page-user");
  TMiscPage page;
  // Each case pairs a request type and its data with the exact text expected inside the reply's
  // data member, spacing included, because the frames are compared as strings.
  struct Case {
    const char* type;
    Json data;
    std::string reply;  // the message reply's "data"
  } cases[] = {
      {"ping", Json::object(), R"({ "pong" : null })"},
      {"update", Json::object(), R"({ "result" : "Not implemented yet" })"},
      {"about", Json::object(), R"({ "result" : ")" + GetFileVersion() + R"(" })"},
      {"get_user", Json::object(), R"({ "result" : "page-user" })"},
      {"printer_delete_jobs", Json::object(), "{}"},
      {"get_default_paper_name", Json::object(), R"({ "result" : "" })"},
      {"get_default_tray_name", Json::object(), R"({ "result" : "" })"},
      {"get_papers", Json::object(), R"({ "result" : {} })"},
      {"get_trays", Json::object(), R"({ "result" : {} })"},
      {"get_media_types", Json::object(), R"({ "result" : {} })"},
      {"get_paper_info", Json{{"printer_name", "office"}}, R"({ "result" : {} })"},
      {"video_input_list", Json::object(), R"({ "result" : [] })"},
      {"scanner_list", Json::object(), R"({ "result" : [] })"},
      {"scanners_complete_list", Json{{"scanner_name", "any"}}, R"({ "result" : [] })"},
  };
  for (const auto& c : cases) {
    // Every case reuses id "7", and both frames of each reply must echo it.
    const auto frames = page.Ask(c.type, c.data, "7");
    ASSERT_EQ(frames.size(), 2u) << c.type;
    // The data frame and the closing frame must match byte for byte, which pins the one-line
    // layout with spaces around each colon.
    EXPECT_EQ(frames[0], R"({ "id" : "7", "type" : "message", "data" : )" + c.reply + " }") << c.type;
    EXPECT_EQ(frames[1], R"({ "id" : "7", "type" : "message", "last" : true })") << c.type;
  }
  // After all fourteen requests no handler is still alive, so each one-shot handler is released
  // once it has sent its closing frame.
  EXPECT_EQ(page.manager->LiveHandlerCount(), 0u);
}

TEST(MiscRequests, EveryOneShotTypeHasItsHandler) {
  const THandlerFactories factories = DefaultHandlerFactories();
  // Each type that TMiscHandler claims must have a request factory in the application's default
  // set, or the dispatcher could not build a handler for it.
  for (TMessageType type : TMiscHandler::Types()) {
    EXPECT_NE(factories.Request(type), nullptr) << MessageTypeName(type);
  }
  // Pinning the count makes any change to the type list fail here until the test is updated.
  EXPECT_EQ(TMiscHandler::Types().size(), 22u);
}

TEST(MiscRequests, CamerasAndScannersComeFromTheirSources) {
  TMiscSources sources;
  // The camera names are returned exactly as the source gives them, parentheses and all.
  sources.videoInputNames = [] { return std::vector<std::string>{"UVC Camera (046d:0825)", "Integrated Webcam"}; };
  TScannersWatcher* seen = nullptr;
  std::string askedFor;
  // Both scanner callbacks record the watcher they receive, so the test can check that the page
  // passes its dispatcher's own watcher.
  sources.scannerNames = [&](TScannersWatcher& watcher) {
    seen = &watcher;
    return std::vector<std::string>{"test:0", "test:1"};
  };
  sources.scannersInfo = [&](TScannersWatcher& watcher, const std::string& name) {
    seen = &watcher;
    askedFor = name;
    return Json::array({Json{{"name", name}}});
  };
  TMiscPage page(sources);
  EXPECT_EQ(page.Data("video_input_list"), Json::parse(R"x({"result": ["UVC Camera (046d:0825)", "Integrated Webcam"]})x"));
  // Without a watcher the scanner sources are not asked.
  EXPECT_EQ(page.Data("scanner_list"), Json::parse(R"({"result": []})"));
  // A null seen proves that neither scanner callback ran while the dispatcher had no watcher.
  EXPECT_EQ(seen, nullptr);

  // The watcher's inside is the scanning code's business; the sources only have to get this one.
  static int token = 0;
  // The aliasing constructor with an empty owner yields a non-null pointer that owns nothing, so
  // nothing is deleted when the manager lets it go; the callbacks only record its address.
  page.manager->ScannersWatcher =
      std::shared_ptr<TScannersWatcher>(std::shared_ptr<int>(), reinterpret_cast<TScannersWatcher*>(&token));
  EXPECT_EQ(page.Data("scanner_list"), Json::parse(R"({"result": ["test:0", "test:1"]})"));
  EXPECT_EQ(seen, page.manager->ScannersWatcher.get());
  seen = nullptr;
  // The scanner_name member is passed to scannersInfo as the name.
  EXPECT_EQ(page.Data("scanners_complete_list", Json{{"scanner_name", "test:1"}}),
            Json::parse(R"({"result": [{"name": "test:1"}]})"));
  EXPECT_EQ(seen, page.manager->ScannersWatcher.get());
  EXPECT_EQ(askedFor, "test:1");
  // Without scanner_name the callback is still called, with an empty name.
  EXPECT_EQ(page.Data("scanners_complete_list"), Json::parse(R"({"result": [{"name": ""}]})"));
}

TEST(MiscRequests, MachineListsComeFromTheirTrees) {
  test::TempDir sysfs;
  // Four tty entries exist, but only ttyS0 and ttyUSB0 get a device directory below, and only
  // those two are listed as serial ports.
  for (const char* tty : {"ttyS0", "ttyUSB0", "pts0", "tty1"}) sysfs.Write(std::string("class/tty/") + tty + "/dev", "4:64\n");
  for (const char* device : {"ttyS0", "ttyUSB0"}) std::filesystem::create_directories(sysfs / (std::string("class/tty/") + device + "/device"));
  sysfs.Write("class/net/eth0/ifindex", "2\n");
  sysfs.Write("class/net/eth0/type", "1\n");
  sysfs.Write("class/net/eth0/operstate", "up\n");
  sysfs.Write("class/net/eth0/statistics/tx_bytes", "1024\n");
  sysfs.Write("class/net/eth0/address", "02:ab:cd:ef:01:23\n");
  sysfs.Write("machine-id", "abc\n");
  TMiscSources sources;
  sources.serialPorts = TSerialPorts(sysfs.path());
  sources.sysfsRoot = sysfs.path();
  sources.machineIdFiles = {sysfs / "machine-id"};
  TMiscPage page(sources);
  EXPECT_EQ(page.Data("serial_ports_list"), Json::parse(R"({"result": ["/dev/ttyS0", "/dev/ttyUSB0"]})"));
  // The address read from sysfs comes back upper-cased.
  EXPECT_EQ(page.Data("mac_address"), Json::parse(R"({"result": "02:AB:CD:EF:01:23"})"));
  // The id is matched against a fixed string, so any change in how it is computed from the
  // machine-id file's contents fails here.
  EXPECT_EQ(page.Data("get_device_id"),
            Json::parse(R"({"result": "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"})"));

  // A second page points every source at a path that does not exist, which gives an empty list, an
  // empty address and the fallback device id rather than errors.
  TMiscSources empty;
  empty.serialPorts = TSerialPorts(page.dir_ / "nothing");
  empty.sysfsRoot = page.dir_ / "nothing";
  empty.machineIdFiles = {page.dir_ / "nothing/machine-id"};
  TMiscPage bare(empty);
  EXPECT_EQ(bare.Data("serial_ports_list"), Json::parse(R"({"result": []})"));
  EXPECT_EQ(bare.Data("mac_address"), Json::parse(R"({"result": ""})"));
  EXPECT_EQ(bare.Data("get_device_id"), Json::parse(R"({"result": "DEVICE_ID_NOT_AVAILABLE"})"));
}

TEST(MiscRequests, FontsAreTheConfiguredFamiliesOnceEachSorted) {
  test::TempDir fonts;
  const std::filesystem::path dejavu = "/usr/share/fonts/truetype/dejavu";
  // The faces are copied from the system's DejaVu directory, which must exist on the machine that
  // runs the test.
  std::filesystem::create_directories(fonts / "faces");
  // Two faces of one family and one of another.
  for (const char* file : {"DejaVuSansMono.ttf", "DejaVuSans.ttf", "DejaVuSans-Bold.ttf"}) {
    std::filesystem::copy_file(dejavu / file, fonts / "faces" / file);
  }
  // A minimal fontconfig file limits the scan to the copied faces and keeps the font cache inside
  // the temporary tree.
  const auto config = fonts.Write("fonts.conf", "<?xml version=\"1.0\"?>\n<fontconfig><dir>" + (fonts / "faces").string() +
                                                    "</dir><cachedir>" + (fonts / "cache").string() +
                                                    "</cachedir></fontconfig>\n");
  ScopedEnv file("FONTCONFIG_FILE", config.string());
  TMiscPage page;
  // Three faces yield two family names, each listed once and in sorted order.
  EXPECT_EQ(page.Data("fonts_list"), Json::parse(R"({"result": ["DejaVu Sans", "DejaVu Sans Mono"]})"));
}

TEST(MiscRequests, NoBluetoothBusGivesNoDevices) {
  test::TempDir dir;
  // The system bus address points at a socket that does not exist, so connecting fails and the
  // request answers with an empty list rather than an error.
  ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  TMiscPage page;
  EXPECT_EQ(page.Data("bt_devices_list"), Json::parse(R"({"result": []})"));
}

}  // namespace
}  // namespace kestrane
