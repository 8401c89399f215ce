/*
 * Defines the job status record and the printer description record; the printer record is
 * generated from one X-macro table. KESTRANE_PRINTER_PROPERTIES is expanded three times: into
 * kPrinterProperties, a constexpr array of name, type and query name; into the members of
 * TExtendedInfoPrinter, each typed through TPrinterPropertyStorage; and into VisitProperties,
 * which calls a visitor with each table row and its matching member. All three expansions come
 * from the same list, so entry i of kPrinterProperties always describes the i-th member visited.
 * Scalar properties are optionals of nullable values, while list properties use their array types
 * directly.
 */
#pragma once
// The records in which the watchers and the printer queries hand job and printer facts to the request
// handlers, and their JSON form. Every property is three-valued: absent (writes no member), present
// without a value (writes null) or present with a value.

#include <array>
#include <optional>
#include <string_view>

#include "core/Json.h"
#include "core/Nullable.h"

namespace kestrane {

// One snapshot of one spooled job.
class TPrintJobStatus {
 public:
  // ToJSON writes these under lowercase hyphenated keys; for example, StateDescription becomes
  // "state-description" and ChangeReason becomes "change-reason".
  std::optional<TNullableLongWord> Id;
  std::optional<TNullableLongWord> Priority;
  std::optional<TNullableLongWord> State;
  std::optional<TNullableString> StateDescription;
  std::optional<TNullableDateTime> DateCreation;
  std::optional<TNullableDateTime> DateProcessing;
  std::optional<TNullableDateTime> DateCompleted;
  std::optional<TNullableLongWord> TotalPages;
  std::optional<TNullableLongWord> CompletedPages;
  std::optional<TNullableLongWord> TotalBytes;
  std::optional<TNullableLongWord> PrintedBytes;
  std::optional<TNullableLongWord> ChangeReason;
  std::optional<TNullableString> ChangeReasonDescription;

