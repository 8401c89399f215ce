// The data of an "ipp_message" request: the device URI checked against the allow list, and the message
// bytes. Nothing is posted; what would be posted is checked instead: an accepted request must go to the
// very host and port the allow list allowed, read back from the URL the request would be sent with.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include <curl/curl.h>

#include "core/Exceptions.h"
#include "core/Json.h"
#include "core/TextUtils.h"
#include "fuzz/FuzzInput.h"
#include "server/oneshot/IppExchange.h"

namespace {

std::string UrlPart(CURLU* handle, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(handle, part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK || text == nullptr) return {};
  std::string value(text);
  curl_free(text);
  return value;
}

// What a fresh reading of the URL about to be sent names as its host and port.
std::string Destination(CURLU* sent) {
  const std::string whole = UrlPart(sent, CURLUPART_URL);
  CURLU* again = curl_url();
  if (again == nullptr) std::abort();
  std::string site;
  if (curl_url_set(again, CURLUPART_URL, whole.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK)
    site = kestrane::LowerAscii(UrlPart(again, CURLUPART_HOST)) + ":" + UrlPart(again, CURLUPART_PORT);
  curl_url_cleanup(again);
  return site;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrane;
  static fuzz::TScratchFolder folder;
  // The allow list as the check reads it, and each entry as host:port once the default port is added.
  static const std::set<std::string> allowed = [] {
    std::ofstream(folder.Path() / "allow_list") << "printer.example:631\r\n127.0.0.1:8631\r\n[::1]:631\r\n";
    std::ofstream(folder.Path() / "block_list") << "evil.example\r\n";
    return std::set<std::string>{"printer.example:631", "127.0.0.1:8631", "[::1]:631"};
  }();
  Json request;
  try {
    request = ParseJson(fuzz::Text(data, size));
  } catch (const std::exception&) {
    return 0;
  }
  if (!request.is_object()) return 0;
  try {
    const TIppRequest accepted = ReadIppRequest(request, folder.Path());
    const std::string destination = Destination(accepted.url.Handle());
    if (allowed.count(destination) == 0 || accepted.url.HasUserInfo()) {
      std::fprintf(stderr, "an IPP request would go to %s, which the allow list does not hold\n", destination.c_str());
      std::abort();
    }
  } catch (const Exception&) {
  }
  return 0;
}
