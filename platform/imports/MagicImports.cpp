// libmagic, opened on the first file that no renderer of the agent's own takes.

#include <magic.h>

#include "core/LazyLibrary.h"

namespace {

constexpr kestrane::TLazyLibrary kMagic("libmagic.so.1", "Files typed by their content");

}  // namespace

KESTRANE_LAZY_IMPORT(kMagic, magic_t, magic_open, (int flags), (flags))
KESTRANE_LAZY_IMPORT(kMagic, void, magic_close, (magic_t cookie), (cookie))
KESTRANE_LAZY_IMPORT(kMagic, const char*, magic_error, (magic_t cookie), (cookie))
KESTRANE_LAZY_IMPORT(kMagic, const char*, magic_file, (magic_t cookie, const char* path), (cookie, path))
KESTRANE_LAZY_IMPORT(kMagic, int, magic_load, (magic_t cookie, const char* database), (cookie, database))
