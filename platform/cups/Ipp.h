#pragma once
// Small helpers over libcups' IPP messages: an owning pointer, printer URIs, and a request that
// either answers or raises the spooler's error.

#include <cups/cups.h>

#include <memory>
#include <string>
#include <vector>

namespace kestrane {

class TCupsConnection;

struct TIppDelete {
  void operator()(ipp_t* message) const { ippDelete(message); }
};
using IppPtr = std::unique_ptr<ipp_t, TIppDelete>;

// "ipp://localhost/printers/<name>", the form cupsd accepts for its own queues.
std::string PrinterUri(const std::string& name);
// A request of the operation addressed to the printer (or the server when the name is empty), with
// the requesting user set.
IppPtr NewPrinterRequest(ipp_op_t operation, const std::string& printer);
// Sends the request on "/" and returns the answer; a transport failure or an error status raises
// ESpooler prefixed with `action`.
IppPtr DoRequest(TCupsConnection& connection, IppPtr request, const std::string& action);

std::string IppText(ipp_t* message, const char* name, ipp_tag_t tag = IPP_TAG_ZERO);
int IppInt(ipp_t* message, const char* name, int fallback = 0);
std::vector<std::string> IppTexts(ipp_t* message, const char* name);

}  // namespace kestrane
