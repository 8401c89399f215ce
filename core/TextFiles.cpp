/*
 * Reads a line file that users may edit by hand, first creating it empty if it is missing. The
 * whole content is split into lines by hand so that CR, LF and CRLF each count as one line end.
 */
#include "core/TextFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/UniqueFd.h"

namespace kestrane {

namespace {

void CreateIfMissing(const std::filesystem::path& path) {
  // O_EXCL makes creation atomic: an existing file fails with EEXIST, which counts as success,
  // while any other error throws.
  const TUniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd) return;
  if (errno != EEXIST) {
    throw std::filesystem::filesystem_error("Cannot create the file", path, std::error_code(errno, std::generic_category()));
  }
}

}  // namespace

std::vector<std::string> ReadTextFileLines(const std::filesystem::path& path) {
  CreateIfMissing(path);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::filesystem::filesystem_error("Cannot read the file", path, std::error_code(errno, std::generic_category()));
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      // A CRLF pair ends one line, so "a\r\n\r\nb" gives "a", "" and "b".
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.push_back(std::move(line));
      line.clear();
    } else {
      line += c;
    }
  }
  // A last line without an end is kept, and a final line end adds no empty line: "a\n" gives just
  // "a".
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

}  // namespace kestrane
