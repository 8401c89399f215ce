/*
 * Adds, inserts and looks up entries in a vector. Lookups scan in order and return the first
 * match, so a repeated name or id resolves to its earliest entry.
 */
#include "printing/printer/StringList.h"

#include <strings.h>

namespace kestrane {

int TStringList::Add(std::string name, std::int64_t id, std::unique_ptr<TListObject> object) {
  entries_.push_back({std::move(name), id, std::move(object)});
  // Returns the new entry's position, for example 2 when the list already held two entries.
  return Count() - 1;
}

void TStringList::Insert(int index, std::string name, std::int64_t id, std::unique_ptr<TListObject> object) {
  // The index must lie between 0 and Count().
  entries_.insert(entries_.begin() + index, {std::move(name), id, std::move(object)});
}

int TStringList::IndexOf(const std::string& name) const {
  for (int i = 0; i < Count(); ++i)
    if (strcasecmp(entries_[static_cast<std::size_t>(i)].Name.c_str(), name.c_str()) == 0) return i;
  return -1;
}

std::vector<std::string> TStringList::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : entries_) names.push_back(entry.Name);
  return names;
}

int TStringList::IndexOfId(std::int64_t id) const {
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].Id == id) return static_cast<int>(i);
  return -1;
}

std::string TStringList::NameOfId(std::int64_t id) const {
  const int index = IndexOfId(id);
  return index >= 0 ? entries_[static_cast<std::size_t>(index)].Name : std::string();
}

std::string TStringList::NameOf(std::int64_t id, const std::string& name) const {
  int index = IndexOfId(id);
  if (index < 0) index = IndexOf(name);
  // When neither the id nor the name is found, the first entry is used; only an empty list gives
  // "".
  if (index < 0 && !entries_.empty()) index = 0;
  return index >= 0 ? entries_[static_cast<std::size_t>(index)].Name : std::string();
}

}  // namespace kestrane
