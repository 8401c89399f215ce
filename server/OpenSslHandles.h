#pragma once
// Owners for the OpenSSL objects the server code passes around; each frees with OpenSSL's own function.

#include <openssl/bio.h>

#include "core/CHandle.h"

namespace kestrane {

using BioPtr = TCHandle<BIO, BIO_free>;

}  // namespace kestrane
