/*
 * Checks that status bits map to names listed alphabetically whatever their values. It also checks
 * that printer icons are chosen by size code and printer kind, shared by printers of one kind and
 * found by name. Icon sizes are read from the PNG header inside the base64 text the icons come as.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/cups/PrinterStatusBits.h"
#include "printing/queries/PrinterIcons.h"
#include "printing/queries/PrinterStatusNames.h"

namespace kestrane {
namespace {

namespace ps = printer_status;

using Names = std::vector<std::string>;

TEST(PrinterStatusNames, AreAlphabeticalWhateverTheBitValues) {
  struct {
    std::uint32_t Status;
    Names Expected;
  } const cases[] = {
      {0, {}},
      {ps::PAUSED, {"PAUSED"}},
      {ps::WARMING_UP | ps::BUSY | ps::ERROR, {"BUSY", "ERROR", "WARMING_UP"}},
      {ps::NOT_AVAILABLE | ps::NO_TONER | ps::OUT_OF_MEMORY | ps::OUTPUT_BIN_FULL,
       {"NO_TONER", "NOT_AVAILABLE", "OUT_OF_MEMORY", "OUTPUT_BIN_FULL"}},
      {0xFE000000U, {}},  // bits without a name
  };
  for (const auto& c : cases) EXPECT_EQ(PrinterStatusNames(c.Status), c.Expected) << std::hex << c.Status;
}

TEST(PrinterStatusNames, EveryNamedBitHasItsName) {
  // 0x01FFFFFF sets the low 25 bits, so 25 names means every one of them is named.
  const Names all = PrinterStatusNames(0x01FFFFFFU);
  ASSERT_EQ(all.size(), 25U);
  EXPECT_EQ(all.front(), "BUSY");
  EXPECT_EQ(all.back(), "WARMING_UP");
  for (std::uint32_t bit = 1; bit <= ps::POWER_SAVE; bit <<= 1) EXPECT_EQ(PrinterStatusNames(bit).size(), 1U) << bit;
}

TSpoolerPrinter Queue(std::string name, bool remote = false, bool fax = false) {
  TSpoolerPrinter printer;
  printer.Name = std::move(name);
  printer.DeviceUri = "socket://127.0.0.1:9100";
  printer.Remote = remote;
  printer.Fax = fax;
  return printer;
}

// Width and height of a base64 PNG, from its header.
std::pair<int, int> PngSize(const std::string& text) {
  // Decoded base64 is never longer than its text, so this buffer is large enough.
  std::vector<unsigned char> bytes(text.size());
  const int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  // The PNG signature has P, N and G at bytes 1 to 3; fewer than 24 decoded bytes cannot hold the
  // IHDR width and height.
  if (n < 24 || bytes[1] != 'P' || bytes[2] != 'N' || bytes[3] != 'G') return {0, 0};
  auto word = [&](int at) { return (bytes[at] << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3]; };
  // Width and height are big-endian 32-bit values at offsets 16 and 20 of the file.
  return {word(16), word(20)};
}

TEST(PrinterIcons, SizeCodesPickTheIconSize) {
  struct {
    int Code;
    int Pixels;
  } const cases[] = {{1, 16}, {2, 32}, {3, 48}, {4, 256}, {0, 32}, {7, 32}, {-1, 32}};
  for (const auto& c : cases) {
    const TPrinterIcons icons(c.Code, {Queue("office")});
    EXPECT_EQ(PngSize(icons.GetPrinterIcon("office")), std::make_pair(c.Pixels, c.Pixels)) << c.Code;
  }
}

TEST(PrinterIcons, PrintersOfOneKindShareOneText) {
  std::vector<TSpoolerPrinter> queues;
  for (int i = 0; i < 10; ++i) queues.push_back(Queue("p" + std::to_string(i)));
  const TPrinterIcons icons(2, queues);
  // Ten local printers of one kind produce a single icon text.
  EXPECT_EQ(icons.IconCount(), 1U);
  const std::string first = icons.GetPrinterIcon("p0");
  ASSERT_FALSE(first.empty());
  for (int i = 1; i < 10; ++i) EXPECT_EQ(icons.GetPrinterIcon("p" + std::to_string(i)), first);
}

TEST(PrinterIcons, PrinterNetworkPrinterAndFaxLookDifferent) {
  const TPrinterIcons icons(2, {Queue("local"), Queue("remote", true), Queue("fax", false, true)});
  EXPECT_EQ(icons.IconCount(), 3U);
  EXPECT_NE(icons.GetPrinterIcon("local"), icons.GetPrinterIcon("remote"));
  EXPECT_NE(icons.GetPrinterIcon("remote"), icons.GetPrinterIcon("fax"));
}

TEST(PrinterIcons, LookupByNameCaseAndSharedForm) {
  const TPrinterIcons icons(1, {Queue("Office")});
  const std::string icon = icons.GetPrinterIcon("Office");
  ASSERT_FALSE(icon.empty());
  struct {
    const char* Name;
    bool Found;
  } const cases[] = {{"office", true},   {"\\\\server\\Office", true}, {"\\\\server", false},
                     {"\\\\\\Office", false}, {"Offic", false},           {"", false}};
  for (const auto& c : cases) EXPECT_EQ(icons.GetPrinterIcon(c.Name), c.Found ? icon : "") << c.Name;
}

TEST(PrinterIcons, NoPrintersNoIcons) {
  const TPrinterIcons icons(2, {});
  EXPECT_EQ(icons.IconCount(), 0U);
  EXPECT_EQ(icons.GetPrinterIcon("office"), "");
}

}  // namespace
}  // namespace kestrane
