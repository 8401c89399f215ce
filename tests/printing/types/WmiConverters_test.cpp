/*
 * Checks the converters from TWmiValue to nullables and lists, TWmiValue's query text, and
 * TWmiObject's lookups. Through wraps each converter so its result or its EConvertError message
 * becomes one string. This lets a single case table compare success and failure alike. Show
 * renders the results: texts in single quotes, lists as space-separated elements in brackets.
 */
#include "printing/queries/WmiConverters.h"

#include <gtest/gtest.h>

#include <functional>

#include "printing/types/TestValues.h"

namespace kestrane {
namespace {

// A nullable as text: "-" without a value, else the value; "error: <message>" for a failure.
std::string Show(const TNullableString& v) { return v.HasValue() ? "'" + v.GetValue() + "'" : "-"; }
// Texts are quoted so that an empty text, shown as '', stays distinct from no value.
std::string Show(const TNullableBoolean& v) { return v.HasValue() ? (v.GetValue() ? "true" : "false") : "-"; }
// Instants are shown in UTC through FormatUtcInstant, so expected strings do not depend on the
// machine's zone.
std::string Show(const TNullableDateTime& v) { return v.HasValue() ? FormatUtcInstant(v.GetValue()) : "-"; }
template <typename T>
std::string Show(const TNullable<T>& v) {
  // Used for the integer nullables; to_string writes them in decimal.
  return v.HasValue() ? std::to_string(v.GetValue()) : "-";
}
template <typename T>
std::string Show(const std::vector<T>& list) {
  std::string text = "[";
  // A space goes before every element but the first, so a middle element without a value reads as
  // [1 - 3].
  for (std::size_t i = 0; i < list.size(); ++i) text += (i ? " " : "") + Show(list[i]);
  return text + "]";
}

using TConverter = std::function<std::string(const TWmiValue&)>;

// Convert is a template argument, so each converter gets its own lambda without captures. Only
// EConvertError is caught; any other exception still fails the test.
template <auto Convert>
TConverter Through() {
  return [](const TWmiValue& value) {
    try {
      return Show(Convert(value));
    } catch (const EConvertError& error) {
      return "error: " + std::string(error.what());
    }
  };
}

struct TCase {
  const char* Name;
  TConverter Convert;
  TWmiValue Input;
  const char* Expected;
};

class Converters : public ::testing::TestWithParam<TCase> {};

TEST_P(Converters, KeepValuesExactOrFail) { EXPECT_EQ(GetParam().Convert(GetParam().Input), GetParam().Expected); }

// One renderer per converter, named for use in the case table below.
const auto LongWord = Through<WmiToNullableLongWord>();
const auto Word = Through<WmiToNullableWord>();
const auto Boolean = Through<WmiToNullableBoolean>();
const auto String = Through<WmiToNullableString>();
const auto DateTime = Through<WmiToNullableDateTime>();
const auto Words = Through<WmiToWordArray>();
const auto Strings = Through<WmiToStringArray>();

// Builds an array value, nested or empty as the elements give.
TWmiValue List(std::initializer_list<TWmiValue> elements) { return TWmiValue::Array(elements); }

// Integers must fit exactly: -1 and 4294967296 fail as LongWord, 70000 fails as Word. The message
// quotes the value's query text, so true appears as "True". Empty text reads as no value for
// integers and strings. Date offsets are minutes subtracted to reach UTC: 05:06:07 at +060 gives
// 04:06:07, and 00:30 at +120 on 1 January gives 22:30 the day before. Mismatch positions count
// from 1; a too-short text reports one past its end.
INSTANTIATE_TEST_SUITE_P(
    Table, Converters,
    ::testing::Values(
        TCase{"longword_null", LongWord, TWmiValue(), "-"}, TCase{"longword_empty_text", LongWord, "", "-"},
        TCase{"longword_top_of_range", LongWord, std::int64_t{4294967295}, "4294967295"},
        TCase{"longword_top_of_range_as_text", LongWord, "4294967295", "4294967295"},
        TCase{"longword_above_range", LongWord, "4294967296", "error: \"4294967296\" is an invalid integer"},
        TCase{"longword_negative", LongWord, -1, "error: \"-1\" is an invalid integer"},
        TCase{"longword_not_a_number", LongWord, "12a", "error: \"12a\" is an invalid integer"},
        TCase{"longword_blank", LongWord, " 1", "error: \" 1\" is an invalid integer"},
        TCase{"longword_boolean", LongWord, true, "error: \"True\" is an invalid integer"},
        TCase{"longword_plus_sign", LongWord, "+7", "7"}, TCase{"word_top_of_range", Word, 65535, "65535"},
        TCase{"word_zero", Word, "0", "0"},
        TCase{"word_above_range_is_not_cut", Word, 70000, "error: \"70000\" is an invalid integer"},
        TCase{"boolean_true_text", Boolean, "True", "true"}, TCase{"boolean_any_case", Boolean, "false", "false"},
        TCase{"boolean_typed", Boolean, true, "true"}, TCase{"boolean_number", Boolean, 0, "false"},
        TCase{"boolean_other_text", Boolean, "yes", "error: \"yes\" is not a valid boolean."},
        TCase{"string_empty_is_null", String, "", "-"}, TCase{"string_text", String, "a,b", "'a,b'"},
        TCase{"string_number", String, 42, "'42'"}, TCase{"string_null_marker_is_a_text", String, "<null>", "'<null>'"},
        TCase{"date_offset_applied", DateTime, "20210304050607.000000+060", "2021-03-04T04:06:07.000Z"},
        TCase{"date_negative_offset_and_fraction", DateTime, "20210304050607.089000-030", "2021-03-04T05:36:07.089Z"},
        TCase{"date_across_midnight", DateTime, "20210101003000.000000+120", "2020-12-31T22:30:00.000Z"},
        TCase{"date_without_offset_is_utc", DateTime, "20210304050607", "2021-03-04T05:06:07.000Z"},
        TCase{"date_typed_instant", DateTime, test::SampleInstant(), "2021-03-04T05:06:07.089Z"},
        TCase{"date_typed_round_trip", DateTime, TWmiValue(test::SampleInstant()).Text(), "2021-03-04T05:06:07.089Z"},
        TCase{"date_bad_digit", DateTime, "2021030405060x", "error: Pattern mismatch char \"x\" at position 14."},
        TCase{"date_too_short", DateTime, "2021", "error: Pattern mismatch char \"\" at position 5."},
        TCase{"date_bad_offset", DateTime, "20210304050607.000000*060",
              "error: Pattern mismatch char \"*\" at position 22."},
        TCase{"date_trailing_text", DateTime, "20210304050607.000000+060x",
              "error: Pattern mismatch char \"x\" at position 26."},
        TCase{"date_no_such_day", DateTime, "20210230050607.000000+000",
              "error: \"20210230050607.000000+000\" is not a valid date and time"},
        TCase{"words_null", Words, TWmiValue(), "[]"},
        TCase{"words_null_and_values", Words, List({1, TWmiValue(), 3}), "[1 - 3]"},
        TCase{"words_only_null", Words, List({TWmiValue()}), "[-]"}, TCase{"words_empty_array", Words, List({}), "[]"},
        TCase{"words_scalar", Words, 6, "[6]"},
        TCase{"words_element_out_of_range", Words, List({1, 70000}), "error: \"70000\" is an invalid integer"},
        TCase{"strings_empty_elements_kept", Strings, List({"", "a", ""}), "['' 'a' '']"},
        TCase{"strings_commas_inside_elements", Strings, List({"a,b", "c"}), "['a,b' 'c']"},
        TCase{"strings_null_element", Strings, List({TWmiValue(), "x"}), "[- 'x']"},
        TCase{"strings_scalar", Strings, "A4", "['A4']"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A value with the exact text Text() is expected to return.
struct TTextCase {
  TWmiValue Value;
  const char* Text;
};

TEST(WmiValueText, FollowsTheQueryTextRules) {
  const TTextCase cases[] = {
      {TWmiValue(), "<null>"},
      {List({1, TWmiValue(), 3}), "[1,<null>,3]"},
      {List({"", "a"}), "[,a]"},
      {List({List({1, 2}), List({})}), "[[1,2],[]]"},
      {true, "True"},
      {false, "False"},
      {std::int64_t{4294967295}, "4294967295"},
      {test::SampleInstant(), "20210304050607.089000+000"},
  };
  // Expected texts: null is <null>, arrays use commas without spaces and nest, booleans are
  // capitalized, and instants take the query date form with six fraction digits and +000.
  for (const auto& c : cases) EXPECT_EQ(c.Value.Text(), c.Text);
}

// Value matches names in any case and gives a null value for a name never added; Lines keeps the
// order of Add.
TEST(WmiObject, LooksPropertiesUpWithoutRegardToCaseAndReadsMissingOnesAsNull) {
  TWmiObject object;
  object.Add("DriverName", "Office 4200");
  object.Add("Default", true);
  EXPECT_EQ(*object.Value("drivername").AsText(), "Office 4200");
  EXPECT_TRUE(*object.Value("DEFAULT").AsBoolean());
  EXPECT_TRUE(object.Value("Name").IsNull());
  EXPECT_EQ(object.Lines(), (std::vector<std::string>{"DriverName=Office 4200", "Default=True"}));
}

}  // namespace
}  // namespace kestrane
