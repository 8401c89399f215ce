#pragma once
// Small helpers over libcups' IPP messages: an owning pointer, printer URIs, and a request that
// either answers or raises the spooler's error.

#include <cups/cups.h>

#include <chrono>
#include <cstddef>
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

// How much of one answer is read, and for how long, before the exchange fails as the spooler's error. The
// spooler named by CUPS_SERVER or client.conf may be a server of the network that answers anything.
struct TAnswerBounds {
  // What the answer may cost in memory: its bytes, and a share for every value libcups keeps of them.
  std::size_t Size = 32u << 20;
  // From the request's first byte to the answer's last, however slowly either goes.
  std::chrono::milliseconds Time{30000};
};

// cupsDoRequest within `bounds`: the answer is parsed as it is read, in one pass, from large reads (libcups
// reads an answer off the socket a field at a time, two system calls for each, which made a watcher's poll
// of a few hundred events take a second). An answer past a bound fails with the spooler's error
// IPP_STATUS_ERROR_INTERNAL and its text, and the connection is dropped (libcups opens it again); so is an
// answer in a content coding, which the exchange never asks for. A refusal that asks for a password or for
// encryption is answered as libcups would, and the request sent again.
TIppAnswer ExchangeIpp(TCupsConnection& connection, IppPtr request, const char* resource = "/",
                       const TAnswerBounds& bounds = {});

// The texts of an answer past its bounds.
inline constexpr const char* kErrAnswerTooLarge = "The answer of the print spooler is too large";
inline constexpr const char* kErrAnswerTooSlow = "The print spooler did not answer in time";

// Sends the request on "/" and returns the answer, which the caller owns; the request is consumed
// either way. A transport failure or an error status raises ESpooler prefixed with `action`.
IppPtr DoRequest(TCupsConnection& connection, IppPtr request, const std::string& action);

std::string IppText(ipp_t* message, const char* name, ipp_tag_t tag = IPP_TAG_ZERO);
int IppInt(ipp_t* message, const char* name, int fallback = 0);
std::vector<std::string> IppTexts(ipp_t* message, const char* name);

}  // namespace kestrane
