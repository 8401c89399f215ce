/*
 * Turns job-status words and change-flag words into comma-joined names, and decides how many
 * status workers to run. Both name functions share one template that walks a table of bit-name
 * pairs, so names come out in table order, not bit order. The worker count comes from the request,
 * else from the process's affinity mask, else from the machine's processor count.
 */
#include "printing/queries/PrintJobStatusNames.h"

#include <sched.h>

#include <bit>
#include <thread>
#include <utility>

namespace kestrane {

namespace {

using TBitName = std::pair<std::uint32_t, const char*>;

template <std::size_t N>
std::string NamesOf(std::uint32_t value, const TBitName (&table)[N]) {
  // Each table bit present in value adds its name, with a comma before all but the first. For
  // example, 0x12 with the job table gives "ERROR,PRINTING". Bits that no entry covers add
  // nothing.
  std::string names;
  for (const auto& [bit, name] : table) {
    if ((value & bit) == 0) continue;
    if (!names.empty()) names += ',';
    names += name;
  }
  return names;
}

// Listed in rising bit order, from 0x1 to 0x2000.
constexpr TBitName JobStatusTable[] = {
    {JOB_STATUS_PAUSED, "PAUSED"},
    {JOB_STATUS_ERROR, "ERROR"},
    {JOB_STATUS_DELETING, "DELETING"},
    {JOB_STATUS_SPOOLING, "SPOOLING"},
    {JOB_STATUS_PRINTING, "PRINTING"},
    {JOB_STATUS_OFFLINE, "OFFLINE"},
    {JOB_STATUS_PAPEROUT, "PAPEROUT"},
    {JOB_STATUS_PRINTED, "PRINTED"},
    {JOB_STATUS_DELETED, "DELETED"},
    {JOB_STATUS_BLOCKED_DEVQ, "BLOCKED_DEVQ"},
    {JOB_STATUS_USER_INTERVENTION, "USER_INTERVENTION"},
    {JOB_STATUS_RESTART, "RESTART"},
    {JOB_STATUS_COMPLETE, "COMPLETE"},
    {JOB_STATUS_RETAINED, "RETAINED"},
};

// Alphabetical, as pages have always read them, not bit order.
constexpr TBitName ChangeReasonTable[] = {
    {PRINTER_CHANGE_ADD_FORM, "ADD_FORM"},
    {PRINTER_CHANGE_ADD_JOB, "ADD_JOB"},
    {PRINTER_CHANGE_ADD_PORT, "ADD_PORT"},
    {PRINTER_CHANGE_ADD_PRINT_PROCESSOR, "ADD_PRINT_PROCESSOR"},
    {PRINTER_CHANGE_ADD_PRINTER, "ADD_PRINTER"},
    {PRINTER_CHANGE_ADD_PRINTER_DRIVER, "ADD_PRINTER_DRIVER"},
    {PRINTER_CHANGE_CONFIGURE_PORT, "CONFIGURE_PORT"},
    {PRINTER_CHANGE_DELETE_FORM, "DELETE_FORM"},
    {PRINTER_CHANGE_DELETE_JOB, "DELETE_JOB"},
    {PRINTER_CHANGE_DELETE_PORT, "DELETE_PORT"},
    {PRINTER_CHANGE_DELETE_PRINT_PROCESSOR, "DELETE_PRINT_PROCESSOR"},
    {PRINTER_CHANGE_DELETE_PRINTER, "DELETE_PRINTER"},
    {PRINTER_CHANGE_DELETE_PRINTER_DRIVER, "DELETE_PRINTER_DRIVER"},
    {PRINTER_CHANGE_FAILED_CONNECTION_PRINTER, "FAILED_CONNECTION_PRINTER"},
    {PRINTER_CHANGE_SET_FORM, "SET_FORM"},
    {PRINTER_CHANGE_SET_JOB, "SET_JOB"},
    {PRINTER_CHANGE_SET_PRINTER, "SET_PRINTER"},
    {PRINTER_CHANGE_SET_PRINTER_DRIVER, "SET_PRINTER_DRIVER"},
    {PRINTER_CHANGE_WRITE_JOB, "WRITE_JOB"},
    {PRINTER_CHANGE_TIMEOUT, "TIMEOUT"},
    {PRINTER_CHANGE_SERVER, "SERVER"},
};

}  // namespace

std::string JobStatusNames(std::uint32_t value) { return NamesOf(value, JobStatusTable); }

std::string ChangeReasonNames(std::uint32_t flags) { return NamesOf(flags, ChangeReasonTable); }

unsigned ResolveWorkerCount(int requested, std::optional<std::uint64_t> affinityMask, unsigned processorCount) {
  // A positive request is used as it is; for example, 4 gives 4 whatever the processors.
  if (requested > 0) return static_cast<unsigned>(requested);
  unsigned count = processorCount;
  // A known mask replaces the processor count and only its low 32 bits are counted; for example,
  // mask 0x0F gives 4.
  if (affinityMask) count = static_cast<unsigned>(std::popcount(*affinityMask & 0xFFFFFFFFu));
  // A mask with none of those bits set, or a processor count of 0, gives 1.
  return count == 0 ? 1 : count;
}

unsigned WatcherWorkerCount(int requested) {
  std::optional<std::uint64_t> mask;
  cpu_set_t set;
  CPU_ZERO(&set);
  // When the call fails, mask stays empty and the machine's processor count is used instead.
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    std::uint64_t bits = 0;
    // Only CPUs 0 to 31 are copied, the same 32 bits that ResolveWorkerCount counts.
    for (int cpu = 0; cpu < 32; ++cpu)
      if (CPU_ISSET(cpu, &set)) bits |= std::uint64_t{1} << cpu;
    mask = bits;
  }
  return ResolveWorkerCount(requested, mask, std::thread::hardware_concurrency());
}

}  // namespace kestrane
