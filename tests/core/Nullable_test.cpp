/*
 * Tests the TNullable wrappers and the helpers that add them to a Json object. A wrapper holds a
 * value only after SetValue or CreateValue, Clear empties it again, and reading it while empty
 * throws Exception. The AddNullable helpers write the value or null. Array helpers drop empty
 * elements but always add the member. Date-times come out as UTC text whatever the local zone.
 */
#include <gtest/gtest.h>

#include "CoreTestSupport.h"
#include "core/Nullable.h"

namespace kestrane {
namespace {

using namespace std::chrono;

TEST(TNullable, HoldsAValueOnlyAfterSetValue) {
  TNullableWord word;
  EXPECT_FALSE(word.HasValue());
  // The message text is checked exactly, not only the exception type.
  try {
    (void)word.GetValue();
    ADD_FAILURE() << "an empty value was read";
  } catch (const Exception& error) {
    EXPECT_STREQ(error.what(), "Variable has no value");
  }
  word.SetValue(7);
  EXPECT_TRUE(word.HasValue());
  EXPECT_EQ(word.GetValue(), 7);
  word.Clear();
  EXPECT_FALSE(word.HasValue());
  EXPECT_THROW((void)word.GetValue(), Exception);
  EXPECT_EQ(TNullableString::CreateValue("x").GetValue(), "x");
}

TEST(AddNullable, WritesValueOrNull) {
  Json object = Json::object();
  // An empty string is still a value and is written as "", unlike the null of an unset string.
  AddNullableString(object, "emptyText", TNullableString::CreateValue(""));
  AddNullableString(object, "noText", TNullableString());
  AddNullableBoolean(object, "flag", TNullableBoolean::CreateValue(false));
  AddNullableBoolean(object, "noFlag", TNullableBoolean());
  // 2^32-1 must survive unchanged.
  AddNullableLongWord(object, "big", TNullableLongWord::CreateValue(4294967295u));
  AddNullableWord(object, "zero", TNullableWord::CreateValue(0));
  AddNullableWord(object, "noWord", TNullableWord());
  AddNullableDateTime(object, "noTime", TNullableDateTime());
  EXPECT_EQ(WriteJsonLine(object),
            R"({ "emptyText" : "", "noText" : null, "flag" : false, "noFlag" : null, "big" : 4294967295, )"
            R"("zero" : 0, "noWord" : null, "noTime" : null })");
}

TEST(AddNullableDateTime, WritesUtcTextInAnyZone) {
  // sys_days counts in UTC, so the expected text below needs no zone shift.
  const TInstant instant = sys_days{year{2021} / March / 4} + hours{5} + minutes{6} + seconds{7} + milliseconds{89};
  // UTC, two hours east and five and a half hours west. POSIX TZ signs run opposite to the offset,
  // so "<+02>-2" is UTC+2. ScopedEnv puts TZ back when each pass ends.
  for (const char* zone : {"UTC0", "<+02>-2", "<-0530>+5:30"}) {
    test::ScopedEnv tz("TZ", zone);
    Json object = Json::object();
    AddNullableDateTime(object, "time", TNullableDateTime::CreateValue(instant));
    // Milliseconds are padded to three digits: 89 becomes .089.
    EXPECT_EQ(object["time"], "2021-03-04T05:06:07.089Z") << zone;
  }
}

TEST(AddNullableArrays, SkipEmptyElementsAndAlwaysAddTheMember) {
  Json object = Json::object();
  AddNullableStringArray(object, "names",
                         {TNullableString::CreateValue("a"), TNullableString(), TNullableString::CreateValue("c")});
  // Both elements are empty, so the member is written as [] rather than left out.
  AddNullableStringArray(object, "none", {TNullableString(), TNullableString()});
  AddNullableWordArray(object, "numbers", {TNullableWord(), TNullableWord::CreateValue(0), TNullableWord::CreateValue(9)});
  AddNullableWordArray(object, "empty", {});
  EXPECT_EQ(WriteJsonLine(object), R"({ "names" : ["a", "c"], "none" : [], "numbers" : [0, 9], "empty" : [] })");
}

}  // namespace
}  // namespace kestrane
