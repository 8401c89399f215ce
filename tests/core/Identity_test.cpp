/*
 * Table tests for PortFromText: a plain decimal port comes back as written, and zero, empty text,
 * letters, spaces, trailing junk, hex, numbers out of range and an unfilled placeholder all give
 * the fallback 28443.
 */
#include <gtest/gtest.h>

#include "core/AppIdentity.h"

namespace kestrane {
namespace {

struct PortCase {
  const char* text;
  int port;
  // Names each row by its text in gtest output.
  friend void PrintTo(const PortCase& row, std::ostream* os) { *os << testing::PrintToString(row.text); }
};

class PortFromTextTest : public ::testing::TestWithParam<PortCase> {};

TEST_P(PortFromTextTest, GivesThePortOrTheFallback) {
  EXPECT_EQ(PortFromText(GetParam().text), GetParam().port) << "text: \"" << GetParam().text << "\"";
}

INSTANTIATE_TEST_SUITE_P(Table, PortFromTextTest,
                         ::testing::Values(PortCase{"28503", 28503}, PortCase{"443", 443}, PortCase{"0", 28443},
                                           PortCase{"", 28443}, PortCase{"abc", 28443}, PortCase{"28503x", 28443},
                                           PortCase{" 28503", 28443}, PortCase{"0x50", 28443},
                                           PortCase{"99999999999", 28443}, PortCase{"{port}", 28443}));

}  // namespace
}  // namespace kestrane
