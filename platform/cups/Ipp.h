#pragma once
// Small helpers over libcups' IPP messages: an owning pointer, printer URIs, and a request that
// either answers or raises the spooler's error.

#include <cups/cups.h>

#include <string>
#include <vector>

#include "platform/cups/CupsHandles.h"

namespace kestrane {

class TCupsConnection;

// "ipp://localhost/printers/<name>", the form cupsd accepts for its own queues.
std::string PrinterUri(const std::string& name);
// A request of the operation addressed to the printer (or the server when the name is empty), with
// the requesting user set. The caller owns it (usually to hand it on to DoRequest); raises nothing.
IppPtr NewPrinterRequest(ipp_op_t operation, const std::string& printer);
// What the spooler answered: its message, when one could be read, with the status the caller reads
// in place of cupsLastError.
struct TIppAnswer {
  IppPtr Response;
  ipp_status_t Status = IPP_STATUS_ERROR_INTERNAL;
  std::string Message;

  bool Ok() const { return Response && Status <= IPP_STATUS_OK_EVENTS_COMPLETE; }
};

// cupsDoRequest, with the answer read whole before it is parsed. libcups parses an answer straight
// off the socket, two system calls for every field once its 32 KB buffer is spent, and the spooler
// sends a long answer after its header: an answer of a few hundred events took a watcher a whole
// second. Where libcups must authenticate or upgrade the connection first, it sends the request itself.
TIppAnswer ExchangeIpp(TCupsConnection& connection, IppPtr request, const char* resource = "/");

// Sends the request on "/" and returns the answer, which the caller owns; the request is consumed
// either way. A transport failure or an error status raises ESpooler prefixed with `action`.
IppPtr DoRequest(TCupsConnection& connection, IppPtr request, const std::string& action);

std::string IppText(ipp_t* message, const char* name, ipp_tag_t tag = IPP_TAG_ZERO);
int IppInt(ipp_t* message, const char* name, int fallback = 0);
std::vector<std::string> IppTexts(ipp_t* message, const char* name);

}  // namespace kestrane
