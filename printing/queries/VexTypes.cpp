/*
 * Writes the job and printer records as JSON objects. The Write overloads pick the Add helper for
 * each nullable type, and WritePresent skips disengaged optionals and lists with no elements.
 * TPrintJobStatus writes its members in a fixed hand-written order, while TExtendedInfoPrinter
 * walks the property table and moves Icon from its place in the table to just after InstallDate.
 */
#include "printing/queries/VexTypes.h"

namespace kestrane {

namespace {

// There is one overload per scalar nullable type, so the WritePresent template picks the right
// helper from the optional's contents at compile time.
void Write(Json& json, std::string_view name, const TNullableLongWord& v) { AddNullableLongWord(json, name, v); }
void Write(Json& json, std::string_view name, const TNullableWord& v) { AddNullableWord(json, name, v); }
void Write(Json& json, std::string_view name, const TNullableBoolean& v) { AddNullableBoolean(json, name, v); }
void Write(Json& json, std::string_view name, const TNullableString& v) { AddNullableString(json, name, v); }
void Write(Json& json, std::string_view name, const TNullableDateTime& v) { AddNullableDateTime(json, name, v); }

template <typename T>
void WritePresent(Json& json, std::string_view name, const std::optional<T>& property) {
  // An engaged optional is written even when its nullable holds no value; only a disengaged one
  // writes nothing.
  if (property) Write(json, name, *property);
}
void WritePresent(Json& json, std::string_view name, const TNullableStringArray& list) {
  if (!list.empty()) AddNullableStringArray(json, name, list);
}
void WritePresent(Json& json, std::string_view name, const TNullableUInt16Array& list) {
  if (!list.empty()) AddNullableWordArray(json, name, list);
}

// The icon is shown next to the install date by every page that lists printers.
constexpr std::string_view kIconFollows = "InstallDate";
constexpr std::string_view kIcon = "Icon";

}  // namespace

Json TPrintJobStatus::ToJSON() const {
  Json json = Json::object();
  WritePresent(json, "id", Id);
  WritePresent(json, "state", State);
  WritePresent(json, "state-description", StateDescription);
  // The key order here is not declaration order: completed-pages comes before the dates, and
  // total-pages comes after them.
  WritePresent(json, "completed-pages", CompletedPages);
  WritePresent(json, "date-completed", DateCompleted);
  WritePresent(json, "date-creation", DateCreation);
  WritePresent(json, "date-processing", DateProcessing);
  WritePresent(json, "total-pages", TotalPages);
  WritePresent(json, "priority", Priority);
  WritePresent(json, "total-bytes", TotalBytes);
  WritePresent(json, "printed-bytes", PrintedBytes);
  WritePresent(json, "change-reason", ChangeReason);
  WritePresent(json, "change-reason-description", ChangeReasonDescription);
  return json;
}

Json TExtendedInfoPrinter::ToJSON() const {
  Json json = Json::object();
  ForEachProperty([&](const TPrinterPropertyInfo& info, const auto& property) {
    // Icon is skipped at its own position in the table, which is the last one, so it is written
    // once, right after InstallDate.
    if (info.Name == kIcon) return;
    WritePresent(json, info.Name, property);
    if (info.Name == kIconFollows) WritePresent(json, kIcon, Icon);
  });
  return json;
}

}  // namespace kestrane
