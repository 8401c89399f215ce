/*
 * Asks the CUPS spooler for one job's attributes with a Get-Job-Attributes request and converts
 * the answer into TJobFacts. Counts the spooler may omit become empty optionals. A not-found
 * status means the job is unknown; any other failure raises a spooler error.
 */
#include "printing/watchers/CupsJobFacts.h"

#include <cups/cups.h>

#include <string>

#include "platform/cups/CupsConnection.h"
#include "platform/cups/Ipp.h"
#include "platform/cups/SpoolerError.h"

namespace kestrane {

namespace {

// The count passed to ippAddStrings is taken from this array's size, so a name added here needs no
// other change.
const char* const RequestedAttributes[] = {
    "job-state",      "job-state-reasons",          "job-priority", "time-at-creation", "time-at-processing",
    "time-at-completed", "job-impressions", "job-impressions-completed", "job-k-octets", "job-printer-uri",
    "job-uuid", "job-originating-user-name",
};

// Empty when the attribute is missing or not an integer, so an omitted count is told apart from a
// zero.
std::optional<int> OptionalInt(ipp_t* message, const char* name) {
  ipp_attribute_t* attribute = ippFindAttribute(message, name, IPP_TAG_INTEGER);
  if (!attribute) return std::nullopt;
  return ippGetInteger(attribute, 0);
}

}  // namespace

std::optional<TJobFacts> ReadJobFacts(TCupsConnection& connection, std::uint32_t jobId) {
  // A spooler that restarted closed the connection: asking on it would only fail the first question.
  if (connection.PeerClosed()) connection.Reconnect();
  IppPtr request = NewPrinterRequest(IPP_OP_GET_JOB_ATTRIBUTES, "");
  ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", static_cast<int>(jobId));
  ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(RequestedAttributes)), nullptr, RequestedAttributes);
  const TIppAnswer answer = ExchangeIpp(connection, std::move(request));
  if (answer.Status == IPP_STATUS_ERROR_NOT_FOUND) return std::nullopt;
  if (!answer.Ok()) {
    // No response at all means the exchange itself failed, so the connection is reopened before
    // raising; an error status with a response keeps the connection.
    if (!answer.Response) connection.Reconnect();
    RaiseSpoolerError("Unable to read the job", answer.Status, answer.Message);
  }
  ipp_t* r = answer.Response.get();
  TJobFacts facts;
  facts.State = IppInt(r, "job-state");
  facts.Reasons = IppTexts(r, "job-state-reasons");
  facts.Priority = IppInt(r, "job-priority");
  facts.CreatedAt = IppInt(r, "time-at-creation");
  facts.ProcessingAt = IppInt(r, "time-at-processing");
  facts.CompletedAt = IppInt(r, "time-at-completed");
  facts.Impressions = OptionalInt(r, "job-impressions");
  facts.ImpressionsCompleted = OptionalInt(r, "job-impressions-completed");
  facts.KOctets = OptionalInt(r, "job-k-octets");
  const std::string uri = IppText(r, "job-printer-uri");
  // The queue is the URI's last path segment: ".../printers/office" gives "office"; a URI without
  // '/' is kept whole, because npos plus one wraps to zero.
  facts.Printer = uri.substr(uri.rfind('/') + 1);
  facts.Identity = IppText(r, "job-uuid");
  // Joined with newlines, e.g. "office\n42\nuser", so that parts with different boundaries cannot
  // run together into the same identity.
  if (facts.Identity.empty())
    facts.Identity = facts.Printer + '\n' + std::to_string(facts.CreatedAt) + '\n' + IppText(r, "job-originating-user-name");
  return facts;
}

}  // namespace kestrane
