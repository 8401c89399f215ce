// Loads the vault as the user it runs as, with the real administrator test (effective uid 0), so the
// tests can run the non-administrator cases for real under setpriv. The machine comes from the
// environment: PROBE_MACHINE (machine-wide folder), PROBE_USERDATA, PROBE_ROOT (trust root prefix),
// HOME, PROBE_EVENTS (event store file) and PROBE_ACTION ("load" or "install").
// Prints "OK <authority's common name>" or "ERROR <message>".

#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "core/EventLog.h"
#include "server/certificates/CertificateVault.h"

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : value;
}

std::string CommonName(X509* cert) {
  char text[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, text, sizeof text);
  return text;
}

}  // namespace

int main() {
  using namespace kestrane;
  TEventLog events(Env("PROBE_EVENTS"), EventSourceName(), false);
  TVaultOptions options;
  options.machineFolder = Env("PROBE_MACHINE");
  options.shortVersion = "1.0";
  options.userDataFolder = Env("PROBE_USERDATA");
  options.isUserAdmin = [] { return ::geteuid() == 0; };
  options.warn = [&events](const std::string& text) { events.Warning(text); };
  options.trust = TTrustPaths{Env("PROBE_ROOT"), Env("HOME")};
  options.nssNickname = "Ulmex Kestrane CA";
  try {
    if (Env("PROBE_ACTION") == "install") {
      InstallCertificates(options);
      std::cout << "OK installed\n";
    } else {
      const auto storage = LoadVault(options);
      std::cout << "OK " << CommonName(storage->First().Cert()) << "\n";
    }
  } catch (const std::exception& error) {
    std::cout << "ERROR " << error.what() << "\n";
  }
  return 0;
}
