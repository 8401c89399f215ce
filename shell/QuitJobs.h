#pragma once
// When the agent quits, the spooler jobs it created but never gave their whole document would wait in
// the queue, empty, until the spooler's own time-out drops them: they are cancelled instead. A job the
// spooler already has whole is left to print.

#include <cstdint>
#include <vector>

namespace kestrane {

// Of the jobs named, cancels those still waiting for their document; returns how many. A job the
// spooler no longer knows, or cannot be asked about, is passed over.
int CancelIncomingJobs(const std::vector<std::uint32_t>& jobIds);

}  // namespace kestrane
