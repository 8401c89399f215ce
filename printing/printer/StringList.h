#pragma once
// A list of display names, each carrying an id (the driver's paper, bin or media number) and an
// optional owned object (a back end's record of a listed printer). Names compare case-insensitively.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kestrane {

// The base of objects a back end attaches to list entries.
class TListObject {
 public:
  virtual ~TListObject() = default;
};

struct TStringEntry {
  std::string Name;
  std::int64_t Id = 0;
  std::unique_ptr<TListObject> Object;
};

class TStringList {
 public:
  int Count() const { return static_cast<int>(entries_.size()); }
  bool Empty() const { return entries_.empty(); }
  const std::string& operator[](int index) const { return entries_.at(static_cast<std::size_t>(index)).Name; }
  TStringEntry& Entry(int index) { return entries_.at(static_cast<std::size_t>(index)); }
  const TStringEntry& Entry(int index) const { return entries_.at(static_cast<std::size_t>(index)); }

  int Add(std::string name, std::int64_t id = 0, std::unique_ptr<TListObject> object = nullptr);
  void Insert(int index, std::string name, std::int64_t id = 0, std::unique_ptr<TListObject> object = nullptr);
  void Clear() { entries_.clear(); }
  // Position of the name (ASCII letters case-insensitive), -1 when absent.
  int IndexOf(const std::string& name) const;
  std::vector<std::string> Names() const;
  // Position of the first entry carrying the id, -1 when absent.
  int IndexOfId(std::int64_t id) const;
  // The name of the entry with the id, else the entry named `name`, else the first entry ("" when empty).
  std::string NameOf(std::int64_t id, const std::string& name) const;
  // The name of the entry with the id, "" when absent.
  std::string NameOfId(std::int64_t id) const;

 private:
  std::vector<TStringEntry> entries_;
};

}  // namespace kestrane
