#pragma once
// One job's attributes read from the spooler for the print-jobs watcher.

#include <cstdint>
#include <optional>

#include "printing/watchers/JobStatusBuilder.h"

namespace kestrane {

class TCupsConnection;

// Nothing when the spooler does not know the job; ESpooler for any other refusal.
std::optional<TJobFacts> ReadJobFacts(TCupsConnection& connection, std::uint32_t jobId);

}  // namespace kestrane
