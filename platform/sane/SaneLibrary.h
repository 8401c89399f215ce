#pragma once
// libsane, opened with dlopen so that its absence is a plain answer, not a start-up failure. The owner
// initialises the library when it opens it and ends it when it goes; every call must come from the one
// thread that holds the owner.

#include <sane/sane.h>

#include <memory>
#include <string>
#include <vector>

#include "core/Exceptions.h"

namespace kestrane {

inline constexpr const char* kSaneLibraryName = "libsane.so.1";

// The library could not be opened, lacks an entry point, or would not initialise.
class ESaneNotLoaded : public Exception {
 public:
  using Exception::Exception;
};

// A sane_* call that answered other than SANE_STATUS_GOOD.
class ESaneStatus : public Exception {
 public:
  ESaneStatus(SANE_Status status, const std::string& text) : Exception(text), status_(status) {}
  SANE_Status Status() const { return status_; }

 private:
  SANE_Status status_;
};

struct TSaneDeviceName {
  std::string name;
  std::string vendor;
  std::string model;
  std::string type;
};

// The entry points the agent uses, resolved once.
struct TSaneCalls {
  SANE_Status (*init)(SANE_Int*, SANE_Auth_Callback) = nullptr;
  void (*exit)() = nullptr;
  SANE_Status (*get_devices)(const SANE_Device***, SANE_Bool) = nullptr;
  SANE_Status (*open)(SANE_String_Const, SANE_Handle*) = nullptr;
  void (*close)(SANE_Handle) = nullptr;
  const SANE_Option_Descriptor* (*get_option_descriptor)(SANE_Handle, SANE_Int) = nullptr;
  SANE_Status (*control_option)(SANE_Handle, SANE_Int, SANE_Action, void*, SANE_Int*) = nullptr;
  SANE_Status (*get_parameters)(SANE_Handle, SANE_Parameters*) = nullptr;
  SANE_Status (*start)(SANE_Handle) = nullptr;
  SANE_Status (*read)(SANE_Handle, SANE_Byte*, SANE_Int, SANE_Int*) = nullptr;
  void (*cancel)(SANE_Handle) = nullptr;
  SANE_String_Const (*strstatus)(SANE_Status) = nullptr;
};

class TSaneLibrary {
 public:
  // Opens and initialises the library; ESaneNotLoaded when it cannot.
  explicit TSaneLibrary(const std::string& fileName = kSaneLibraryName);
  ~TSaneLibrary();  // sane_exit, then dlclose
  TSaneLibrary(const TSaneLibrary&) = delete;
  TSaneLibrary& operator=(const TSaneLibrary&) = delete;

  // The devices the backends see now, in their order; local devices only.
  std::vector<TSaneDeviceName> Devices();
  std::string StatusText(SANE_Status status) const;
  // Throws ESaneStatus with the library's text for anything but SANE_STATUS_GOOD.
  void Check(SANE_Status status) const;

  const TSaneCalls& Calls() const { return calls_; }

 private:
  struct TDlClose {
    void operator()(void* handle) const;
  };
  std::unique_ptr<void, TDlClose> library_;
  TSaneCalls calls_;
};

}  // namespace kestrane
