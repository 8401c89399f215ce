#pragma once
// The agent is its own certificate authority. It makes three kinds of certificate, each with a new RSA
// key, a three-part name (country, organisation, common name) and validity from local midnight of
// yesterday, signed with SHA-256:
//   authority  serial 00, 4096 bits, 390 days, basicConstraints CA (critical, path length 1) and
//              keyUsage keyCertSign + cRLSign;
//   server     random positive 16-byte serial, 2048 bits, 390 days, extendedKeyUsage serverAuth +
//              clientAuth (critical) and the alternative names of ServerAltNames;
//   session    random positive 8-byte serial, 2048 bits, 1 day, no extensions.
// Browsers remember issuer and serial: a server serial repeated under one authority makes Firefox
// refuse the next certificate, hence random serials.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "server/certificates/Certificate.h"
#include "server/certificates/OpenSslHandles.h"

namespace kestrane {

// ProductName + " CA Root - " + 8 characters from 0-9, A-Z and a-y.
std::string CACommonName();

std::unique_ptr<TCertificate> CreateCACertificate();

// A new key for a server certificate. Making it is most of a server certificate's cost, so a start may
// make it on another thread while it loads the vault. Raises ECertificateError when it cannot be made.
EvpPkeyPtr CreateServerKey();

// Issued by `ca` (which must hold its key) for the names of ServerAltNames(hostIPv4, "san" file of the
// user), with `key` (from CreateServerKey) or, when none is given, a key of its own. Writes the PEM copy
// to GetServerCertCopyPath once the certificate is complete.
std::unique_ptr<TCertificate> CreateServerCertificate(const TCertificate& ca,
                                                      const std::filesystem::path& userDataFolder,
                                                      const std::vector<std::string>& hostIPv4,
                                                      EvpPkeyPtr key = nullptr);

// The per-connection certificate whose key decrypts what the page encrypts for it; writes no file.
std::unique_ptr<TCertificate> CreateClientCertificate(const TCertificate& ca);

}  // namespace kestrane
