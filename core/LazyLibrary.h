#pragma once
// A shared library that the agent opens on its first call instead of at start: the HTTP client, the
// picture, PDF, TIFF, PDF-writing, JPEG, camera and ZIP stacks bring dozens of libraries of their own that an
// idle agent never touches. Each wrapper file (core/CurlImports.cpp, platform/imports/) defines the library's functions under their own names, with the signatures
// of the library's header, so callers keep calling them as usual; the first call opens the library, and
// a library that cannot be opened fails that call with ELibraryNotLoaded, never the start.

#include <string>

#include "core/Exceptions.h"

namespace kestrane {

// The library cannot be opened, or lacks the function asked for.
class ELibraryNotLoaded : public Exception {
 public:
  using Exception::Exception;
};

class TLazyLibrary {
 public:
  // `fileName` is the library's soname; `purpose` names what it serves in the error ("PDF documents").
  constexpr TLazyLibrary(const char* fileName, const char* purpose) : fileName_(fileName), purpose_(purpose) {}

  // The address of `symbol`, opening the library when it is not open yet. Safe from any thread.
  void* Symbol(const char* symbol) const;

  template <class Function>
  Function Resolve(const char* symbol) const {
    return reinterpret_cast<Function>(Symbol(symbol));
  }

 private:
  void* Handle() const;

  const char* fileName_;
  const char* purpose_;
};

}  // namespace kestrane

// Defines the library function `name` (declared by the library's own header, which the compiler checks
// this definition against) as a call through its address, looked up once.
#define KESTRANE_LAZY_IMPORT(library, result, name, parameters, arguments)        \
  extern "C" result name parameters {                                             \
    static const auto real = (library).Resolve<decltype(&name)>(#name);           \
    return real arguments;                                                        \
  }
