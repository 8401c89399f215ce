/*
 * Tests the requests that reach CUPS, run against a TCupsTestServer holding PDF queues. One test
 * builds a Get-Printer-Attributes message with libcups, sends its bytes through the ipp_message
 * request as a JSON array of numbers, and decodes the returned bytes with the same library. The
 * other test checks that paper and job requests reach the spooler and that an unknown queue is
 * reported by name.
 */
#include <gtest/gtest.h>

#include <cups/cups.h>
#include <cups/ipp.h>

#include <cstring>
#include <fstream>

#include "fixtures/CupsTestServer.h"
#include "server/oneshot/MiscPage.h"

namespace kestrane {
namespace {

using test::TMiscPage;

// A byte sink and source for the libcups IO callbacks: WriteTo appends bytes, and ReadFrom hands
// them out from read onward.
struct TBuffer {
  std::vector<std::uint8_t> bytes;
  std::size_t read = 0;
};

ssize_t WriteTo(void* context, ipp_uchar_t* data, size_t size) {
  auto& buffer = *static_cast<TBuffer*>(context);
  buffer.bytes.insert(buffer.bytes.end(), data, data + size);
  return static_cast<ssize_t>(size);
}

ssize_t ReadFrom(void* context, ipp_uchar_t* data, size_t size) {
  auto& buffer = *static_cast<TBuffer*>(context);
  // Returns at most the bytes that are left, so once all are read it returns 0.
  const std::size_t n = std::min(size, buffer.bytes.size() - buffer.read);
  std::memcpy(data, buffer.bytes.data() + buffer.read, n);
  buffer.read += n;
  return static_cast<ssize_t>(n);
}

// A Get-Printer-Attributes request for the queue, as a page builds it.
std::vector<std::uint8_t> GetPrinterAttributes(const std::string& printerUri) {
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
  TBuffer buffer;
  // ippWriteIO returns IPP_STATE_DATA once the whole message has been written.
  const ipp_state_t state = ippWriteIO(&buffer, WriteTo, 1, nullptr, request);
  ippDelete(request);
  EXPECT_EQ(state, IPP_STATE_DATA);
  return buffer.bytes;
}

struct MiscCupsTest : ::testing::Test {
  test::TCupsTestServer server;
  TMiscPage page;
};

TEST_F(MiscCupsTest, AnIppMessageReachesTheAllowedPrinterAndItsAnswerParses) {
  server.AddPdfQueue("office");
  const std::string site = "127.0.0.1:" + std::to_string(server.Port());
  // The test server's address is put in the allow list so that the page may reach it.
  std::ofstream(TMiscPage::SiteFolder() / "allow_list", std::ios::binary) << site << "\r\n";
  const std::string uri = "ipp://" + site + "/printers/office";
  Json bytes = Json::array();
  for (const std::uint8_t byte : GetPrinterAttributes(uri)) bytes.push_back(byte);

  const Json result = page.Data("ipp_message", Json{{"device_uri", uri}, {"ipp_message", Json{{"data", bytes}}}})["result"];
  // responseCode is the HTTP status of the exchange.
  EXPECT_EQ(result["responseCode"], 200);
  TBuffer answer;
  for (const Json& byte : result["responseData"]) answer.bytes.push_back(byte.get<std::uint8_t>());
  ipp_t* response = ippNew();
  // The returned bytes must parse as a complete IPP response.
  EXPECT_EQ(ippReadIO(&answer, ReadFrom, 1, nullptr, response), IPP_STATE_DATA);
  EXPECT_EQ(ippGetStatusCode(response), IPP_STATUS_OK);
  ipp_attribute_t* name = ippFindAttribute(response, "printer-name", IPP_TAG_NAME);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(ippGetString(name, 0, nullptr), "office");
  ippDelete(response);
}

TEST_F(MiscCupsTest, PrinterRequestsReachTheSpooler) {
  server.AddPdfQueue("office");
  EXPECT_FALSE(page.Data("get_papers", Json{{"printer_name", "office"}})["result"]["papers"].empty());
  EXPECT_EQ(page.Data("printer_delete_jobs", Json{{"printer_name", "office"}}), Json::object());
  // An unknown queue is an error that quotes the queue name.
  EXPECT_EQ(page.Error("printer_delete_jobs", Json{{"printer_name", "NoSuchQueue"}}), "Printer \"NoSuchQueue\" doesn't exist.");
}

}  // namespace
}  // namespace kestrane
