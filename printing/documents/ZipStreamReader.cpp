/*
 * Opens a zip archive on a borrowed seekable TStream by handing libzip a function source. TSource
 * answers libzip's commands from its own copy of the position, so the stream's position is set
 * again before every read. Callback turns any exception into a read error, which libzip later
 * fetches through ZIP_SOURCE_ERROR. The constructor opens the archive read-only, and from then on
 * the archive owns the libzip source while this object keeps the TSource it calls back into.
 * Count, Name, Find and StatedSize only query the archive's directory. Extract copies one entry
 * through a 64 KiB buffer and counts the inflated bytes against a limit.
 */
#include "printing/documents/ZipStreamReader.h"

#include <fmt/format.h>
#include <zip.h>

#include <array>

#include "core/CHandle.h"

namespace kestrane {

// libzip's view of the stream: a read-only, seekable source that keeps its own position and sets
// the stream's before every read, since windows share their inner stream's position.
struct TZipStreamReader::TSource {
  TStream& stream;
  // Read at ZIP_SOURCE_OPEN and used by ZIP_SOURCE_SEEK to resolve offsets counted from the end.
  std::int64_t size = 0;
  std::int64_t position = 0;
  // The failure reported by the last command that returned -1, handed to libzip on
  // ZIP_SOURCE_ERROR.
  zip_error_t error{};

  explicit TSource(TStream& s) : stream(s) { zip_error_init(&error); }
  ~TSource() { zip_error_fini(&error); }

  // Exceptions must not pass into libzip's C code, so any std::exception becomes ZIP_ER_READ with
  // EIO and a return of -1.
  static zip_int64_t Callback(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto& self = *static_cast<TSource*>(user);
    try {
      return self.Run(data, length, command);
    } catch (const std::exception&) {
      zip_error_set(&self.error, ZIP_ER_READ, EIO);
      return -1;
    }
  }

