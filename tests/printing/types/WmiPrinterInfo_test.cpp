/*
 * Checks how a TExtendedInfoPrinter is filled from one queried object. It covers the property list
 * the default query asks for and the null output for properties not asked. It also covers Default
 * read into IsDefault, language codes given names, and a failed conversion failing the whole read.
 */
#include "printing/queries/WmiPrinterInfo.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "printing/queries/WmiConverters.h"

namespace kestrane {
namespace {

// Keys in the order items() yields them, to compare ToJSON's output order.
std::vector<std::string> Keys(const Json& json) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  return keys;
}

TEST(WmiPrinterInfo, TheDefaultQueryAsksEveryPropertyButTheTwoNoQueryHas) {
  const std::vector<std::string> names = DefaultWmiPrinterProperties();
  // 86 is the table's 88 names less IsDefault, Icon and LanguagesSupportedNames, plus Default
  // asked in IsDefault's place, at index 18.
  EXPECT_EQ(names.size(), 86u);
  EXPECT_EQ(names[18], "Default");
  for (const char* absent : {"IsDefault", "Icon", "LanguagesSupportedNames"})
    EXPECT_EQ(std::count(names.begin(), names.end(), absent), 0) << absent;
  EXPECT_EQ(std::count(names.begin(), names.end(), "Status"), 1);
}

// An object of a query that asked for two properties only.
TEST(WmiPrinterInfo, UnaskedPropertiesAreNullAndListsAbsent) {
  TWmiObject object;
  object.Add("Name", "Office");
  object.Add("DriverName", "Kestrane Office 4200");
  const Json json = ExtendedInfoPrinterFromWmi(object).ToJSON();

  // Expected keys: every scalar in table order, with Icon moved after InstallDate and Status left
  // out; empty lists are absent.
  std::vector<std::string> scalars;
  for (const auto& info : kPrinterProperties)
    if (info.Type != TPrinterPropertyType::StringArray && info.Type != TPrinterPropertyType::UInt16Array &&
        info.Name != "Status" && info.Name != "Icon") {
      scalars.emplace_back(info.Name);
      if (info.Name == "InstallDate") scalars.emplace_back("Icon");
    }
  EXPECT_EQ(Keys(json), scalars);
  for (const auto& [key, value] : json.items()) {
    const bool asked = key == "Name" || key == "DriverName";
    EXPECT_EQ(value.is_null(), !asked) << key;
  }
  EXPECT_EQ(json["Name"], "Office");
  EXPECT_EQ(json["DriverName"], "Kestrane Office 4200");
}

TEST(WmiPrinterInfo, ReadsDefaultIntoIsDefaultAndNamesTheLanguages) {
  TWmiObject object;
  object.Add("Default", true);
  object.Add("Status", "OK");
  // The element without a value is dropped from both JSON lists but keeps a nameless slot in
  // LanguagesSupportedNames, giving it 5 entries.
  object.Add("LanguagesSupported", TWmiValue::Array({3, TWmiValue(), 6, 0, 51}));
  const TExtendedInfoPrinter printer = ExtendedInfoPrinterFromWmi(object);
  const Json json = printer.ToJSON();
  EXPECT_EQ(json["IsDefault"], true);
  // Status is read from the object but does not reach the JSON.
  EXPECT_FALSE(json.contains("Status"));
  EXPECT_EQ(json["LanguagesSupported"], Json::parse("[3, 6, 0, 51]"));
  EXPECT_EQ(json["LanguagesSupportedNames"], Json::parse(R"(["PCL", "PS", "", ""])"));
  ASSERT_EQ(printer.LanguagesSupportedNames.size(), 5u);
  EXPECT_FALSE(printer.LanguagesSupportedNames[1].HasValue());
}

TEST(WmiPrinterInfo, AValueThatDoesNotConvertFailsTheDescription) {
  TWmiObject object;
  // 70000 does not fit a Word, so the whole read throws instead of leaving PrinterStatus null.
  object.Add("PrinterStatus", 70000);
  EXPECT_THROW(ExtendedInfoPrinterFromWmi(object), EConvertError);
}

}  // namespace
}  // namespace kestrane
