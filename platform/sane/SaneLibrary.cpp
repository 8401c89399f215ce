#include "platform/sane/SaneLibrary.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>

namespace kestrane {

namespace {

template <class Function>
void Resolve(void* library, const char* symbol, Function& target) {
  void* address = ::dlsym(library, symbol);
  if (address == nullptr) throw ESaneNotLoaded(std::string("The scanner library lacks ") + symbol);
  target = reinterpret_cast<Function>(address);
}

}  // namespace

void TSaneLibrary::TDlClose::operator()(void* handle) const { ::dlclose(handle); }

TSaneLibrary::TSaneLibrary(const std::string& fileName) {
  library_.reset(::dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!library_) {
    const char* reason = ::dlerror();
    throw ESaneNotLoaded(reason != nullptr ? reason : "The scanner library could not be opened");
  }
  void* lib = library_.get();
  Resolve(lib, "sane_init", calls_.init);
  Resolve(lib, "sane_exit", calls_.exit);
  Resolve(lib, "sane_get_devices", calls_.get_devices);
  Resolve(lib, "sane_open", calls_.open);
  Resolve(lib, "sane_close", calls_.close);
  Resolve(lib, "sane_get_option_descriptor", calls_.get_option_descriptor);
  Resolve(lib, "sane_control_option", calls_.control_option);
  Resolve(lib, "sane_get_parameters", calls_.get_parameters);
  Resolve(lib, "sane_start", calls_.start);
  Resolve(lib, "sane_read", calls_.read);
  Resolve(lib, "sane_cancel", calls_.cancel);
  Resolve(lib, "sane_strstatus", calls_.strstatus);
  SANE_Int version = 0;
  // No authentication callback: a backend that wants a password is refused, never prompts.
  const SANE_Status status = calls_.init(&version, nullptr);
  if (status != SANE_STATUS_GOOD) throw ESaneNotLoaded("The scanner library would not initialise: " + StatusText(status));
}

TSaneLibrary::~TSaneLibrary() { calls_.exit(); }

std::vector<TSaneDeviceName> TSaneLibrary::Devices() {
  const SANE_Device** list = nullptr;
  Check(calls_.get_devices(&list, SANE_TRUE));
  std::vector<TSaneDeviceName> devices;
  for (; list != nullptr && *list != nullptr; ++list) {
    const SANE_Device& device = **list;
    auto text = [](SANE_String_Const value) { return std::string(value != nullptr ? value : ""); };
    devices.push_back({text(device.name), text(device.vendor), text(device.model), text(device.type)});
  }
  return devices;
}

std::string TSaneLibrary::StatusText(SANE_Status status) const {
  const char* text = calls_.strstatus(status);
  return text != nullptr ? text : "";
}

void TSaneLibrary::Check(SANE_Status status) const {
  if (status != SANE_STATUS_GOOD) throw ESaneStatus(status, StatusText(status));
}

}  // namespace kestrane

// Scanner drivers run their reader threads with asynchronous cancellation and end them with
// pthread_cancel when a scan stops. Asynchronous cancellation is defined only for code that calls
// nothing but the async-cancel-safe functions: a reader cancelled inside malloc, stdio or the loader's
// set-up of its thread-local storage dies holding that lock, and the next thread the agent starts (or
// the next allocation) waits for it for ever. This definition comes before the C library's for every
// library the agent loads (the executable exports it) and keeps cancellation deferred: a reader ends at
// its next cancellation point, its next write to the pipe or wait for the device, where it holds no lock.
extern "C" int pthread_setcanceltype(int /*type*/, int* oldType) {
  using TSetCancelType = int (*)(int, int*);
  static const auto real = reinterpret_cast<TSetCancelType>(::dlsym(RTLD_NEXT, "pthread_setcanceltype"));
  if (real == nullptr) return ENOSYS;
  return real(PTHREAD_CANCEL_DEFERRED, oldType);
}
