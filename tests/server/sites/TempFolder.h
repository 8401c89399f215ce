/*
 * Makes a uniquely named folder under the system temporary directory with mkdtemp and deletes it,
 * contents and all, when the object goes. Write and Read work on files named relative to that
 * folder. Copying is disabled, so only one object ever removes the folder.
 */
#pragma once
// A private folder for one test's site lists, removed afterwards.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace kestrane::test {

class TTempFolder {
 public:
  TTempFolder() {
    std::string name = (std::filesystem::temp_directory_path() / "kestrane-sites-XXXXXX").string();
    // mkdtemp fills in the trailing XXXXXX of name in place, so name then holds the created path;
    // on failure it throws before path_ is set.
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = name;
  }
  ~TTempFolder() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  void Write(const std::string& name, const std::string& bytes) const {
    // Creates or truncates the file; a failed open or write is not reported.
    std::ofstream(path_ / name, std::ios::binary) << bytes;
  }
  // The file's bytes; nullopt-like "<missing>" keeps table rows readable.
  std::string Read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    if (!in) return "<missing>";
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::filesystem::path path_;
};

}  // namespace kestrane::test
