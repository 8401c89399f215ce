#pragma once
// Where the trust stores are. A root prefix moves /usr, /etc and /opt (the system store, Firefox) and
// HOME moves the user's NSS database, so tests and packaging runs never touch the machine's own stores.

#include <filesystem>
#include <string_view>

#include "core/Exceptions.h"

namespace kestrane {

class ETrustStore : public Exception {
 public:
  using Exception::Exception;
};

struct TTrustPaths {
  std::filesystem::path rootPrefix;  // empty on a real system
  std::filesystem::path home;

  // KESTRANE_SYSROOT (the root prefix, usually unset) and HOME (else the password database's home).
  static TTrustPaths FromEnvironment();
  // `absolute` ("/etc/...") below the root prefix.
  std::filesystem::path Under(std::string_view absolute) const;
};

}  // namespace kestrane
