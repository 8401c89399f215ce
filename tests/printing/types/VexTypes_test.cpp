/*
 * Checks the JSON written by TPrintJobStatus and TExtendedInfoPrinter, and the property table
 * kPrinterProperties behind the printer's members. In the parameterized cases, a callback fills
 * some members of a fresh object, and the test compares WriteJsonLine's one-line text with the
 * expected string. The cases set members out of output order, so they test the fixed order of the
 * output, not the order of assignment. Other tests check the table's grouping by type and its
 * size, check that output order follows the table with Icon moved after InstallDate, and check
 * that instants come out in UTC under several TZ settings.
 */
#include "printing/queries/VexTypes.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <map>
#include <set>

#include "printing/types/TestValues.h"
#include "support/ScopedEnv.h"

namespace kestrane {
namespace {

// Wraps a value in a nullable that holds it. Most calls name T so that a literal such as 7 takes
// the member's integer type.
template <typename T>
TNullable<T> Value(T value) {
  return TNullable<T>::CreateValue(std::move(value));
}

// One case: Name becomes the test's suffix, Fill sets members on a default-constructed status, and
// Json is the exact line expected.
struct TStatusCase {
  const char* Name;
  std::function<void(TPrintJobStatus&)> Fill;
  const char* Json;
};

class JobStatusJson : public ::testing::TestWithParam<TStatusCase> {};

TEST_P(JobStatusJson, WritesPresentMembersInTheFixedOrder) {
  TPrintJobStatus status;
  // Fill runs on a new object, so only members it assigns may appear; nothing_present shows an
  // untouched object writes "{}".
  GetParam().Fill(status);
  EXPECT_EQ(WriteJsonLine(status.ToJSON()), GetParam().Json);
}

// Across these cases the expected order is id, state, state-description, completed-pages,
// date-completed, date-creation, date-processing, total-pages, priority, total-bytes,
// printed-bytes, change-reason, change-reason-description.
INSTANTIATE_TEST_SUITE_P(
    Cases, JobStatusJson,
    ::testing::Values(
        TStatusCase{"nothing_present", [](TPrintJobStatus&) {}, "{}"},
        TStatusCase{"state_without_a_value",
                    [](TPrintJobStatus& s) {
                      s.ChangeReasonDescription = Value<std::string>("ADD_JOB");
                      s.ChangeReason = Value<std::uint32_t>(256);
                      // Assigning an empty nullable makes the member present without a value, so
                      // it is written as null instead of being left out.
                      s.State = TNullableLongWord();
                      s.Id = Value<std::uint32_t>(7);
                    },
                    R"({ "id" : 7, "state" : null, "change-reason" : 256, "change-reason-description" : "ADD_JOB" })"},
        TStatusCase{"order_independent_of_setting_order",
                    [](TPrintJobStatus& s) {
                      s.Priority = Value<std::uint32_t>(1);
                      s.TotalPages = Value<std::uint32_t>(2);
                      s.DateCompleted = Value(test::SampleInstant());
                      s.CompletedPages = Value<std::uint32_t>(0);
                    },
                    R"({ "completed-pages" : 0, "date-completed" : "2021-03-04T05:06:07.089Z", )"
                    R"("total-pages" : 2, "priority" : 1 })"},
        TStatusCase{"every_member",
                    [](TPrintJobStatus& s) {
                      s.PrintedBytes = Value<std::uint32_t>(11);
                      // The largest uint32_t; the expected text shows it unchanged as 4294967295.
                      s.TotalBytes = Value<std::uint32_t>(4294967295u);
                      s.DateProcessing = TNullableDateTime();
                      s.DateCreation = Value(test::SampleInstant());
                      // An empty text is a value, written as "" rather than null.
                      s.StateDescription = Value<std::string>("");
                      s.State = Value<std::uint32_t>(0);
                      // Given in hex; the expected JSON has it in decimal, 1024.
                      s.ChangeReason = Value<std::uint32_t>(0x400);
                      s.ChangeReasonDescription = Value<std::string>("DELETE_JOB");
                      s.CompletedPages = TNullableLongWord();
                      s.DateCompleted = TNullableDateTime();
                      s.TotalPages = Value<std::uint32_t>(3);
                      s.Priority = Value<std::uint32_t>(99);
                      s.Id = Value<std::uint32_t>(12);
                    },
                    R"({ "id" : 12, "state" : 0, "state-description" : "", "completed-pages" : null, )"
                    R"("date-completed" : null, "date-creation" : "2021-03-04T05:06:07.089Z", )"
                    R"("date-processing" : null, "total-pages" : 3, "priority" : 99, "total-bytes" : 4294967295, )"
                    R"("printed-bytes" : 11, "change-reason" : 1024, "change-reason-description" : "DELETE_JOB" })"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Same shape as TStatusCase, for a default-constructed printer.
struct TPrinterCase {
  const char* Name;
  std::function<void(TExtendedInfoPrinter&)> Fill;
  const char* Json;
};

class PrinterJson : public ::testing::TestWithParam<TPrinterCase> {};

TEST_P(PrinterJson, WritesPresentScalarsAndNonEmptyLists) {
  TExtendedInfoPrinter printer;
  GetParam().Fill(printer);
  EXPECT_EQ(WriteJsonLine(printer.ToJSON()), GetParam().Json);
}

// Expected strings show IsDefault written before Name, and Icon placed right after InstallDate
// even when InstallDate is absent. Lists are written only when they have elements.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrinterJson,
    ::testing::Values(TPrinterCase{"nothing_present", [](TExtendedInfoPrinter&) {}, "{}"},
                      TPrinterCase{"default_before_name_whatever_the_setting_order",
                                   [](TExtendedInfoPrinter& p) {
                                     p.Name = Value<std::string>("Office");
                                     p.IsDefault = Value(true);
                                   },
                                   R"({ "IsDefault" : true, "Name" : "Office" })"},
                      TPrinterCase{"icon_follows_install_date",
                                   [](TExtendedInfoPrinter& p) {
                                     p.JobCountSinceLastReset = Value<std::uint32_t>(2);
                                     p.Icon = TNullableString();
                                     p.InstallDate = TNullableDateTime();
                                     p.HorizontalResolution = Value<std::uint32_t>(600);
                                   },
                                   R"({ "HorizontalResolution" : 600, "InstallDate" : null, "Icon" : null, )"
                                   R"("JobCountSinceLastReset" : 2 })"},
                      TPrinterCase{"icon_without_install_date_keeps_its_place",
                                   [](TExtendedInfoPrinter& p) {
                                     p.WorkOffline = Value(false);
                                     p.Icon = Value<std::string>("iVBORw0=");
                                     p.Attributes = Value<std::uint32_t>(0x40);
                                   },
                                   R"({ "Attributes" : 64, "Icon" : "iVBORw0=", "WorkOffline" : false })"},
                      TPrinterCase{"empty_list_writes_nothing_list_of_empty_elements_writes_brackets",
                                   [](TExtendedInfoPrinter& p) {
                                     // The empty list is left out entirely. The list holding one
                                     // element without a value is still written, as [], since such
                                     // elements are dropped while the list itself is not empty.
                                     p.PaperSizesSupported = {};
                                     p.LanguagesSupported = {TNullableWord()};
                                   },
                                   R"({ "LanguagesSupported" : [] })"},
                      TPrinterCase{
                          "list_elements_without_value_are_skipped_empty_texts_kept",
                          [](TExtendedInfoPrinter& p) {
                            // The element without a value is dropped, while the empty text is kept
                            // as "".
                            p.PrinterPaperNames = {Value<std::string>("A4"), TNullableString(), Value<std::string>("")};
                            p.Capabilities = {Value<std::uint16_t>(4), Value<std::uint16_t>(65535)};
                          },
                          R"({ "Capabilities" : [4, 65535], "PrinterPaperNames" : ["A4", ""] })"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The type of every property, as pages and the converters rely on them.
TEST(PrinterPropertyTable, HoldsEveryPropertyOnceWithItsType) {
  // Expected names grouped by type; sets make the comparison ignore the table's order.
  const std::map<TPrinterPropertyType, std::set<std::string>> groups = {
      {TPrinterPropertyType::LongWord,
       {"Attributes", "AveragePagesPerMinute", "ConfigManagerErrorCode", "DefaultCopies", "DefaultNumberUp",
        "DefaultPriority", "HorizontalResolution", "JobCountSinceLastReset", "LastErrorCode", "MaxCopies",
        "MaxNumberUp", "MaxSizeSupported", "PrinterState", "Priority", "VerticalResolution"}},
      {TPrinterPropertyType::Word,
       {"Availability", "CurrentLanguage", "DefaultLanguage", "DetectedErrorState", "ExtendedDetectedErrorState",
        "ExtendedPrinterStatus", "MarkingTechnology", "PrinterStatus", "StatusInfo"}},
      {TPrinterPropertyType::Boolean,
       {"ConfigManagerUserConfig", "IsDefault", "Direct", "DoCompleteFirst", "EnableBIDI", "EnableDevQueryPrint",
        "ErrorCleared", "Hidden", "KeepPrintedJobs", "Local", "Network", "PowerManagementSupported", "Published",
        "Queued", "RawOnly", "Shared", "SpoolEnabled", "WorkOffline"}},
      {TPrinterPropertyType::String,
       {"Caption",
        "Comment",
        "CreationClassName",
        "CurrentCharSet",
        "CurrentMimeType",
        "CurrentNaturalLanguage",
        "CurrentPaperType",
        "DefaultMimeType",
        "DefaultPaperType",
        "Description",
        "DeviceID",
        "DriverName",
        "ErrorDescription",
        "Icon",
        "Location",
        "Name",
        "Parameters",
        "PNPDeviceID",
        "PortName",
        "PrintJobDataType",
        "PrintProcessor",
        "SeparatorFile",
        "ServerName",
        "ShareName",
        "Status",
        "SystemCreationClassName",
        "SystemName"}},
      {TPrinterPropertyType::DateTime, {"InstallDate", "StartTime", "TimeOfLastReset", "UntilTime"}},
      {TPrinterPropertyType::StringArray,
       {"AvailableJobSheets", "CapabilityDescriptions", "CharSetsSupported", "ErrorInformation",
        "LanguagesSupportedNames", "MimeTypesSupported", "NaturalLanguagesSupported", "PaperTypesAvailable",
        "PrinterPaperNames"}},
      {TPrinterPropertyType::UInt16Array,
       {"Capabilities", "CurrentCapabilities", "DefaultCapabilities", "LanguagesSupported", "PaperSizesSupported",
        "PowerManagementCapabilities"}},
  };
  std::map<TPrinterPropertyType, std::set<std::string>> actual;
  // insert's second is false for a name already seen under the same type, so a duplicate fails
  // here; a name under two types shows up instead as a mismatch at the next check.
  for (const auto& info : kPrinterProperties) EXPECT_TRUE(actual[info.Type].insert(std::string(info.Name)).second);
  EXPECT_EQ(actual, groups);
  // 15 + 9 + 18 + 27 + 4 + 9 + 6 = 88 names across the seven groups.
  EXPECT_EQ(kPrinterProperties.size(), 88u);
  // Icon is last in the table, yet ToJSON writes it after InstallDate, as the next test checks.
  EXPECT_EQ(kPrinterProperties.back().Name, "Icon");
}

TEST(PrinterJsonOrder, EveryScalarPresentFollowsTheTableWithIconAfterInstallDate) {
  TExtendedInfoPrinter printer;
  std::vector<std::string> expected;
  // The expected order is built from the order ForEachProperty visits the members. Each scalar is
  // made present without a value, so every key should come out null.
  printer.ForEachProperty([&](const TPrinterPropertyInfo& info, auto& property) {
    // Only scalar members, held with an emplace taking no arguments, pass this check; the list
    // members stay empty and are therefore left out of the JSON.
    if constexpr (requires { property.emplace(); }) {
      property.emplace();
      // Icon is skipped where the walk meets it and added right after InstallDate instead.
      if (info.Name != "Icon") expected.emplace_back(info.Name);
      if (info.Name == "InstallDate") expected.emplace_back("Icon");
    }
  });
  std::vector<std::string> keys;
  const Json json = printer.ToJSON();
  for (const auto& [key, value] : json.items()) {
    keys.push_back(key);
    EXPECT_TRUE(value.is_null()) << key;
  }
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(keys.size(), 88u - 15u);  // 15 lists, all empty
}

class DatesInAnyZone : public ::testing::TestWithParam<const char*> {};

// Instants are written in UTC whatever the machine's zone, with milliseconds.
TEST_P(DatesInAnyZone, AreWrittenAsUtc) {
  // ScopedEnv sets TZ for this test's span. tzset makes the C library reread it, otherwise the
  // earlier zone could stay in effect.
  test::ScopedEnv zone("TZ", std::string(GetParam()));
  tzset();
  TPrintJobStatus status;
  status.DateCreation = Value(test::SampleInstant());
  TExtendedInfoPrinter printer;
  printer.TimeOfLastReset = Value(test::SampleInstant());
  EXPECT_EQ(WriteJsonLine(status.ToJSON()), R"({ "date-creation" : "2021-03-04T05:06:07.089Z" })");
  EXPECT_EQ(WriteJsonLine(printer.ToJSON()), R"({ "TimeOfLastReset" : "2021-03-04T05:06:07.089Z" })");
}

// Zones with half-hour and three-quarter-hour offsets, negative and positive, plus a POSIX rule
// string with daylight saving.
INSTANTIATE_TEST_SUITE_P(Zones, DatesInAnyZone,
                         ::testing::Values("UTC", "Asia/Kolkata", "America/St_Johns", "Pacific/Chatham", "EST5EDT"));

}  // namespace
}  // namespace kestrane
