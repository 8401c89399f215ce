#pragma once
// Owners for the OpenSSL objects the server code passes around. Whoever holds one frees it with OpenSSL's
// own function; OpenSSL reports a failure as a null object (with its error queue), so each caller checks
// the owner and raises ECertificateError (ThrowOpenSslError) where the failure matters.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "core/CHandle.h"

namespace kestrane {

using BioPtr = TCHandle<BIO, BIO_free>;
using X509Ptr = TCHandle<X509, X509_free>;
using EvpPkeyPtr = TCHandle<EVP_PKEY, EVP_PKEY_free>;

}  // namespace kestrane
