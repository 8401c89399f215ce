#pragma once
// The base of the system's own exceptions. Messages are the English texts the user or page sees.
// Each one records the call stack where it was made, for the crash report.

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include <boost/stacktrace/stacktrace_fwd.hpp>

namespace kestrane {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message);
  explicit Exception(const char* message);

  // The frames from the place the exception was made outwards; never null.
  const boost::stacktrace::stacktrace& Trace() const { return *trace_; }

 private:
  // Shared so that copying an exception while it propagates stays cheap and cannot throw.
  std::shared_ptr<const boost::stacktrace::stacktrace> trace_;
};

// A stream operation that the stream does not offer or that failed.
class EStreamError : public Exception {
 public:
  using Exception::Exception;
};

// The unqualified, demangled class name of an exception object ("EStreamError").
std::string ClassName(const std::exception& error);

// The crash report: "Stacktrace:", two CRLF, then for a given exception its class and message lines,
// then (for our own exceptions) the frame where it was made and, CRLF-separated, every outer frame.
std::string ExceptionReport(const std::exception* error);

}  // namespace kestrane
