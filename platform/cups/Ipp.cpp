#include "platform/cups/Ipp.h"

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

IppPtr DoRequest(TCupsConnection& connection, IppPtr request, const std::string& action) {
  IppPtr response(cupsDoRequest(connection.Http(), request.release(), "/"));
  if (!response || cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) RaiseLastSpoolerError(action);
  return response;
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
