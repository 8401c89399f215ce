/*
 * Tests the JSON helpers. WriteJsonLine prints one line with spaces around colons and after
 * commas, keeps key order, escapes only what JSON needs and writes UTF-8 as raw bytes. ParseJson
 * refuses nesting deeper than kMaxJsonDepth but accepts any width. The typed readers return the
 * value only when its kind matches, and the caller's default otherwise.
 */
#include <tuple>

#include <gtest/gtest.h>

#include "core/Json.h"

namespace kestrane {
namespace {

struct WireCase {
  const char* json;
  const char* line;
  friend void PrintTo(const WireCase& row, std::ostream* os) { *os << testing::PrintToString(row.json); }
};

class WriteJsonLineTest : public ::testing::TestWithParam<WireCase> {};

TEST_P(WriteJsonLineTest, WritesTheOneLineForm) {
  // The library parses the input first, so only the writer's spacing, key order and escaping are
  // tested here.
  EXPECT_EQ(WriteJsonLine(Json::parse(GetParam().json)), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WriteJsonLineTest,
    ::testing::Values(WireCase{R"({"id":"7","type":"message","last":true})",
                               R"({ "id" : "7", "type" : "message", "last" : true })"},
                      WireCase{"{}", "{}"}, WireCase{"[]", "[]"}, WireCase{"[1,2,3]", "[1, 2, 3]"},
                      WireCase{R"({"a":{},"b":[{"c":null}],"d":1.5})",
                               R"({ "a" : {}, "b" : [{ "c" : null }], "d" : 1.5 })"},
                      WireCase{R"({"z":1,"a":2})", R"({ "z" : 1, "a" : 2 })"},
                      WireCase{R"({"t":"quote \" slash \\ tab \t nl \n"})",
                               R"({ "t" : "quote \" slash \\ tab \t nl \n" })"},
                      WireCase{R"({"na\"me\\":false,"de\u007fl":"\u007f"})",
                               "{ \"na\\\"me\\\\\" : false, \"de\x7Fl\" : \"\x7F\" }"},
                      WireCase{R"("h\u00e9")", "\"h\xC3\xA9\""}));

// 0xFF is not valid UTF-8. The writer puts U+FFFD (EF BF BD) in its place instead of throwing.
TEST(WriteJsonLine, InvalidUtf8InStringsBecomesReplacementCharacters) {
  Json value = Json::object();
  value["data"] = std::string("a\xFF" "b");
  EXPECT_EQ(WriteJsonLine(value), "{ \"data\" : \"a\xEF\xBF\xBD" "b\" }");
}

// Brackets nested n deep around a value, arrays and objects taking turns from the outside in (or
// objects only).
std::string Nested(int depth, const std::string& inner = "1", bool objectsOnly = false) {
  // Worked example: Nested(2) opens "[" at level 0 and {"k": at level 1, giving [{"k":1}].
  // Inserting each closer at the front keeps closers in reverse order of their openers.
  std::string open;
  std::string close;
  for (int level = 0; level < depth; ++level) {
    const bool array = !objectsOnly && level % 2 == 0;
    open += array ? "[" : R"({"k":)";
    close.insert(0, array ? "]" : "}");
  }
  return open + inner + close;
}

struct DepthCase {
  const char* name;
  std::string text;
  bool accepted;
  friend void PrintTo(const DepthCase& row, std::ostream* os) { *os << row.name; }
};

class ParseJsonDepthTest : public ::testing::TestWithParam<DepthCase> {};

TEST_P(ParseJsonDepthTest, RefusesOnlyNestingPastTheBound) {
  const auto& row = GetParam();
  if (row.accepted) {
    // An accepted row must give the same value as the library's own parser.
    EXPECT_EQ(ParseJson(row.text), Json::parse(row.text));
    return;
  }
  // A refused row must throw Json::parse_error whose text names the 256-level bound. Any other
  // exception type escapes this catch and fails the test.
  try {
    ParseJson(row.text);
    ADD_FAILURE() << "accepted";
  } catch (const Json::parse_error& error) {
    EXPECT_NE(std::string(error.what()).find("JSON nested deeper than 256 levels"), std::string::npos) << error.what();
  }
}

