#include "core/Exceptions.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace kestrane {

std::string ClassName(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                        &std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  // Drop namespaces, but not the "::" inside template arguments.
  const auto open = name.find('<');
  const auto cut = name.rfind("::", open == std::string::npos ? std::string::npos : open);
  return cut == std::string::npos ? name : name.substr(cut + 2);
}

}  // namespace kestrane