  zip_int64_t Run(void* data, zip_uint64_t length, zip_source_cmd_t command) {
    switch (command) {
      // The position restarts at 0, so the archive is read from the stream's start whatever its
      // position was before.
      case ZIP_SOURCE_OPEN:
        size = stream.Size();
        position = 0;
        return 0;
      case ZIP_SOURCE_READ: {
        // A short read is fine: libzip asks again, and only 0 means the end.
        stream.SetPosition(position);
        const std::size_t got = stream.Read(data, length);
        position += static_cast<std::int64_t>(got);
        return static_cast<zip_int64_t>(got);
      }
      case ZIP_SOURCE_CLOSE:
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        // Only the size is stated; the other fields stay as zip_stat_init left them.
        st->size = static_cast<zip_uint64_t>(stream.Size());
        st->valid |= ZIP_STAT_SIZE;
        // For ZIP_SOURCE_STAT libzip expects the number of bytes filled in.
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        // Copies the stored error into libzip's buffer and returns the number of bytes written.
        return zip_error_to_data(&error, data, length);
      case ZIP_SOURCE_SEEK: {
        // Resolves the seek request against the current position or the size; the result is
        // negative, with `error` set, when the offset is invalid, and the position is then left
        // unchanged.
        const zip_int64_t next = zip_source_seek_compute_offset(static_cast<zip_uint64_t>(position),
                                                                static_cast<zip_uint64_t>(size), data, length, &error);
        if (next < 0) return -1;
        position = next;
        return 0;
      }
      case ZIP_SOURCE_TELL:
        return position;
      case ZIP_SOURCE_SUPPORTS: {
        // Made here rather than by zip_source_make_command_bitmap, whose list of variable arguments the
        // library opened on first use (platform/imports/) cannot pass on.
        zip_int64_t supported = 0;
        // Lists exactly the commands the cases above answer, so libzip asks for no other.
        for (const zip_source_cmd_t command : {ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                               ZIP_SOURCE_ERROR, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS})
          supported |= ZIP_SOURCE_MAKE_COMMAND_BITMASK(command);
        return supported;
      }
      default:
        // Any other command, such as a write-side one, is refused with ZIP_ER_OPNOTSUPP.
        zip_error_set(&error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }
};

namespace {

// Copies the text, so it outlives the zip_error_fini the callers make before throwing.
std::string ErrorText(zip_error_t* error) { return zip_error_strerror(error); }

using ZipFilePtr = TCHandle<zip_file_t, zip_fclose>;

}  // namespace

TZipStreamReader::TZipStreamReader(TStream& stream) : source_(std::make_unique<TSource>(stream)) {
  zip_error_t error;
  zip_error_init(&error);
  // The TSource is reached through this raw pointer in every callback; holding it in a unique_ptr
  // keeps its address fixed for the archive's lifetime.
  zip_source_t* source = zip_source_function_create(&TSource::Callback, source_.get(), &error);
  if (source == nullptr) {
    const std::string text = ErrorText(&error);
    zip_error_fini(&error);
    throw EZipError(text);
  }
  // On success the archive takes over the source, which is why only the failure path frees it.
  archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive_ == nullptr) {
    // A source that failed to open still belongs to the caller and must be freed here.
    zip_source_free(source);
    const std::string text = ErrorText(&error);
    zip_error_fini(&error);
    throw EZipError(text);
  }
  zip_error_fini(&error);
}

TZipStreamReader::~TZipStreamReader() {
  // Closes the archive without writing anything back, which suits an archive opened read-only;
  // this runs before `source_` is destroyed, so no callback reaches a freed TSource.
  if (archive_ != nullptr) zip_discard(archive_);
}

std::optional<std::uint64_t> TZipStreamReader::Find(const std::string& name) {
  // An empty name or one ending in '/' is refused before any lookup, so directories never match.
  if (name.empty() || name.back() == '/') return std::nullopt;
  // An exact match wins first; only when there is none is a case-insensitive match tried, so
  // "Doc.PDF" finds "doc.pdf" only when no entry is named exactly "Doc.PDF".
  for (const zip_flags_t flags : {zip_flags_t{0}, zip_flags_t{ZIP_FL_NOCASE}}) {
    const zip_int64_t index = zip_name_locate(archive_, name.c_str(), flags);
    if (index >= 0) return static_cast<std::uint64_t>(index);
  }
  return std::nullopt;
}

std::uint64_t TZipStreamReader::Count() {
  const zip_int64_t count = zip_get_num_entries(archive_, 0);
  // A negative count, which libzip returns on error, reads as an empty archive.
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

std::string TZipStreamReader::Name(std::uint64_t index) {
  // With ZIP_FL_ENC_GUESS libzip guesses the stored encoding of the name and returns it as UTF-8.
  const char* name = zip_get_name(archive_, index, ZIP_FL_ENC_GUESS);
  if (name == nullptr) throw EZipError(zip_strerror(archive_));
  return name;
}

std::uint64_t TZipStreamReader::StatedSize(std::uint64_t index) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive_, index, 0, &st) != 0) throw EZipError(zip_strerror(archive_));
  // An entry whose size is not stated reads as 0.
  return (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0;
}

void TZipStreamReader::Extract(std::uint64_t index, TStream& target, std::int64_t maxSize) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive_, index, 0, &st) != 0) throw EZipError(zip_strerror(archive_));
  const char* name = (st.valid & ZIP_STAT_NAME) != 0 ? st.name : "";
  // The stated size rejects an entry early, before anything is inflated; when no size is stated,
  // only the running count below can reject it.
  if ((st.valid & ZIP_STAT_SIZE) != 0 && st.size > static_cast<zip_uint64_t>(maxSize))
    throw EZipError(fmt::format("The entry {} is too large", name));

  ZipFilePtr file(zip_fopen_index(archive_, index, 0));
  if (!file) throw EZipError(zip_strerror(archive_));
  std::array<std::uint8_t, 64 * 1024> buffer{};
  std::int64_t total = 0;
  for (;;) {
    // A negative result means the entry's data could not be read or inflated, and its text comes
    // from the file handle.
    const zip_int64_t got = zip_fread(file.get(), buffer.data(), buffer.size());
    if (got < 0) throw EZipError(zip_file_strerror(file.get()));
    if (got == 0) break;
    total += got;
    // The size in the directory is the sender's word; the inflated bytes are what counts.
    if (total > maxSize) throw EZipError(fmt::format("The entry {} is too large", name));
    target.Write(buffer.data(), static_cast<std::size_t>(got));
  }
}

}  // namespace kestrane
