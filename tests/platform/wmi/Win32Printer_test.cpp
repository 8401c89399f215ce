/*
 * Tests the Win32_Printer and Win32_PrinterDriver views that QueryWmi builds from CUPS queues on a
 * test server. The fixture adds a PPD-driven office queue, which is the server default and has a
 * description and location, and a raw socket queue named label. Describe runs a full property
 * query limited to one queue by CaptionIs. Other tests cover the fixed member order of a queue's
 * JSON description, the error object for malformed queries, the property limit, WHERE matching,
 * and how device-reported or operation-set states become status codes.
 */
#include <gtest/gtest.h>

#include "core/HostInfo.h"
#include "core/TextUtils.h"
#include "fixtures/CupsTestServer.h"
#include "platform/cups/CupsJobs.h"
#include "platform/wmi/WmiProvider.h"
#include "platform/wmi/WmiTestSupport.h"
#include "printing/queries/WmiPrinterInfo.h"
#include "printing/queries/WmiQuery.h"

namespace kestrane {
namespace {

// EscapeWqlString keeps quotes and backslashes in the name inside the literal, which the injection
// cases in SelectsByCaptionAndNothingElse rely on.
std::string CaptionIs(const std::string& name) { return "Caption = \"" + EscapeWqlString(name) + "\""; }

class Win32Printer : public ::testing::Test {
 protected:
  void SetUp() override {
    server.AddPpdQueue("office", "kestrane-office.ppd", "file:///dev/null");
    server.AddSocketQueue("label", 9);
    server.SetServerDefault("office");
    // Sets the description and location that come back as Comment, Description and Location.
    test::ChangePrinter("office", IPP_OP_CUPS_ADD_MODIFY_PRINTER,
                        {{"printer-info", "Front desk"}, {"printer-location", "Hall 2"}}, false);
  }

  // The one object a full query of the queue gives.
  TWmiObject Describe(const std::string& queue) {
    // With the last argument true a failing query yields an error object instead of nothing, so a
    // mismatch shows up as a wrong count.
    TWmiResult result = QueryWmi("Win32_Printer", DefaultWmiPrinterProperties(), CaptionIs(queue), queue, true);
    EXPECT_EQ(result.size(), 1u);
    // An empty object when nothing matched lets the value checks that follow fail instead of
    // reading front() of an empty result.
    return result.empty() ? TWmiObject() : result.front();
  }

