/*
 * Asks the spooler, over one connection, about each job named and cancels those still waiting for
 * their document. For each job a Get-Job-Attributes request for its state and state reasons comes
 * first, and a cancel follows only when the job has not reached the stopped state and lists
 * job-incoming.
 */
#include "shell/QuitJobs.h"

#include <cups/cups.h>
#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "platform/cups/CupsConnection.h"
#include "platform/cups/Ipp.h"

namespace kestrane {

namespace {

// Both requests name the job by its localhost job URI and are sent in the name of the user
// cupsUser returns.
IppPtr NewJobRequest(ipp_op_t operation, std::uint32_t jobId) {
  IppPtr request(ippNewRequest(operation));
  const std::string uri = fmt::format("ipp://localhost/jobs/{}", jobId);
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  return request;
}

// The spooler holds a job whose documents are still to come as "job-incoming".
bool AwaitsItsDocument(TCupsConnection& connection, std::uint32_t jobId) {
  IppPtr request = NewJobRequest(IPP_OP_GET_JOB_ATTRIBUTES, jobId);
  static const char* const kWanted[] = {"job-state", "job-state-reasons"};
  ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, kWanted);
  const TIppAnswer answer = ExchangeIpp(connection, std::move(request));
  if (!answer.Ok()) return false;
  // Stopped, canceled, aborted and completed all sort at or above IPP_JSTATE_STOPPED, so none of
  // them count as waiting.
  if (IppInt(answer.Response.get(), "job-state") >= IPP_JSTATE_STOPPED) return false;
  const auto reasons = IppTexts(answer.Response.get(), "job-state-reasons");
  return std::find(reasons.begin(), reasons.end(), "job-incoming") != reasons.end();
}

}  // namespace

int CancelIncomingJobs(const std::vector<std::uint32_t>& jobIds) {
  if (jobIds.empty()) return 0;
  int cancelled = 0;
  // An exception from opening the connection or from any exchange ends the loop, and the jobs
  // cancelled before it still count.
  try {
    TCupsConnection connection;
    for (const std::uint32_t jobId : jobIds) {
      // A job that cannot be queried or is not waiting is passed over, and only a successful
      // cancel is counted.
      if (!AwaitsItsDocument(connection, jobId)) continue;
      if (ExchangeIpp(connection, NewJobRequest(IPP_OP_CANCEL_JOB, jobId)).Ok()) ++cancelled;
    }
  } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): a spooler out of reach keeps nothing to cancel
  }
  return cancelled;
}

}  // namespace kestrane
