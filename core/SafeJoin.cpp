/*
 * Joins a base folder with a relative path that came from a page, throwing EUnsafePath for
 * anything that could lead outside the folder. SafeJoin checks the whole text first and then each
 * part between "/" or "\" separators. Refuse builds the error message.
 */
#include "core/SafeJoin.h"

#include <fmt/format.h>

namespace kestrane {
namespace {

[[noreturn]] void Refuse(std::string_view relative) {
  // A text holding a NUL is shown in the message as a placeholder instead of its bytes.
  throw EUnsafePath(fmt::format("Unsafe file name \"{}\"", relative.find('\0') == std::string_view::npos
                                                                 ? relative
                                                                 : std::string_view("<contains NUL>")));
}

}  // namespace

std::filesystem::path SafeJoin(const std::filesystem::path& base, std::string_view relative) {
  if (relative.empty() || relative.find('\0') != std::string_view::npos) Refuse(relative);
  if (relative.front() == '/' || relative.front() == '\\') Refuse(relative);
  // "C:x" is relative to a drive's current folder on Windows; a page that sends it means no file here.
  if (relative.size() >= 2 && relative[1] == ':') Refuse(relative);

  std::filesystem::path result = base;
  bool named = false;
  std::size_t start = 0;
  // The "<=" makes the loop also process the part after the last separator; a trailing separator
  // yields an empty final part, which is skipped.
  while (start <= relative.size()) {
    std::size_t end = relative.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view part = relative.substr(start, end - start);
    // ".." is refused wherever it appears, even where it would stay inside, as in "a/../b".
    if (part == "..") Refuse(relative);
    if (!part.empty() && part != ".") {
      result /= std::string(part);
      named = true;
    }
    start = end + 1;
  }
  // Paths such as "." or "./" name only the base folder and are refused.
  if (!named) Refuse(relative);
  return result;
}

}  // namespace kestrane
