#pragma once
// The base of the system's own exceptions. Messages are the English texts the user or page sees.

#include <exception>
#include <stdexcept>
#include <string>

namespace kestrane {

class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A stream operation that the stream does not offer or that failed.
class EStreamError : public Exception {
 public:
  using Exception::Exception;
};

// The unqualified, demangled class name of an exception object ("EStreamError").
std::string ClassName(const std::exception& error);

}  // namespace kestrane
