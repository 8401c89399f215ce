#pragma once
// Owners for the OpenSSL objects the server code passes around; each frees with OpenSSL's own function.

#include <memory>

#include <openssl/bio.h>

namespace kestrane {

template <auto Free>
struct OpenSslFree {
  template <class T>
  void operator()(T* object) const {
    Free(object);
  }
};

using BioPtr = std::unique_ptr<BIO, OpenSslFree<BIO_free>>;

}  // namespace kestrane
