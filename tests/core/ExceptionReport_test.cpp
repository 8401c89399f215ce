/*
 * Tests the text ExceptionReport builds: a heading, then the exception's class and message, and
 * for classes derived from Exception a stack trace taken when the exception is made, one frame per
 * CRLF-separated line.
 */
#include <gtest/gtest.h>

#include <boost/stacktrace.hpp>

#include "core/Exceptions.h"

namespace kestrane {
namespace {

class EReportProbe : public Exception {
 public:
  using Exception::Exception;
};

// noinline keeps ThrowProbe as its own frame, so it can be found first in the trace.
[[gnu::noinline]] void ThrowProbe() { throw EReportProbe("probe failed"); }

TEST(ExceptionReport, OwnExceptionGivesClassMessageAndFrames) {
  try {
    ThrowProbe();
    FAIL() << "no exception";
  } catch (const std::exception& error) {
    const auto report = ExceptionReport(&error);
    EXPECT_TRUE(report.starts_with("Stacktrace:\r\n\r\nException class: EReportProbe\r\nMessage: probe failed\r\n"))
        << report;
    // The first frame is the code that raised it, then the callers, one per CRLF-separated line.
    const auto frames = report.substr(report.find("probe failed\r\n") + 14);
    EXPECT_NE(frames.substr(0, frames.find("\r\n")).find("ThrowProbe"), std::string::npos) << frames;
    EXPECT_NE(frames.find("\r\n"), std::string::npos) << frames;
    EXPECT_NE(frames.find("OwnExceptionGivesClassMessageAndFrames"), std::string::npos) << frames;
    EXPECT_FALSE(frames.ends_with("\r\n"));
  }
}

TEST(ExceptionReport, ForeignExceptionGivesClassAndMessageOnly) {
  const std::out_of_range error("index 7");
  // A standard exception shows its class name without the namespace and has no frames.
  EXPECT_EQ(ExceptionReport(&error), "Stacktrace:\r\n\r\nException class: out_of_range\r\nMessage: index 7\r\n");
}

TEST(ExceptionReport, WithoutExceptionGivesTheHeadingOnly) {
  EXPECT_EQ(ExceptionReport(nullptr), "Stacktrace:\r\n\r\n");
}

TEST(ExceptionTrace, SurvivesCopying) {
  const EReportProbe original("copied");
  const EReportProbe copy = original;  // NOLINT: the copy is the point
  // A copy keeps the trace, which exists from construction even without a throw.
  EXPECT_EQ(copy.Trace().size(), original.Trace().size());
  EXPECT_GT(copy.Trace().size(), 0u);
}

}  // namespace
}  // namespace kestrane
