#include "platform/cups/Ipp.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/cups/CupsConnection.h"
#include "platform/cups/SpoolerError.h"

namespace kestrane {

std::string PrinterUri(const std::string& name) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                   name.c_str());
  return uri;
}

IppPtr NewPrinterRequest(ipp_op_t operation, const std::string& printer) {
  IppPtr request(ippNewRequest(operation));
  const std::string uri = printer.empty() ? std::string("ipp://localhost/") : PrinterUri(printer);
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  return request;
}

namespace {

struct TBodyReader {
  const std::string& Body;
  std::size_t At = 0;
};

ssize_t ReadBody(void* context, ipp_uchar_t* buffer, std::size_t length) {
  auto& reader = *static_cast<TBodyReader*>(context);
  const std::size_t count = std::min(length, reader.Body.size() - reader.At);
  std::memcpy(buffer, reader.Body.data() + reader.At, count);
  reader.At += count;
  return static_cast<ssize_t>(count);
}

// The IPP status libcups gives an HTTP refusal; any other is "service unavailable".
constexpr std::pair<http_status_t, ipp_status_t> kRefusals[] = {
    {HTTP_STATUS_NOT_FOUND, IPP_STATUS_ERROR_NOT_FOUND},
    {HTTP_STATUS_UNAUTHORIZED, IPP_STATUS_ERROR_NOT_AUTHENTICATED},
    {HTTP_STATUS_CUPS_AUTHORIZATION_CANCELED, IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED},
    {HTTP_STATUS_FORBIDDEN, IPP_STATUS_ERROR_FORBIDDEN},
    {HTTP_STATUS_BAD_REQUEST, IPP_STATUS_ERROR_BAD_REQUEST},
    {HTTP_STATUS_REQUEST_TOO_LARGE, IPP_STATUS_ERROR_REQUEST_VALUE},
    {HTTP_STATUS_NOT_IMPLEMENTED, IPP_STATUS_ERROR_OPERATION_NOT_SUPPORTED},
    {HTTP_STATUS_NOT_SUPPORTED, IPP_STATUS_ERROR_VERSION_NOT_SUPPORTED},
    {HTTP_STATUS_UPGRADE_REQUIRED, IPP_STATUS_ERROR_CUPS_UPGRADE_REQUIRED},
    {HTTP_STATUS_CUPS_PKI_ERROR, IPP_STATUS_ERROR_CUPS_PKI},
};

TIppAnswer Refusal(http_t* http, http_status_t status) {
  if (status == HTTP_STATUS_ERROR) return {nullptr, IPP_STATUS_ERROR_INTERNAL, std::strerror(httpError(http))};
  ipp_status_t ipp = IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
  for (const auto& [from, to] : kRefusals)
    if (from == status) ipp = to;
  return {nullptr, ipp, httpStatus(status)};
}

// The whole answer, parsed from memory; nothing when it cannot be read.
IppPtr ReadAnswer(http_t* http) {
  std::string body;
  char chunk[16 * 1024];
  ssize_t got = 0;
  while ((got = httpRead2(http, chunk, sizeof chunk)) > 0) body.append(chunk, static_cast<std::size_t>(got));
  if (got < 0) return nullptr;
  IppPtr response(ippNew());
  TBodyReader reader{body};
  for (ipp_state_t state; (state = ippReadIO(&reader, ReadBody, 1, nullptr, response.get())) != IPP_STATE_DATA;)
    if (state == IPP_STATE_ERROR) return nullptr;
  return response;
}

}  // namespace

TIppAnswer ExchangeIpp(TCupsConnection& connection, IppPtr request, const char* resource) {
  http_t* http = connection.Http();
  http_status_t status = cupsSendRequest(http, request.get(), resource, ippLength(request.get()));
  if (status != HTTP_STATUS_CONTINUE && status != HTTP_STATUS_OK) return Refusal(http, status);
  do status = httpUpdate(http);
  while (status == HTTP_STATUS_CONTINUE);
  if (status == HTTP_STATUS_UNAUTHORIZED || status == HTTP_STATUS_UPGRADE_REQUIRED) {
    // The spooler did not act on the request; libcups knows how to authenticate or encrypt and ask again.
    httpFlush(http);
    IppPtr response(cupsDoRequest(http, request.release(), resource));
    const char* text = cupsLastErrorString();
    return {std::move(response), cupsLastError(), text ? text : ""};
  }
  if (status != HTTP_STATUS_OK) {
    if (status != HTTP_STATUS_ERROR) httpFlush(http);
    return Refusal(http, status);
  }
  IppPtr response = ReadAnswer(http);
  if (!response) return {nullptr, IPP_STATUS_ERROR_INTERNAL, "The answer of the print spooler could not be read"};
  const ipp_status_t code = ippGetStatusCode(response.get());
  ipp_attribute_t* message = ippFindAttribute(response.get(), "status-message", IPP_TAG_TEXT);
  const char* text = message ? ippGetString(message, 0, nullptr) : nullptr;
  return {std::move(response), code, text ? text : ippErrorString(code)};
}

IppPtr DoRequest(TCupsConnection& connection, IppPtr request, const std::string& action) {
  TIppAnswer answer = ExchangeIpp(connection, std::move(request));
  if (!answer.Ok()) RaiseSpoolerError(action, answer.Status, answer.Message);
  return std::move(answer.Response);
}

std::string IppText(ipp_t* message, const char* name, ipp_tag_t tag) {
  ipp_attribute_t* attribute = ippFindAttribute(message, name, tag);
  const char* text = attribute ? ippGetString(attribute, 0, nullptr) : nullptr;
  return text ? text : "";
}

int IppInt(ipp_t* message, const char* name, int fallback) {
  ipp_attribute_t* attribute = ippFindAttribute(message, name, IPP_TAG_ZERO);
  if (!attribute) return fallback;
  const ipp_tag_t tag = ippGetValueTag(attribute);
  if (tag == IPP_TAG_INTEGER || tag == IPP_TAG_ENUM) return ippGetInteger(attribute, 0);
  if (tag == IPP_TAG_BOOLEAN) return ippGetBoolean(attribute, 0);
  return fallback;
}

std::vector<std::string> IppTexts(ipp_t* message, const char* name) {
  std::vector<std::string> texts;
  ipp_attribute_t* attribute = ippFindAttribute(message, name, IPP_TAG_ZERO);
  for (int i = 0, n = attribute ? ippGetCount(attribute) : 0; i < n; ++i) {
    const char* text = ippGetString(attribute, i, nullptr);
    if (text) texts.emplace_back(text);
  }
  return texts;
}

}  // namespace kestrane
