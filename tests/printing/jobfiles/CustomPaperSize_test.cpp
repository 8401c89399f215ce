/*
 * Tests reading paper names of the form "Custom.<width>x<height>[unit]" into a TCustomPaperSize,
 * converting them between inches, millimetres and centimetres, and turning millimetres into whole
 * tenths for the printer. IsCustomPaperSize and the constructor must agree on every name in the
 * table, and refused names make the constructor raise EPrinter. Sizes go through ConvertTo before
 * ToTenthsOfMillimetre, which rejects values too large for the printer's device mode.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "printing/printer/CustomPaperSize.h"
#include "printing/printer/Printer.h"

namespace kestrane {
namespace {

// One name, whether it is accepted and, if so, the size and unit it must give; refused rows leave
// the size at zero and the unit at inches.
struct TPaperCase {
  const char* Name;
  bool Custom;
  double Width = 0, Height = 0;
  TPaperUnit Unit = puInches;
};

class CustomPaperNames : public ::testing::TestWithParam<TPaperCase> {};

TEST_P(CustomPaperNames, AreReadWithTheirUnitOrRefused) {
  const TPaperCase& c = GetParam();
  EXPECT_EQ(IsCustomPaperSize(c.Name), c.Custom);
  // A refused name must also make the constructor throw, with the exact message the printer code
  // reports.
  if (!c.Custom) {
    try {
      TCustomPaperSize size(c.Name);
      FAIL() << "accepted";
    } catch (const EPrinter& error) {
      EXPECT_STREQ(error.what(), "Invalid custom paper format");
    }
    return;
  }
  const TCustomPaperSize size(c.Name);
  EXPECT_DOUBLE_EQ(size.width, c.Width);
  EXPECT_DOUBLE_EQ(size.height, c.Height);
  EXPECT_EQ(size.unit, c.Unit);
}

// A name without a unit, as "Custom.4x6", reads as inches, the same as "in". A lowercase prefix,
// an uppercase unit, a space before the unit, a sign, a comma, a missing height or a point with no
// digits after it are all refused.
INSTANTIATE_TEST_SUITE_P(Table, CustomPaperNames,
                         ::testing::Values(TPaperCase{"Custom.4x6", true, 4, 6, puInches},
                                           TPaperCase{"Custom.100x150mm", true, 100, 150, puMillimetres},
                                           TPaperCase{"Custom.10.5x29.7cm", true, 10.5, 29.7, puCentimetres},
                                           TPaperCase{"Custom.4x6in", true, 4, 6, puInches},
                                           TPaperCase{"custom.4x6", false}, TPaperCase{"Custom.4x6MM", false},
                                           TPaperCase{"Custom.4x6 mm", false}, TPaperCase{"Custom.-4x6", false},
                                           TPaperCase{"Custom.4,5x6", false}, TPaperCase{"Custom.4x", false},
                                           TPaperCase{"Custom.4.x6", false}, TPaperCase{"A4", false}));

TEST(CustomPaperSizes, ReadTheDecimalPointWhateverTheLocale) {
  // The text setlocale returns may be overwritten by the next call, so it is copied before the
  // locale changes.
  const char* before = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = before ? before : "C";
  // A German locale writes decimals with a comma, so a reader that followed the locale would stop
  // at "10" and give 10 instead of 10.5. Where that locale is not installed the test falls back to
  // C.UTF-8 and only checks the plain case.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) std::setlocale(LC_NUMERIC, "C.UTF-8");
  const TCustomPaperSize size("Custom.10.5x29.7cm");
  // The locale is restored before the expectation, so a failure cannot leave it changed for later
  // tests.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_DOUBLE_EQ(size.width, 10.5);
}

struct TConversionCase {
  const char* Name;
  TPaperUnit To;
  double Width, Height;
};

class Conversions : public ::testing::TestWithParam<TConversionCase> {};

// One inch is 25.4 mm, so 4x6 inches are 101.6x152.4 mm and 254x127 mm are 10x5 inches.
TEST_P(Conversions, UseTheFactorsBetweenTheUnits) {
  TCustomPaperSize size(GetParam().Name);
  size.ConvertTo(GetParam().To);
  EXPECT_NEAR(size.width, GetParam().Width, 1e-9);
  EXPECT_NEAR(size.height, GetParam().Height, 1e-9);
  EXPECT_EQ(size.unit, GetParam().To);
}

INSTANTIATE_TEST_SUITE_P(Table, Conversions,
                         ::testing::Values(TConversionCase{"Custom.4x6", puMillimetres, 101.6, 152.4},
                                           TConversionCase{"Custom.4x6", puCentimetres, 10.16, 15.24},
                                           TConversionCase{"Custom.4x6", puInches, 4, 6},
                                           TConversionCase{"Custom.254x127mm", puInches, 10, 5},
                                           TConversionCase{"Custom.100x150mm", puCentimetres, 10, 15},
                                           TConversionCase{"Custom.2.54x5.08cm", puInches, 1, 2},
                                           TConversionCase{"Custom.10.5x29.7cm", puMillimetres, 105, 297}));

// Millimetres become whole tenths with halves rounded to even: 10.25 mm is 102.5 tenths and gives
// 102, 10.35 mm gives 104, and 0.05 mm gives 0.
TEST(CustomPaperSizes, BecomeTenthsOfAMillimetreWithHalvesToEven) {
  TCustomPaperSize size("Custom.4x6");
  size.ConvertTo(puMillimetres);
  EXPECT_EQ(ToTenthsOfMillimetre(size.width), 1016);
  EXPECT_EQ(ToTenthsOfMillimetre(size.height), 1524);
  EXPECT_EQ(ToTenthsOfMillimetre(10.25), 102);
  EXPECT_EQ(ToTenthsOfMillimetre(10.35), 104);
  EXPECT_EQ(ToTenthsOfMillimetre(0.05), 0);
}

TEST(CustomPaperSizes, TooLargeForThePrinterAreNotPapers) {
  // The pattern has no upper bound, the printer's device mode does (hundredths of a millimetre, 32 bits).
  TCustomPaperSize size("Custom.100x15066666666mm");
  // The name is accepted and the width gives 1000 tenths, but the height is far beyond what the
  // printer holds, so only the height throws.
  size.ConvertTo(puMillimetres);
  EXPECT_EQ(ToTenthsOfMillimetre(size.width), 1000);
  // The inner catch checks the message and rethrows, so EXPECT_THROW still sees the EPrinter.
  EXPECT_THROW(
      try { ToTenthsOfMillimetre(size.height); } catch (const EPrinter& e) {
        EXPECT_STREQ(e.what(), "Invalid custom paper format");
        throw;
      },
      EPrinter);
  // The limit in hundredths is 2147483647. 21474836.4 mm is 214748364 tenths, or 2147483640
  // hundredths, and fits; 21474836.5 mm is 2147483650 hundredths and is refused.
  EXPECT_EQ(ToTenthsOfMillimetre(21474836.4), 214748364);
  EXPECT_THROW(ToTenthsOfMillimetre(21474836.5), EPrinter);
}

}  // namespace
}  // namespace kestrane
