/*
 * Tests the printer requests end to end: TPage objects drive real dispatchers, a TCupsTestServer
 * supplies the queues, and every frame that any page sends lands in one shared TWireLog. Ask sends
 * a request, and Ended waits until a frame with that id carries "last", then keeps only that id's
 * frames, so ids must be unique within a test. The printer-info cases cover the detail levels,
 * defaults and attribute selection of printers_complete_list. PrinterEventsTest adds a started
 * TPrintersWatcher to check subscriptions, refreshes and closing across pages.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures/CupsTestServer.h"
#include "printing/watchers/PrintersWatcher.h"
#include "printing/queries/VexTypes.h"
#include "server/printers/PrinterInfoPage.h"
#include "support/TempDir.h"

namespace kestrane {
namespace {

using test::TPage;
using test::TWireFrame;

// The members of a level-zero printer, in the order they must appear in the JSON.
const std::vector<std::string> kLevel0Keys = {
    "name",   "default", "XDPI",       "YDPI",         "isLocal", "isNetwork", "isShared",
    "connected", "BIDIEnabled", "trays", "papers", "customPapers", "port", "duplex",
    "isFax",  "isRaw",   "customPaperSupport", "status", "mediaTypes", "manufacturer"};

// Keeps the object's iteration order, so comparing against kLevel0Keys checks the order as well as
// the names.
std::vector<std::string> Keys(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

Json Result(const std::vector<TWireFrame>& frames) {
  // A reply is a data frame plus the closing frame, and the result is taken from the first.
  EXPECT_EQ(frames.size(), 2u);
  if (frames.empty()) return Json();
  return frames.front().Message["data"]["result"];
}

struct PrinterInfoTest : ::testing::Test {
  test::TCupsTestServer server;
  test::TempDir dir;
  TEventLog events{dir / "events.jsonl", "kestrane1", false};
  test::TWireLog wire;

  // Sends the request and waits for the reply that ends it.
  std::vector<TWireFrame> Ask(TPage& page, const std::string& id, const std::string& type, const Json& data) {
    page.Request(id, type, data);
    return Ended(id);
  }
  std::vector<TWireFrame> Ended(const std::string& id) {
    auto frames = wire.WaitFor([&](const auto& all) {
      return std::any_of(all.begin(), all.end(), [&](const TWireFrame& f) { return f.Message["id"] == id && test::IsLast(f); });
    });
    // Frames with other ids, including other pages' frames, are dropped, and the arrival order is
    // kept.
    std::erase_if(frames, [&](const TWireFrame& f) { return f.Message["id"] != id; });
    return frames;
  }
};

TEST_F(PrinterInfoTest, ALevelZeroPrinterHasItsMembersInOrderOnOneLine) {
  server.AddPdfQueue("office");
  TPage page("a", wire, events, nullptr);
  const auto frames = Ask(page, "l0", "printers_complete_list", Json{{"printer_name", "office"}});
  ASSERT_EQ(frames.size(), 2u);
  // The text prefix checks the one-line layout and that name and default come first.
  EXPECT_TRUE(frames.front().Text.starts_with(
      R"({ "id" : "l0", "type" : "message", "data" : { "result" : [{ "name" : "office", "default" : false, "XDPI" : )"))
      << frames.front().Text;
  const Json printer = Result(frames).at(0);
  EXPECT_EQ(Keys(printer), kLevel0Keys);
  // The PDF queue's port is a file URI pointing at its output under the server root.
  EXPECT_EQ(printer["port"], "file://" + (server.Root() / "out/office.pdf").string());
  EXPECT_TRUE(printer["isLocal"].get<bool>());
  EXPECT_FALSE(printer["papers"].empty());
  EXPECT_TRUE(test::IsLast(frames.back()));
}

TEST_F(PrinterInfoTest, OnlyTheRealDefaultPrinterIsTheDefault) {
  server.AddPdfQueue("alpha");
  server.AddPdfQueue("beta");
  TPage page("a", wire, events, nullptr);
  const struct {
    const char* serverDefault;  // empty: none
    bool alpha, beta;
  } cases[] = {{"", false, false}, {"beta", false, true}, {"alpha", true, false}};
  int n = 0;
  for (const auto& c : cases) {
    if (*c.serverDefault) server.SetServerDefault(c.serverDefault);
    // Each round uses a new id, since the log keeps older replies and a reused id would match an
    // earlier closing frame.
    const Json result = Result(Ask(page, "d" + std::to_string(n++), "printers_complete_list", Json::object()));
    ASSERT_EQ(result.size(), 2u);
    for (const Json& printer : result) {
      const bool expected = printer["name"] == "alpha" ? c.alpha : c.beta;
      EXPECT_EQ(printer["default"], expected) << c.serverDefault << ": " << printer["name"];
    }
  }
}

TEST_F(PrinterInfoTest, OtherDetailLevelsAnswerLikeLevelZero) {
  server.AddPdfQueue("office");
  TPage page("a", wire, events, nullptr);
  // Only the integer 1 selects level one; zero, other integers, a string and a fraction all answer
  // like level zero.
  const Json levels[] = {0, 2, -1, "1", 1.5};
  int n = 0;
  for (const Json& level : levels) {
    const Json result = Result(Ask(page, "v" + std::to_string(n++), "printers_complete_list",
                                   Json{{"detail_level", level}, {"printer_name", "office"}}));
    ASSERT_EQ(result.size(), 1u) << level;
    EXPECT_EQ(Keys(result[0]), kLevel0Keys) << level;
  }
}

TEST_F(PrinterInfoTest, AnUnknownPrinterIsOneErrorThatEndsTheRequest) {
  server.AddPdfQueue("office");
  TPage page("a", wire, events, nullptr);
  // An unknown name, a path-like name and a name with a quote each give one error frame followed
  // by the closing frame.
  for (const char* name : {"nobody", "../office", "office\"x"}) {
    const auto frames = Ask(page, name, "printers_complete_list", Json{{"printer_name", name}});
    ASSERT_EQ(frames.size(), 2u) << name;
    EXPECT_TRUE(test::IsError(frames[0]));
    EXPECT_TRUE(frames[0].Message["data"].get<std::string>().starts_with("Could not get the printers info. Error: "))
        << frames[0].Text;
    EXPECT_TRUE(test::IsLast(frames[1]));
  }
}

// The scalar members of a level-1 description, in their JSON order; Status is never written.
std::vector<std::string> ScalarKeys() {
  std::vector<std::string> keys;
  // Array properties are skipped and Status is left out, while Icon is taken out of its own place
  // and put straight after InstallDate.
  for (const auto& info : kPrinterProperties) {
    if (info.Type == TPrinterPropertyType::StringArray || info.Type == TPrinterPropertyType::UInt16Array) continue;
    if (info.Name == "Status" || info.Name == "Icon") continue;
    keys.emplace_back(info.Name);
    if (info.Name == "InstallDate") keys.emplace_back("Icon");
  }
  return keys;
}

TEST_F(PrinterInfoTest, LevelOneDescriptionsHoldWhatWasAskedFor) {
  server.AddPdfQueue("office");
  server.AddPdfQueue("plotter");
  TPage page("a", wire, events, nullptr);
  const struct {
    const char* extended;
    int icon;
    const char* printer;
    std::vector<std::string> valued;  // the members with a value; empty: every queried one may have
  } cases[] = {
      {"Name,DriverName", 0, "", {"Name", "DriverName"}},
      {"Bogus,,Name;Drop,DriverName", 0, "office", {"DriverName"}},
      {"Caption", 2, "plotter", {"Caption", "Icon"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extended);
    // extended_attributes is split at commas only, and unknown names, empty entries and
    // "Name;Drop" are ignored, so the second case gives a value only to DriverName; Icon gets a
    // value only when printer_icon is non-zero.
    const Json result = Result(Ask(page, "w" + std::to_string(n++), "printers_complete_list",
                                   Json{{"detail_level", 1},
                                        {"extended_attributes", c.extended},
                                        {"printer_icon", c.icon},
                                        {"printer_name", c.printer}}));
    // An empty printer_name asks for every queue, which here means two.
    ASSERT_EQ(result.size(), *c.printer ? 1u : 2u);
    for (const Json& printer : result) {
      // Every scalar member is present in each description, but only the members asked for hold a
      // value and the rest are null.
      EXPECT_EQ(Keys(printer), ScalarKeys());
      for (const auto& [key, value] : printer.items()) {
        const bool valued = std::find(c.valued.begin(), c.valued.end(), key) != c.valued.end();
        EXPECT_EQ(!value.is_null(), valued) << key << " = " << value;
      }
      // Caption, when it is filled, is the queue name.
      if (*c.printer && !printer["Caption"].is_null()) {
        EXPECT_EQ(printer["Caption"], c.printer);
      }
    }
  }
}

TEST_F(PrinterInfoTest, LevelOneWithoutAttributesDescribesEveryPrinterFully) {
  server.AddPdfQueue("office");
  TPage page("a", wire, events, nullptr);
  // Level one without extended_attributes fills every member except Icon, which stays null when no
  // printer_icon is given.
  const Json result = Result(Ask(page, "full", "printers_complete_list", Json{{"detail_level", 1}}));
  ASSERT_EQ(result.size(), 1u);
  const Json& printer = result[0];
  EXPECT_EQ(printer["Name"], "office");
  EXPECT_EQ(printer["Caption"], "office");
  EXPECT_FALSE(printer.contains("Status"));
  EXPECT_TRUE(printer["Icon"].is_null());
  const auto keys = Keys(printer);
  const auto icon = std::find(keys.begin(), keys.end(), "Icon");
  ASSERT_NE(icon, keys.begin());
  EXPECT_EQ(*(icon - 1), "InstallDate");
  // Unknown names are never asked; an unknown printer is an empty answer.
  EXPECT_EQ(Result(Ask(page, "none", "printers_complete_list", Json{{"detail_level", 1}, {"printer_name", "nobody"}})),
            Json::array());
}

TEST_F(PrinterInfoTest, TooManyAttributeNamesAreRefused) {
  TPage page("a", wire, events, nullptr);
  // 301 names in all, which the handler refuses with an error frame.
  std::string names = "Name";
  for (int i = 0; i < 300; ++i) names += ",Name";
  const auto frames = Ask(page, "many", "printers_complete_list", Json{{"detail_level", 1}, {"extended_attributes", names}});
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_TRUE(test::IsError(frames[0]));
}

TEST_F(PrinterInfoTest, ThePrinterNamesAreListed) {
  server.AddPdfQueue("office");
  server.AddPdfQueue("plotter");
  TPage page("a", wire, events, nullptr);
  for (bool localsOnly : {false, true}) {
    Json names = Result(Ask(page, localsOnly ? "local" : "all", "printers_list", Json{{"locals_only", localsOnly}}));
    // The queues come back in no fixed order, so the names are sorted before comparing; both
    // locals_only values list the two local queues.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (Json{"office", "plotter"}));
  }
}

TEST_F(PrinterInfoTest, WithoutAWatcherSubscriptionsAndRefreshesAreRefused) {
  TPage page("a", wire, events, nullptr);
  // Without a watcher, the three subscriptions and the refresh each end at once with one error
  // frame.
  for (const char* type : {"on_printer_creation", "on_printer_modification", "on_printer_deletion", "refresh_printers"}) {
    const auto frames = Ask(page, type, type, Json::object());
    ASSERT_EQ(frames.size(), 2u) << type;
    EXPECT_TRUE(test::IsError(frames[0]));
    EXPECT_EQ(frames[0].Message["data"], "The watcher is not running");
    EXPECT_TRUE(test::IsLast(frames[1]));
  }
}

struct PrinterEventsTest : PrinterInfoTest {
  // A watcher shared by every page of the test, started before any page subscribes.
  std::shared_ptr<TPrintersWatcher> watcher = std::make_shared<TPrintersWatcher>(nullptr);
  PrinterEventsTest() { watcher->Start(); }
  ~PrinterEventsTest() override { watcher.reset(); }

  static bool Refresh(const TWireFrame& f) {
    // The update of a refresh notification holds exactly this Parameters object.
    return f.Message["data"].value("update", Json()) == Json{{"Parameters", "Printers_List_Refreshed"}};
  }
  std::vector<TWireFrame> WaitForPage(const std::string& page, const std::function<bool(const TWireFrame&)>& what) {
    auto frames = wire.WaitFor([&](const auto& all) {
      return std::any_of(all.begin(), all.end(), [&](const TWireFrame& f) { return f.Page == page && what(f); });
    });
    // Keeps only the given page's frames, in arrival order.
    std::erase_if(frames, [&](const TWireFrame& f) { return f.Page != page; });
    return frames;
  }
};

TEST_F(PrinterEventsTest, ADeletionReachesTheDeletionSubscriptionAfterItsOk) {
  server.AddPdfQueue("doomed");
  TPage page("a", wire, events, watcher);
  // Request does not wait, so the queue is deleted right after subscribing, yet the OK must still
  // come first.
  page.Request("del", "on_printer_deletion");
  server.DeleteQueue("doomed");
  const auto frames = WaitForPage("a", [](const TWireFrame& f) {
    return f.Message["data"].value("update", Json::object()).value("Name", "") == "doomed";
  });
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frames[0].Message["data"], (Json{{"result", "OK"}}));
  const Json& event = frames.back().Message["data"];
  // The event field must have bit 4 set, the id stays that of the subscription, and the frame is
  // not last, so the subscription remains open.
  EXPECT_NE(event["event"].get<std::int32_t>() & 4, 0);
  EXPECT_EQ(frames.back().Message["id"], "del");
  EXPECT_FALSE(test::IsLast(frames.back()));
}

TEST_F(PrinterEventsTest, ARefreshFromOnePageReachesTheOthersBeforeItsAnswer) {
  TPage a("a", wire, events, watcher);
  TPage b("b", wire, events, watcher);
  a.Request("mod", "on_printer_modification");
  b.Request("refresh", "refresh_printers");
  // Only the refresh's own frames are awaited; page a's notification is then looked up in the full
  // log.
  const auto frames = Ended("refresh");
  EXPECT_EQ(frames.front().Message["data"], (Json{{"result", "OK"}}));
  const auto all = wire.Frames();
  const auto refresh = std::find_if(all.begin(), all.end(), [](const TWireFrame& f) { return f.Page == "a" && Refresh(f); });
  const auto answer = std::find_if(all.begin(), all.end(), [](const TWireFrame& f) { return f.Page == "b"; });
  ASSERT_NE(refresh, all.end());
  // Page a's refresh notification must be logged before b's first frame, which is its OK.
  EXPECT_LT(refresh - all.begin(), answer - all.begin());
  EXPECT_EQ(refresh->Message["data"]["event"], 2);
  // The notification carries event 2 and the subscription's id, mod.
  EXPECT_EQ(refresh->Message["id"], "mod");
}

TEST_F(PrinterEventsTest, OnlyACloseFollowUpEndsASubscriptionAndNothingFollowsIt) {
  TPage a("a", wire, events, watcher);
  TPage b("b", wire, events, watcher);
  a.Request("mod", "on_printer_modification");
  const Json followUps[] = {Json{{"close", false}}, Json{{"close", "true"}}, Json{{"other", 1}}};
  // The follow-ups reuse the subscription's id, and close false, the string "true" and an
  // unrelated member must not end it.
  for (const Json& followUp : followUps) a.Request("mod", "on_printer_modification", followUp);
  Ask(b, "r1", "refresh_printers", Json::object());
  EXPECT_EQ(wire.Of("a").size(), 2u) << "OK and one refresh: follow-ups without close change nothing";

  a.Request("mod", "on_printer_modification", Json{{"close", true}});
  // The log is read without waiting, so the closing frame must have been sent while Request ran on
  // this thread.
  const auto closed = wire.Of("a");
  ASSERT_EQ(closed.size(), 3u);
  EXPECT_TRUE(test::IsLast(closed.back()));
  // A later refresh adds nothing for page a.
  Ask(b, "r2", "refresh_printers", Json::object());
  EXPECT_EQ(wire.Of("a").size(), 3u);
}

TEST_F(PrinterEventsTest, AClosedPageIsNoLongerCalled) {
  auto a = std::make_unique<TPage>("a", wire, events, watcher);
  TPage b("b", wire, events, watcher);
  a->Request("create", "on_printer_creation");
  b.Request("create", "on_printer_creation");
  // Closing a drops its dispatcher and handlers before the new queue appears.
  a->Close();
  server.AddPdfQueue("late");
  // b's creation notification, with bit 1 of event set, shows that the watcher has reported the
  // queue; by then page a still holds only its OK.
  WaitForPage("b", [](const TWireFrame& f) { return f.Message["data"].value("event", 0) & 1; });
  EXPECT_EQ(wire.Of("a").size(), 1u);
}

}  // namespace
}  // namespace kestrane