// Exactly kMaxJsonDepth levels must pass and one more must fail, whether the levels alternate or
// are all objects.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseJsonDepthTest,
    ::testing::Values(DepthCase{"AtTheBound", Nested(kMaxJsonDepth), true},
                      DepthCase{"OneLevelPast", Nested(kMaxJsonDepth + 1), false},
                      DepthCase{"ObjectsOnlyPast", Nested(kMaxJsonDepth + 1, "1", true), false},
                      // Only the opening matters: the parser stops before it meets the missing ends.
                      DepthCase{"UnendingBrackets", std::string(1 << 20, '['), false},
                      DepthCase{"BracketsInStringsDoNotCount",
                                Nested(kMaxJsonDepth - 1, R"(["[[[[\"{{{{", "]]]"])"), true},
                      DepthCase{"WideButShallow", "[1" + [] {
                                  // 100000 sibling arrays, each two levels deep: width must not
                                  // add to depth.
                                  std::string items;
                                  for (int i = 0; i < 100000; ++i) items += ",[1]";
                                  return items;
                                }() + "]", true}),
    [](const auto& info) { return std::string(info.param.name); });

// "u" is 2^64-1, too big for a signed 64-bit int, so JsonInt gives the default. JsonDouble does
// take the integer 42. JsonBool gives the caller's default (true) for a number and false for null.
// JsonHas is true for a member set to null. Reading from an array instead of an object gives the
// default.
TEST(TypedReaders, GiveTheDefaultForMissingKeysAndOtherKinds) {
  const Json object = Json::parse(R"({"s":"text","i":42,"u":18446744073709551615,"f":2.5,"b":true,
                                      "o":{"k":1},"a":[1],"n":null})");
  EXPECT_EQ(JsonString(object, "s"), "text");
  EXPECT_EQ(JsonString(object, "i", "dflt"), "dflt");
  EXPECT_EQ(JsonString(object, "missing", "dflt"), "dflt");
  EXPECT_EQ(JsonInt(object, "i", -1), 42);
  EXPECT_EQ(JsonInt(object, "u", -1), -1);
  EXPECT_EQ(JsonInt(object, "f", -1), -1);
  EXPECT_EQ(JsonInt(object, "s", -1), -1);
  EXPECT_DOUBLE_EQ(JsonDouble(object, "f"), 2.5);
  EXPECT_DOUBLE_EQ(JsonDouble(object, "i"), 42.0);
  EXPECT_TRUE(JsonBool(object, "b"));
  EXPECT_TRUE(JsonBool(object, "i", true));
  EXPECT_FALSE(JsonBool(object, "n"));
  EXPECT_EQ(JsonObject(object, "o")["k"], 1);
  EXPECT_TRUE(JsonObject(object, "a").empty());
  EXPECT_EQ(JsonArray(object, "a").size(), 1u);
  EXPECT_TRUE(JsonArray(object, "o").is_array());
  EXPECT_TRUE(JsonHas(object, "n"));
  EXPECT_FALSE(JsonHas(Json::array(), "n"));
  EXPECT_EQ(JsonString(Json::parse("[1]"), "s", "x"), "x");
}

// JsonInt takes floating values with no fraction, such as 5.0 and 2e3. 2.5 and -0.001 give the
// default and count as fractions. 1e300 and 9223372036854775807.0, which as a double rounds to
// 2^63, one past the int64 maximum, give the default without counting as fractions.
TEST(TypedReaders, ReadWholeNumbersWhateverTheirSpellingAndNoFractions) {
  const Json object = Json::parse(R"({"whole":5.0,"negative":-3.0,"exponent":2e3,"half":2.5,"tiny":-0.001,
                                      "huge":1e300,"edge":9223372036854775807.0,"int":7,"text":"5"})");
  const std::tuple<const char*, std::int64_t, bool> cases[] = {
      {"whole", 5, false},  {"negative", -3, false}, {"exponent", 2000, false}, {"half", -1, true},
      {"tiny", -1, true},   {"huge", -1, false},     {"edge", -1, false},       {"int", 7, false},
      {"text", -1, false},  {"missing", -1, false},
  };
  for (const auto& [key, value, fraction] : cases) {
    EXPECT_EQ(JsonInt(object, key, -1), value) << key;
    EXPECT_EQ(JsonIsFraction(object, key), fraction) << key;
  }
}

// "name" does not match "Name".
TEST(TypedReaders, KeysAreCaseSensitive) {
  const Json object = Json::parse(R"({"Name":"a"})");
  EXPECT_EQ(JsonString(object, "name", "none"), "none");
}

}  // namespace
}  // namespace kestrane