  // The present properties, in the order pages have always read them (not declaration order).
  Json ToJSON() const;
};

// There is one enumerator per storage kind. The table names each by its bare identifier, and the
// macros turn that into TPrinterPropertyType::<name>.
enum class TPrinterPropertyType { LongWord, Word, Boolean, String, DateTime, StringArray, UInt16Array };

// The primary template has no definition here, so only the seven specializations below can be
// used, and a property type without one fails to compile.
template <TPrinterPropertyType>
struct TPrinterPropertyStorage;
// Scalar kinds wrap their nullable in std::optional, which keeps absence and a null value
// distinct.
template <>
struct TPrinterPropertyStorage<TPrinterPropertyType::LongWord> {
  using Type = std::optional<TNullableLongWord>;
};
template <>
struct TPrinterPropertyStorage<TPrinterPropertyType::Word> {
  using Type = std::optional<TNullableWord>;
};
template <>
struct TPrinterPropertyStorage<TPrinterPropertyType::Boolean> {
  using Type = std::optional<TNullableBoolean>;
};
template <>
struct TPrinterPropertyStorage<TPrinterPropertyType::String> {
  using Type = std::optional<TNullableString>;
};
template <>
struct TPrinterPropertyStorage<TPrinterPropertyType::DateTime> {
  using Type = std::optional<TNullableDateTime>;
};
// Lists are absent when they are empty.
template <>
struct TPrinterPropertyStorage<TPrinterPropertyType::StringArray> {
  using Type = TNullableStringArray;
};
// With no optional around them, lists have no null state in the output: WritePresent writes one
// only when it has elements.
template <>
struct TPrinterPropertyStorage<TPrinterPropertyType::UInt16Array> {
  using Type = TNullableUInt16Array;
};

// Maps a table type to its member type; for example, TPrinterProperty<TPrinterPropertyType::Word>
// is std::optional<TNullableWord>.
template <TPrinterPropertyType T>
using TPrinterProperty = typename TPrinterPropertyStorage<T>::Type;

// The printer description's one table: (property and JSON key, type, query property it is read from;
// empty for the two that no query delivers). Declaration order is table order; JSON order too, except
// that Icon follows InstallDate.
#define KESTRANE_PRINTER_PROPERTIES(X)                                       \
  X(Attributes, LongWord, "Attributes")                                      \
  X(Availability, Word, "Availability")                                      \
  X(AvailableJobSheets, StringArray, "AvailableJobSheets")                   \
  X(AveragePagesPerMinute, LongWord, "AveragePagesPerMinute")                \
  X(Capabilities, UInt16Array, "Capabilities")                               \
  X(CapabilityDescriptions, StringArray, "CapabilityDescriptions")           \
  X(Caption, String, "Caption")                                              \
  X(CharSetsSupported, StringArray, "CharSetsSupported")                     \
  X(Comment, String, "Comment")                                              \
  X(ConfigManagerErrorCode, LongWord, "ConfigManagerErrorCode")              \
  X(ConfigManagerUserConfig, Boolean, "ConfigManagerUserConfig")             \
  X(CreationClassName, String, "CreationClassName")                          \
  X(CurrentCapabilities, UInt16Array, "CurrentCapabilities")                 \
  X(CurrentCharSet, String, "CurrentCharSet")                                \
  X(CurrentLanguage, Word, "CurrentLanguage")                                \
  X(CurrentMimeType, String, "CurrentMimeType")                              \
  X(CurrentNaturalLanguage, String, "CurrentNaturalLanguage")                \
  X(CurrentPaperType, String, "CurrentPaperType")                            \
  X(IsDefault, Boolean, "Default")                                           \
  X(DefaultCapabilities, UInt16Array, "DefaultCapabilities")                 \
  X(DefaultCopies, LongWord, "DefaultCopies")                                \
  X(DefaultLanguage, Word, "DefaultLanguage")                                \
  X(DefaultMimeType, String, "DefaultMimeType")                              \
  X(DefaultNumberUp, LongWord, "DefaultNumberUp")                            \
  X(DefaultPaperType, String, "DefaultPaperType")                            \
  X(DefaultPriority, LongWord, "DefaultPriority")                            \
  X(Description, String, "Description")                                      \
  X(DetectedErrorState, Word, "DetectedErrorState")                          \
  X(DeviceID, String, "DeviceID")                                            \
  X(Direct, Boolean, "Direct")                                               \
  X(DoCompleteFirst, Boolean, "DoCompleteFirst")                             \
  X(DriverName, String, "DriverName")                                        \
  X(EnableBIDI, Boolean, "EnableBIDI")                                       \
  X(EnableDevQueryPrint, Boolean, "EnableDevQueryPrint")                     \
  X(ErrorCleared, Boolean, "ErrorCleared")                                   \
  X(ErrorDescription, String, "ErrorDescription")                            \
  X(ErrorInformation, StringArray, "ErrorInformation")                       \
  X(ExtendedDetectedErrorState, Word, "ExtendedDetectedErrorState")          \
  X(ExtendedPrinterStatus, Word, "ExtendedPrinterStatus")                    \
  X(Hidden, Boolean, "Hidden")                                               \
  X(HorizontalResolution, LongWord, "HorizontalResolution")                  \
  X(InstallDate, DateTime, "InstallDate")                                    \
  X(JobCountSinceLastReset, LongWord, "JobCountSinceLastReset")              \
  X(KeepPrintedJobs, Boolean, "KeepPrintedJobs")                             \
  X(LanguagesSupported, UInt16Array, "LanguagesSupported")                   \
  X(LanguagesSupportedNames, StringArray, "")                                \
  X(LastErrorCode, LongWord, "LastErrorCode")                                \
  X(Local, Boolean, "Local")                                                 \
  X(Location, String, "Location")                                            \
  X(MarkingTechnology, Word, "MarkingTechnology")                            \
  X(MaxCopies, LongWord, "MaxCopies")                                        \
  X(MaxNumberUp, LongWord, "MaxNumberUp")                                    \
  X(MaxSizeSupported, LongWord, "MaxSizeSupported")                          \
  X(MimeTypesSupported, StringArray, "MimeTypesSupported")                   \
  X(Name, String, "Name")                                                    \
  X(NaturalLanguagesSupported, StringArray, "NaturalLanguagesSupported")     \
  X(Network, Boolean, "Network")                                             \
  X(PaperSizesSupported, UInt16Array, "PaperSizesSupported")                 \
  X(PaperTypesAvailable, StringArray, "PaperTypesAvailable")                 \
  X(Parameters, String, "Parameters")                                        \
  X(PNPDeviceID, String, "PNPDeviceID")                                      \
  X(PortName, String, "PortName")                                            \
  X(PowerManagementCapabilities, UInt16Array, "PowerManagementCapabilities") \
  X(PowerManagementSupported, Boolean, "PowerManagementSupported")           \
  X(PrinterPaperNames, StringArray, "PrinterPaperNames")                     \
  X(PrinterState, LongWord, "PrinterState")                                  \
  X(PrinterStatus, Word, "PrinterStatus")                                    \
  X(PrintJobDataType, String, "PrintJobDataType")                            \
  X(PrintProcessor, String, "PrintProcessor")                                \
  X(Priority, LongWord, "Priority")                                          \
  X(Published, Boolean, "Published")                                         \
  X(Queued, Boolean, "Queued")                                               \
  X(RawOnly, Boolean, "RawOnly")                                             \
  X(SeparatorFile, String, "SeparatorFile")                                  \
  X(ServerName, String, "ServerName")                                        \
  X(Shared, Boolean, "Shared")                                               \
  X(ShareName, String, "ShareName")                                          \
  X(SpoolEnabled, Boolean, "SpoolEnabled")                                   \
  X(StartTime, DateTime, "StartTime")                                        \
  X(Status, String, "Status")                                                \
  X(StatusInfo, Word, "StatusInfo")                                          \
  X(SystemCreationClassName, String, "SystemCreationClassName")              \
  X(SystemName, String, "SystemName")                                        \
  X(TimeOfLastReset, DateTime, "TimeOfLastReset")                            \
  X(UntilTime, DateTime, "UntilTime")                                        \
  X(VerticalResolution, LongWord, "VerticalResolution")                      \
  X(WorkOffline, Boolean, "WorkOffline")                                     \
  X(Icon, String, "")

// One row of the table. Name and QueryName can differ: IsDefault is read from the query property
// "Default", and LanguagesSupportedNames and Icon have an empty QueryName.
struct TPrinterPropertyInfo {
  std::string_view Name;  // also the JSON key
  // Selects the member's storage type through TPrinterPropertyStorage.
  TPrinterPropertyType Type;
  std::string_view QueryName;
};

// #name turns the member identifier into text, so Name always matches the member's spelling and
// serves as its JSON key. The trailing comma lets the expansion form a single braced initializer
// list.
#define KESTRANE_PRINTER_PROPERTY_INFO(name, type, query) \
  TPrinterPropertyInfo{#name, TPrinterPropertyType::type, query},
// std::array deduces both its element type and its size from the expansion, so adding a row to the
// table resizes the array with no other edit.
inline constexpr std::array kPrinterProperties = {KESTRANE_PRINTER_PROPERTIES(KESTRANE_PRINTER_PROPERTY_INFO)};
#undef KESTRANE_PRINTER_PROPERTY_INFO

// A description of one printer. Icon carries the printer's icon as base64 PNG text; it is the one
// property that is not a printer query property.
class TExtendedInfoPrinter {
 public:
// Each row becomes a public member with the table's name and its TPrinterProperty type, declared
// in table order.
#define KESTRANE_PRINTER_MEMBER(name, type, query) TPrinterProperty<TPrinterPropertyType::type> name;
  KESTRANE_PRINTER_PROPERTIES(KESTRANE_PRINTER_MEMBER)
#undef KESTRANE_PRINTER_MEMBER

  // f(const TPrinterPropertyInfo&, member) for every property, in table order.
  template <typename F>
  void ForEachProperty(F&& f) {
    // f is passed on as an lvalue because it is called once per property, so a visitor is never
    // moved from.
    VisitProperties(*this, f);
  }
  template <typename F>
  void ForEachProperty(F&& f) const {
    VisitProperties(*this, f);
  }

  // Scalars when present (null without a value), lists when they have elements.
  Json ToJSON() const;

 private:
  // Both ForEachProperty overloads share this one body. In the const case Self deduces as const
  // TExtendedInfoPrinter, so the visitor receives const members.
  template <typename Self, typename F>
  static void VisitProperties(Self& self, F& f) {
    // index goes up once per expansion, in the same order in which kPrinterProperties was built,
    // so each member is paired with its own row. Each member has its own type, so the visitor must
    // be generic, like the auto lambda in ToJSON.
    std::size_t index = 0;
#define KESTRANE_PRINTER_VISIT(name, type, query) f(kPrinterProperties[index++], self.name);
    KESTRANE_PRINTER_PROPERTIES(KESTRANE_PRINTER_VISIT)
#undef KESTRANE_PRINTER_VISIT
  }
};

}  // namespace kestrane
