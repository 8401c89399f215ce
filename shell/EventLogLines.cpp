/*
 * Turns event store entries into the log window's lines. ReadEventLog reads the whole store, walks
 * it from the last entry back, and formats each entry of the wanted source with FormatEventLine.
 * The date converts the stored UTC time to local time and prints it with the locale's short date
 * and a long time format stripped of time-zone letters.
 */
#include "shell/EventLogLines.h"

#include <QDateTime>

#include <fmt/printf.h>

#include "core/HostInfo.h"

namespace kestrane {

namespace {

std::string_view TypeName(TEventType type) {
  switch (type) {
    case TEventType::Debug: return "Debug";
    case TEventType::Information: return "Information";
    case TEventType::Warning: return "Warning";
    case TEventType::Error: return "Error";
  }
  // Reached only by a value outside the four enumerators, which a cast can produce.
  return "Information";
}

// The locale's long time format without its time-zone letters: the date is shown as local time anyway.
QString LongTimeFormat(const QLocale& locale) {
  const QString format = locale.timeFormat(QLocale::LongFormat);
  QString kept;
  bool quoted = false;
  // Quotes toggle literal text, so a 't' inside quotes is kept; outside them every 't' is dropped,
  // and "HH:mm:ss t" becomes "HH:mm:ss" once trimmed.
  for (const QChar c : format) {
    if (c == u'\'') quoted = !quoted;
    if (!quoted && c == u't') continue;
    kept += c;
  }
  return kept.trimmed();
}

std::string LocalDateText(const std::string& utc, const QLocale& locale) {
  const QDateTime instant = QDateTime::fromString(QString::fromStdString(utc), Qt::ISODateWithMs);
  // A time that does not parse gives an empty date rather than an error.
  if (!instant.isValid()) return {};
  const QDateTime local = instant.toLocalTime();
  return (locale.toString(local.date(), QLocale::ShortFormat) + u' ' + locale.toString(local.time(), LongTimeFormat(locale)))
      .toStdString();
}

}  // namespace

std::string FormatEventLine(const TEventEntry& entry, const std::string& computer, const QLocale& locale) {
  return fmt::sprintf("Number: %d  Date: %s ID: %d  Type: %s Category: %d User: %s Domain: %s Computer: %s Data: %s\r\n",
                      entry.number, LocalDateText(entry.time, locale), 0, TypeName(entry.type), 0, "N/A", "N/A",
                      computer, entry.message + ";");
}

std::vector<std::string> ReadEventLog(const std::filesystem::path& store, const std::string& source,
                                      const QLocale& locale) {
  std::vector<std::string> lines;
  std::vector<TEventEntry> entries;
  try {
    entries = TEventLog::ReadEntries(store);
  } catch (const std::exception&) {
    return lines;  // a store that cannot be read shows an empty window, as a missing one does
  }
  // The host name is looked up once for all lines.
  const std::string computer = GetHostComputerName();
  // Walking backwards gives newest first.
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    if (entry->source == source) lines.push_back(FormatEventLine(*entry, computer, locale));
  }
  return lines;
}

}  // namespace kestrane
