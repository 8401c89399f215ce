#pragma once
// The log window's text: the entries of one source of the event store, newest first, one line each.

#include <QLocale>

#include <filesystem>
#include <string>
#include <vector>

#include "core/EventLog.h"

namespace kestrane {

// "Number: %d  Date: %s ID: %d  Type: %s Category: %d User: %s Domain: %s Computer: %s Data: %s" + CR LF.
// The date is the entry's instant in local time, in the locale's short date and long time format
// (without a time-zone name). The store keeps no event id, category or user account: they show as 0,
// 0 and "N/A"; the computer is this one, whose user's store it is. The message is the one insertion
// string, followed by ";".
std::string FormatEventLine(const TEventEntry& entry, const std::string& computer, const QLocale& locale);

// The lines of the entries whose source is exactly `source`, newest first. A store that is missing or
// cannot be read gives no lines; an entry still being written is not listed.
std::vector<std::string> ReadEventLog(const std::filesystem::path& store, const std::string& source,
                                      const QLocale& locale = QLocale());

}  // namespace kestrane
