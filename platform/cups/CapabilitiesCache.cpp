#include "platform/cups/CapabilitiesCache.h"

#include <cerrno>
#include <optional>
#include <vector>

#include "platform/cups/CupsConnection.h"
#include "platform/cups/Ipp.h"
#include "platform/cups/OptionFiles.h"
#include "platform/system/SmallFile.h"

namespace kestrane {

namespace {

// When the spooler last changed the queue's configuration, and its clock at the time of asking; both
// in whole seconds.
struct TConfigStamp {
  std::time_t Changed = 0;
  std::time_t Now = 0;
};

// Nothing when the spooler does not say (an older spooler, a queue it makes only on demand): the
// queue is then read afresh every time.
std::optional<TConfigStamp> ReadConfigStamp(TCupsConnection& connection, const std::string& printer) {
  IppPtr request = NewPrinterRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, printer);
  static const char* const names[] = {"printer-config-change-time", "printer-current-time"};
  ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, names);
  const TIppAnswer answer = ExchangeIpp(connection, std::move(request));
  if (!answer.Ok()) return std::nullopt;
  ipp_attribute_t* changed = ippFindAttribute(answer.Response.get(), "printer-config-change-time", IPP_TAG_INTEGER);
  ipp_attribute_t* now = ippFindAttribute(answer.Response.get(), "printer-current-time", IPP_TAG_DATE);
  if (!changed || !now) return std::nullopt;
  return TConfigStamp{ippGetInteger(changed, 0), ippDateToTime(ippGetDate(now, 0))};
}

// What the option files hold now, each marked as there or not; nothing when one cannot be read
// whole, and the options are then asked for every time.
std::optional<std::string> ReadOptionFiles() {
  constexpr std::size_t kMaxOptionFile = 1 << 20;
  std::string all;
  std::vector<std::filesystem::path> files{MachineOptionFile()};
  if (const auto user = UserOptionFile()) files.push_back(*user);
  for (const std::filesystem::path& file : files) {
    std::string content;
    if (!ReadSmallFile(file, kMaxOptionFile + 1, content)) {
      if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
      all += "-\n";
      continue;
    }
    if (content.size() > kMaxOptionFile) return std::nullopt;
    all += std::to_string(content.size()) + "\n" + content;
  }
  return all;
}

}  // namespace

TPrinterCapabilities TPrinterCapabilitiesCache::Read(TCupsConnection& connection, const std::string& printer,
                                                     bool hasDriver) {
  const std::optional<TConfigStamp> stamp = ReadConfigStamp(connection, printer);
  // Without a stamp nothing is kept, and the files need not be read.
  const std::optional<std::string> optionFiles = stamp ? ReadOptionFiles() : std::nullopt;
  const auto now = std::chrono::steady_clock::now();
  std::optional<TPrinterCapabilities> capabilities;
  auto readAt = now;
  if (stamp) {
    TMutexLock lock(mutex_);
    const auto entry = entries_.find(printer);
    if (entry != entries_.end() && entry->second.ConfigTime == stamp->Changed &&
        entry->second.HasDriver == hasDriver && now - entry->second.ReadAt < MaxAge) {
      // Unchanged files give the options they gave before: the spooler need not be asked again.
      if (optionFiles && entry->second.OptionFiles == optionFiles) return entry->second.Capabilities;
      capabilities = entry->second.Capabilities;
      readAt = entry->second.ReadAt;
    }
  }
  DestPtr dest = FindPrinterDest(connection, printer);
  if (!capabilities) capabilities = ReadDestCapabilities(connection, printer, *dest, hasDriver);
  capabilities->SavedOptions = SavedOptionsOf(*dest);
  // A second change within the second of the first carries the same time: only a description read
  // once that second has passed holds for every change with that time.
  if (stamp && stamp->Now > stamp->Changed) {
    TMutexLock lock(mutex_);
    entries_.insert_or_assign(printer, TEntry{stamp->Changed, hasDriver, readAt, *capabilities, optionFiles});
  }
  return std::move(*capabilities);
}

}  // namespace kestrane
