#include "core/LazyLibrary.h"

#include <dlfcn.h>

namespace kestrane {

void* TLazyLibrary::Handle() const {
  // The loader keeps one copy of a library per process, so every wrapper gets the same one (and the one
  // another library of the stack loaded as its own dependency). It is never closed: the wrappers keep
  // addresses into it.
  void* handle = ::dlopen(fileName_, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    throw ELibraryNotLoaded(std::string(purpose_) + " need " + fileName_ + ", which cannot be loaded: " +
                            (reason != nullptr ? reason : "unknown reason"));
  }
  return handle;
}

void* TLazyLibrary::Symbol(const char* symbol) const {
  void* handle = Handle();
  ::dlerror();
  void* address = ::dlsym(handle, symbol);
  if (address == nullptr) throw ELibraryNotLoaded(std::string(fileName_) + " lacks " + symbol);
  return address;
}

}  // namespace kestrane
