/*
 * Builds the crash report. Each Exception captures its call stack when constructed and shares it
 * among copies through a shared pointer; ExceptionReport writes the class name from ClassName and
 * the message, then that trace with the leading exception-constructor frames dropped, so the first
 * frame listed is the code that threw.
 */
#include "core/Exceptions.h"

#include <cxxabi.h>

#include <cstdint>
#include <cstdlib>
#include <regex>
#include <typeinfo>

#include <boost/stacktrace.hpp>
#include <fmt/format.h>

namespace kestrane {

namespace {

std::shared_ptr<const boost::stacktrace::stacktrace> CaptureTrace() {
  // Skips one frame, the capture's own, and keeps at most 128 frames.
  return std::make_shared<const boost::stacktrace::stacktrace>(1, 128);
}

// Constructors of exception classes (E... by convention, inherited ones named after the base), which
// the report leaves out so that its first frame is the code that raised the exception.
bool IsExceptionConstructor(const boost::stacktrace::frame& frame) {
  // Both parts may be E-something or Exception, so an inherited constructor such as
  // EStreamError::Exception( matches as well.
  static const std::regex constructor(R"((^|::)(E\w+|Exception)::(E\w+|Exception)\()");
  return std::regex_search(frame.name(), constructor);
}

std::string FrameLine(const boost::stacktrace::frame& frame) {
  const auto address = reinterpret_cast<std::uintptr_t>(frame.address());
  auto text = boost::stacktrace::to_string(frame);
  if (text.empty()) text = "??";
  return fmt::format("${:016x} {}", address, text);
}

}  // namespace

Exception::Exception(const std::string& message) : std::runtime_error(message), trace_(CaptureTrace()) {}
Exception::Exception(const char* message) : std::runtime_error(message), trace_(CaptureTrace()) {}

std::string ClassName(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                        &std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  // Drop namespaces, but not the "::" inside template arguments.
  const auto open = name.find('<');
  // Searching only up to the first '<' keeps template arguments whole: ns::TList<ns::TItem> gives
  // TList<ns::TItem>; a failed demangle leaves the mangled name.
  const auto cut = name.rfind("::", open == std::string::npos ? std::string::npos : open);
  return cut == std::string::npos ? name : name.substr(cut + 2);
}

std::string ExceptionReport(const std::exception* error) {
  std::string report = "Stacktrace:\r\n\r\n";
  if (error == nullptr) return report;
  report += "Exception class: " + ClassName(*error) + "\r\n";
  report += "Message: " + std::string(error->what()) + "\r\n";
  const auto* own = dynamic_cast<const Exception*>(error);
  // Foreign exceptions carry no trace, so their report ends after the message line.
  if (own == nullptr) return report;
  const auto& trace = own->Trace();
  auto frame = trace.begin();
  while (frame != trace.end() && IsExceptionConstructor(*frame)) ++frame;
  bool first = true;
  for (; frame != trace.end(); ++frame) {
    if (!first) report += "\r\n";
    report += FrameLine(*frame);
    first = false;
  }
  return report;
}

}  // namespace kestrane
