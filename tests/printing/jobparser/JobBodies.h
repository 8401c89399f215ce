#pragma once
// Print-job bodies as a page builds them, real zip archives made with libzip, and a printer target
// that only records what it is asked to print.

#include <zip.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/Json.h"
#include "core/Stream.h"
#include "printing/documents/JobData.h"
#include "printing/targets/ClientPrintPrinterParser.h"

namespace kestrane::test {

inline std::string Le32(std::uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

// I + header + data + printer JSON; I is header and data together unless given.
inline std::string Body(const std::string& header, const std::string& data, const std::string& printer = R"({"type": 0})",
                        std::optional<std::uint32_t> size = std::nullopt) {
  return Le32(size.value_or(static_cast<std::uint32_t>(header.size() + data.size()))) + header + data + printer;
}

// A job group of these bodies back to back, with the metadata that says where each lies unless given.
inline std::string Group(const std::vector<std::string>& bodies, std::optional<std::string> metadata = std::nullopt,
                         std::optional<std::uint32_t> count = std::nullopt) {
  std::string region;
  Json list = Json::array();
  for (const auto& body : bodies) {
    list.push_back(Json{{"startIndex", region.size()}, {"endIndex", region.size() + body.size() - 1}});
    region += body;
  }
  return Le32(count.value_or(static_cast<std::uint32_t>(bodies.size()))) + Le32(static_cast<std::uint32_t>(region.size())) +
         region + metadata.value_or(list.dump());
}

inline std::unique_ptr<TMemoryStream> StreamOf(const std::string& bytes) {
  return std::make_unique<TMemoryStream>(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

// A job file's bytes as its printer reads them: from its window on the message, else from the job folder.
inline std::string ReadJobData(const TJobFileInfo& file) {
  TJobData data(file);
  std::string bytes(static_cast<std::size_t>(data.Size()), '\0');
  for (std::size_t done = 0; done < bytes.size();)
    done += data.ReadAt(static_cast<std::int64_t>(done), bytes.data() + done, bytes.size() - done);
  return bytes;
}

using TZipEntries = std::vector<std::pair<std::string, std::string>>;

// A real archive with the entries stored under exactly the names given.
inline std::string Zip(const TZipEntries& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (buffer == nullptr) throw std::runtime_error("zip buffer");
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("zip open");
  for (const auto& [name, content] : entries) {
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    if (source == nullptr || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0)
      throw std::runtime_error("zip add " + name);
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip close");
  zip_source_open(buffer);
  zip_source_seek(buffer, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(buffer);
  zip_source_seek(buffer, 0, SEEK_SET);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  zip_source_read(buffer, bytes.data(), bytes.size());
  zip_source_close(buffer);
  zip_source_free(buffer);
  zip_error_fini(&error);
  return bytes;
}

inline std::string Metadata(const std::vector<std::string>& fileNames, int contentType = -1) {
  Json entries = Json::array();
  for (const auto& name : fileNames)
    entries.push_back(Json{{"file_name", name}, {"copies", 1}, {"file_content_type", contentType}});
  return entries.dump();
}

// Does what the test says for each Print; reads no keys.
class TScriptedTarget final : public TClientPrintPrinterParser {
 public:
  using TPrintStep = std::function<void(TClientPrintPrinterParser& self, TJobFileInfo& description, TPrinter& printer)>;
  TScriptedTarget(bool usesPrinter, TPrintStep step) : usesPrinter_(usesPrinter), step_(std::move(step)) {}
  bool UsesPrinter() const override { return usesPrinter_; }
  void Print(TJobFileInfo& description, TPrinter& printer) override {
    if (step_) step_(*this, description, printer);
  }

 private:
  bool usesPrinter_;
  TPrintStep step_;
};

}  // namespace kestrane::test
