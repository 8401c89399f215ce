#pragma once
// Prints a file group: a zip archive of files with their list in "metadata.json". The archive is
// unpacked next to the group file, each listed file gets its renderer, the pages of all files are
// numbered one after the other, and the pages the group's range selects print as one document.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/Json.h"
#include "printing/documents/FileBase.h"
#include "printing/documents/UnpackBudget.h"

namespace kestrane {

class TJobFileGroupInfo final : public TJobFileInfoDuplexable {
 public:
  std::unique_ptr<TFileBase> CreateFile(TPrinter& printer) override;
};

// The description of a group entry; a group reads only the keys every page-oriented file has.
std::unique_ptr<TJobFileInfo> CreateFileGroupInfo(const Json& entry);
// Registers file groups as file type 7.
void RegisterFileGroupType();

class TFileGroup final : public TFileBase {
 public:
  // Unpacks the group, charging what it writes to the description's budget (the request's), and makes
  // the renderers of its files; every failure is raised from here, before anything prints.
  TFileGroup(std::string filePath, TPrinter& printer, TJobFileGroupInfo* description);
  ~TFileGroup() override;

  std::uint32_t PrintPages(const TPageList& pages) override;
  int GetPageCount() override;

  // Where a group file is unpacked: beside it, its name up to the first "." (unless the name starts
  // with it) followed by "_files".
  static std::filesystem::path GroupFolder(const std::filesystem::path& groupFile);
  std::size_t FileCount() const { return members_.size(); }

 private:
  struct TMember {
    std::unique_ptr<TJobFileInfo> Info;
    std::unique_ptr<TFileBase> Renderer;  // after its description: it goes first
  };

  void Unpack(const std::filesystem::path& folder, TUnpackBudget& budget);
  void AddMembers(const std::filesystem::path& folder);

  std::vector<TMember> members_;
  int pageCount_ = 0;
};

}  // namespace kestrane
