#pragma once
// One owner for every C library handle (libcups, OpenSSL, GLib, cairo, poppler, FreeImage, curl): a
// unique_ptr whose deleter is the library's own free function, so no owner needs a deleter struct of its
// own. Whoever holds the TCHandle frees the object, exactly once; a null handle is never passed to Free.
//
//   using TBio = TCHandle<BIO, BIO_free>;
//   TBio bio(BIO_new(BIO_s_mem()));

#include <memory>

namespace kestrane {

template <auto Free>
struct TFreeWith {
  template <class T>
  void operator()(T* object) const {
    Free(object);  // unique_ptr calls its deleter only for a non-null pointer
  }
};

template <class T, auto Free>
using TCHandle = std::unique_ptr<T, TFreeWith<Free>>;

}  // namespace kestrane
