#pragma once
// The common base of the parsers of the binary job formats a page sends.

namespace kestrane {

class TClientJobParser {
 public:
  virtual ~TClientJobParser() = default;
  TClientJobParser(const TClientJobParser&) = delete;
  TClientJobParser& operator=(const TClientJobParser&) = delete;

 protected:
  TClientJobParser() = default;
};

}  // namespace kestrane
