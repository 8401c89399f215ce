#pragma once
// A printer whose raw writes follow a script, for the renderers' unit tests.

#include <functional>
#include <string>

#include "printing/printer/Printer.h"

namespace kestrane::test {

class TTestPrinter final : public TPrinter {
 public:
  TTestPrinter() = default;
  ~TTestPrinter() override { Destroy(); }

  // Answers a write of `count` bytes: false for failure, and how many bytes it took.
  std::function<bool(std::int32_t count, std::int32_t& written)> OnWrite = [](std::int32_t count, std::int32_t& written) {
    written = count;
    return true;
  };
  std::string Data;
  int Documents = 0;
  int Aborts = 0;
  // Like the spooler's printer: a job with this id is announced when the document starts, and ended
  // under it. 0 announces nothing.
  std::int32_t AnnouncedId = 0;

  bool Write(const void* buffer, std::int32_t count, std::int32_t& written) override {
    written = 0;
    const bool ok = OnWrite(count, written);
    if (ok && written > 0) Data.append(static_cast<const char*>(buffer), static_cast<std::size_t>(written));
    return ok;
  }

 protected:
  void DoBeginDoc() override { JobStarted(AnnouncedId); }
  std::int32_t DoEndDoc(bool aborted) override {
    if (!aborted) ++Documents;
    if (aborted) return 0;
    return AnnouncedId != 0 ? AnnouncedId : 40 + Documents;
  }
  void DoAbort() override { ++Aborts; }
};

}  // namespace kestrane::test