  test::TCupsTestServer server;
};

struct TExpected {
  const char* Property;
  std::string Text;
};

void ExpectValues(const TWmiObject& object, const std::vector<TExpected>& expected) {
  // Each failure names the property, so one run reports every mismatched value.
  for (const auto& [property, text] : expected) EXPECT_EQ(object.Value(property).Text(), text) << property;
}

TEST_F(Win32Printer, DescribesAQueueWithADriver) {
  TCupsConnection connection;
  // One job waiting for its document gives the JobCountSinceLastReset of 1 below.
  CreateJob(connection, "office", "waiting for its document", nullptr);
  // Properties with no source in the queue come back as the text "<null>", not as empty strings.
  ExpectValues(Describe("office"), {{"Name", "office"},
                                    {"Caption", "office"},
                                    {"DeviceID", "office"},
                                    {"Default", "True"},
                                    {"DriverName", "Kestrane Office 4200"},
                                    {"PortName", "file:///dev/null"},
                                    {"Location", "Hall 2"},
                                    {"Comment", "Front desk"},
                                    {"Description", "Front desk"},
                                    {"Attributes", "68"},  // local, default
                                    {"Local", "True"},
                                    {"Network", "False"},
                                    {"Shared", "False"},
                                    {"RawOnly", "False"},
                                    {"WorkOffline", "False"},
                                    {"EnableBIDI", "False"},
                                    {"PrinterStatus", "3"},
                                    {"ExtendedPrinterStatus", "3"},
                                    {"PrinterState", "0"},
                                    {"JobCountSinceLastReset", "1"},
                                    {"HorizontalResolution", "600"},
                                    {"VerticalResolution", "600"},
                                    {"MaxCopies", "9999"},
                                    {"DefaultCopies", "1"},
                                    {"AveragePagesPerMinute", "1"},
                                    {"DefaultPaperType", "A4"},
                                    {"PrinterPaperNames", "[Letter,A4,Legal,Envelope #10,Postcard,Custom Size]"},
                                    {"LanguagesSupported", "[6,41,31]"},
                                    {"CreationClassName", "Win32_Printer"},
                                    {"SystemCreationClassName", "Win32_ComputerSystem"},
                                    {"SystemName", GetHostComputerName()},
                                    {"Availability", "<null>"},
                                    {"InstallDate", "<null>"},
                                    {"ServerName", "<null>"},
                                    {"Status", "<null>"},
                                    {"PaperSizesSupported", "<null>"}});
}

TEST_F(Win32Printer, DescribesARawQueue) {
  // A queue without a driver reports the raw driver name and RawOnly True. It has no paper names,
  // so the list is empty and DefaultPaperType is null.
  ExpectValues(Describe("label"), {{"Name", "label"},
                                   {"Default", "False"},
                                   {"DriverName", "Local Raw Printer"},
                                   {"PortName", "socket://127.0.0.1:9"},
                                   {"RawOnly", "True"},
                                   {"PrinterPaperNames", "[]"},
                                   {"DefaultPaperType", "<null>"}});
}

// The description pages receive: exactly these members, in this order.
TEST_F(Win32Printer, TheDescriptionOfAQueueHasTheFixedMembersInOrder) {
  // The expected list is not alphabetical: IsDefault sits where Default would and Icon comes after
  // InstallDate. So the comparison checks the order in which the description writes its members,
  // not a sorted order.
  const Json json = ExtendedInfoPrinterFromWmi(Describe("office")).ToJSON();
  const std::vector<std::string> expected = {"Attributes",
                                             "Availability",
                                             "AveragePagesPerMinute",
                                             "Caption",
                                             "Comment",
                                             "ConfigManagerErrorCode",
                                             "ConfigManagerUserConfig",
                                             "CreationClassName",
                                             "CurrentCharSet",
                                             "CurrentLanguage",
                                             "CurrentMimeType",
                                             "CurrentNaturalLanguage",
                                             "CurrentPaperType",
                                             "IsDefault",
                                             "DefaultCopies",
                                             "DefaultLanguage",
                                             "DefaultMimeType",
                                             "DefaultNumberUp",
                                             "DefaultPaperType",
                                             "DefaultPriority",
                                             "Description",
                                             "DetectedErrorState",
                                             "DeviceID",
                                             "Direct",
                                             "DoCompleteFirst",
                                             "DriverName",
                                             "EnableBIDI",
                                             "EnableDevQueryPrint",
                                             "ErrorCleared",
                                             "ErrorDescription",
                                             "ExtendedDetectedErrorState",
                                             "ExtendedPrinterStatus",
                                             "Hidden",
                                             "HorizontalResolution",
                                             "InstallDate",
                                             "Icon",
                                             "JobCountSinceLastReset",
                                             "KeepPrintedJobs",
                                             "LanguagesSupported",
                                             "LanguagesSupportedNames",
                                             "LastErrorCode",
                                             "Local",
                                             "Location",
                                             "MarkingTechnology",
                                             "MaxCopies",
                                             "MaxNumberUp",
                                             "MaxSizeSupported",
                                             "MimeTypesSupported",
                                             "Name",
                                             "Network",
                                             "Parameters",
                                             "PNPDeviceID",
                                             "PortName",
                                             "PowerManagementSupported",
                                             "PrinterPaperNames",
                                             "PrinterState",
                                             "PrinterStatus",
                                             "PrintJobDataType",
                                             "PrintProcessor",
                                             "Priority",
                                             "Published",
                                             "Queued",
                                             "RawOnly",
                                             "SeparatorFile",
                                             "ServerName",
                                             "Shared",
                                             "ShareName",
                                             "SpoolEnabled",
                                             "StartTime",
                                             "StatusInfo",
                                             "SystemCreationClassName",
                                             "SystemName",
                                             "TimeOfLastReset",
                                             "UntilTime",
                                             "VerticalResolution",
                                             "WorkOffline"};
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, expected);
  // The WMI text "True" becomes a JSON boolean, and the numeric languages become the names PS,
  // TIFF and SimpleText.
  EXPECT_EQ(json["IsDefault"], true);
  EXPECT_EQ(json["LanguagesSupportedNames"], Json::parse(R"(["PS", "TIFF", "SimpleText"])"));
  // A member with no value is JSON null, not an empty string.
  EXPECT_EQ(json["Icon"], nullptr);
  EXPECT_EQ(json["Location"], "Hall 2");
}

// One query that must fail, and a fragment its ErrorDescription must contain.
struct TFailingQuery {
  const char* Name;
  const char* Class;
  std::vector<std::string> Properties;
  const char* Where;
  const char* Message;  // part of the error description
};

class FailingQuery : public Win32Printer, public ::testing::WithParamInterface<TFailingQuery> {};

// A failing query is empty without the error flag. With the flag it gives one object holding
// exactly the requested properties in order: Name is office, ErrorDescription carries the message,
// and every other property is null.
TEST_P(FailingQuery, GivesTheErrorObjectOnlyWhenAskedTo) {
  const TFailingQuery& q = GetParam();
  EXPECT_TRUE(QueryWmi(q.Class, q.Properties, q.Where, "office", false).empty());

  const TWmiResult result = QueryWmi(q.Class, q.Properties, q.Where, "office", true);
  ASSERT_EQ(result.size(), 1u);
  const TWmiObject& object = result.front();
  // Unknown and empty property names keep their slot, so the object lines up with the request.
  ASSERT_EQ(object.Properties().size(), q.Properties.size());
  for (std::size_t i = 0; i < q.Properties.size(); ++i) {
    const auto& [name, value] = object.Properties()[i];
    EXPECT_EQ(name, q.Properties[i]);
    if (name == "Name") {
      EXPECT_EQ(value.Text(), "office");
    } else if (name == "ErrorDescription") {
      EXPECT_NE(value.Text().find(q.Message), std::string::npos) << value.Text();
    } else {
      EXPECT_TRUE(value.IsNull()) << name;
    }
  }
}

// Unknown names in the list or in the condition are quoted in the message, and an empty name or no
// property at all is refused. A condition joined with OR is an invalid query, and Win32_Process is
// an invalid class.
INSTANTIATE_TEST_SUITE_P(
    Table, FailingQuery,
    ::testing::Values(TFailingQuery{"unknown_property",
                                    "Win32_Printer",
                                    {"Name", "Caption", "ErrorDescription", "Colour"},
                                    R"(Caption = "office")",
                                    "\"Colour\""},
                      TFailingQuery{"empty_property_name",
                                    "Win32_Printer",
                                    {"Name", "", "ErrorDescription"},
                                    R"(Caption = "office")",
                                    "has no property"},
                      TFailingQuery{"unknown_property_in_the_condition",
                                    "Win32_Printer",
                                    {"Name", "ErrorDescription"},
                                    R"(Colour = "red")",
                                    "\"Colour\""},
                      TFailingQuery{"condition_of_another_shape",
                                    "Win32_Printer",
                                    {"ErrorDescription", "Name"},
                                    R"(Caption = "office" OR Name LIKE "%")",
                                    "Invalid query"},
                      TFailingQuery{
                          "unknown_class", "Win32_Process", {"Name", "ErrorDescription"}, "", "Invalid class"},
                      TFailingQuery{"no_property", "Win32_Printer", {}, "", "no property"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(Win32Printer, TooManyPropertiesAreRefused) {
  // MaxProperties + 1 names is refused, and the result is empty because no error object is asked
  // for.
  const std::vector<std::string> many(TWmiProvider::MaxProperties + 1, "Name");
  EXPECT_TRUE(QueryWmi("Win32_Printer", many, "", "", false).empty());
  // The braces call the count-and-value constructor, since a number does not convert to a string.
  // Exactly MaxProperties names, duplicates included, still gives one object per queue: two, for
  // office and label.
  EXPECT_EQ(QueryWmi("Win32_Printer", {TWmiProvider::MaxProperties, "Name"}, "", "", false).size(), 2u);
}

TEST_F(Win32Printer, SelectsByCaptionAndNothingElse) {
  struct TCase {
    std::string Where;
    std::vector<std::string> Names;
  };
  // An empty condition lists both queues, office first. Caption equality ignores case. LIKE "%a%"
  // on Name finds only label, since office has no a. A name that tries to close the literal, and a
  // lone backslash, each name no queue.
  const TCase cases[] = {
      {"", {"office", "label"}},
      {CaptionIs("OFFICE"), {"office"}},
      {R"(Name LIKE "%a%")", {"label"}},
      {CaptionIs("missing"), {}},
      // A name that tries to end the literal stays one literal and names no queue.
      {CaptionIs(R"(office" OR Name LIKE "%)"), {}},
      {CaptionIs(R"(\)"), {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> names;
    for (const TWmiObject& object : QueryWmi("Win32_Printer", {"Name"}, c.Where, "x", true))
      names.push_back(object.Value("Name").Text());
    EXPECT_EQ(names, c.Names) << c.Where;
  }
}

// Each row starts a fresh server with one scripted queue. Either a job through the device makes it
// report Reason, or Operation is applied to the queue; then four expected texts follow.
struct TStatusCase {
  const char* Name;
  ipp_op_t Operation;  // IPP_OP_CUPS_NONE: the scripted device reports the reason
  const char* Reason;
  const char* PrinterState;  // the status bits
  const char* PrinterStatus;
  const char* Extended;
  const char* WorkOffline;
};

class PrinterStatusThroughTheSpooler : public ::testing::TestWithParam<TStatusCase> {};

TEST_P(PrinterStatusThroughTheSpooler, GivesTheStatusCodes) {
  const TStatusCase& c = GetParam();
  test::TCupsTestServer server;
  server.AddScriptedQueue("device", {c.Reason});
  TCupsConnection connection;
  // A one-byte raw job wakes the scripted device so it reports its reason. Waiting for the job to
  // end makes sure the spooler has recorded that reason before the query.
  if (c.Operation == IPP_OP_CUPS_NONE) {
    TCupsRawDocument document(connection, "device");
    document.Start("wake", "");
    document.Write("x", 1);
    server.WaitForJobEnd(document.Close());
  } else {
    test::ChangePrinter("device", c.Operation);
  }
  const TWmiResult result =
      QueryWmi("Win32_Printer", {"PrinterState", "PrinterStatus", "ExtendedPrinterStatus", "WorkOffline"},
               CaptionIs("device"), "device", true);
  ASSERT_EQ(result.size(), 1u);
  ExpectValues(result.front(), {{"PrinterState", c.PrinterState},
                                {"PrinterStatus", c.PrinterStatus},
                                {"ExtendedPrinterStatus", c.Extended},
                                {"WorkOffline", c.WorkOffline}});
}

// A paused queue gives PrinterStatus 1 and extended status 8. A queue rejecting jobs keeps the
// codes 0, 3 and 3 seen for the office queue in DescribesAQueueWithADriver, but shows WorkOffline
// True.
INSTANTIATE_TEST_SUITE_P(
    Table, PrinterStatusThroughTheSpooler,
    ::testing::Values(TStatusCase{"jammed_device", IPP_OP_CUPS_NONE, "media-jam-error", "10", "1", "9", "False"},
                      TStatusCase{"low_toner", IPP_OP_CUPS_NONE, "toner-low-report", "131072", "3", "3", "False"},
                      TStatusCase{"paused", IPP_OP_PAUSE_PRINTER, "", "1", "1", "8", "False"},
                      TStatusCase{"rejecting_jobs", IPP_OP_CUPS_REJECT_JOBS, "", "0", "3", "3", "True"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(Win32Printer, ListsEachDriverOnceWithItsVersion) {
  const TWmiResult all = QueryWmi("Win32_PrinterDriver", {"Name", "Version"}, "", "", true);
  // Two drivers, the office PPD's and the raw one, each listed once however many queues use it.
  ASSERT_EQ(all.size(), 2u);
  // The pattern ends in % because the driver Name carries more after the model: a version of 0 and
  // the SupportedPlatform, separated by commas.
  const TWmiResult office = QueryWmi("Win32_PrinterDriver", {"Name", "Version", "SupportedPlatform"},
                                     "Name LIKE \"" + EscapeWqlString("Kestrane Office 4200") + "%\"", "", true);
  ASSERT_EQ(office.size(), 1u);
  const std::string platform = office.front().Value("SupportedPlatform").Text();
  EXPECT_EQ(office.front().Value("Name").Text(), "Kestrane Office 4200,0," + platform);
  EXPECT_EQ(office.front().Value("Version").Text(), "0");
  EXPECT_TRUE(platform.starts_with("Linux")) << platform;
}

}  // namespace
}  // namespace kestrane
