#pragma once
// Which user's agent listens on which port of this machine. The instance on the configured port keeps
// it; the others register with it, and pages read it to find their user's instance.

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/Exceptions.h"
#include "core/Json.h"

namespace kestrane {

class ERegistrationError : public Exception {
 public:
  using Exception::Exception;
};

inline constexpr const char* kRegistrationPath = "/setLMRQInstance";
// A registering instance sends this header; a browser cannot add it to a cross-site request without a
// preflight, which this server never answers.
inline constexpr const char* kRegistrationHeader = "X-Kestrane-Instance";

struct TRegistration {
  std::string user;
  std::int32_t port = 0;
};

class TInstanceRegistry {
 public:
  // Adds the entry, or replaces the port of the user's existing entry.
  void SetInstancePort(const std::string& user, std::int32_t port);
  // { "instances" : [ { "user" : ..., "port" : ... }, ... ] } in insertion order.
  Json GetInstancesJSON() const;

 private:
  mutable std::mutex lock_;
  std::vector<std::pair<std::string, std::int32_t>> instances_;
};

// The registration a request path carries: "/setLMRQInstance?user=<percent-encoded>&port=<1-65535>".
// Throws ERegistrationError for anything else.
TRegistration ParseRegistration(const std::string& path);

// The path and query of a registration for user on port.
std::string RegistrationQuery(const std::string& user, std::int32_t port);

std::string PercentEncode(const std::string& text);

}  // namespace kestrane
