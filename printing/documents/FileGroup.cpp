/*
 * Unpacks a zip group archive into a new folder beside it, charging every write to an unpack
 * budget, then builds a description and renderer pair for each file that metadata.json lists. All
 * of this happens in the constructor, and an unpacking failure removes the folder again. Printing
 * maps group page numbers onto member pages and has the members draw into one document.
 */
#include "printing/documents/FileGroup.h"

#include <FreeImage.h>
#include <fmt/format.h>

#include <system_error>

#include "core/SafeJoin.h"
#include "core/Stream.h"
#include "platform/system/SmallFile.h"
#include "printing/documents/FileImage.h"
#include "printing/documents/FileText.h"
#include "printing/documents/FileTiff.h"
#include "printing/documents/FileWPDF.h"
#include "printing/documents/GroupBatches.h"
#include "printing/documents/JobFileInfoFactory.h"
#include "printing/documents/JobFilePath.h"
#include "printing/documents/UnpackBudget.h"
#include "printing/documents/ZipStreamReader.h"
#include "printing/printer/Printer.h"

namespace kestrane {
namespace {

// A 16 MiB cap on metadata.json. The read below asks for one byte more, so an oversize file is
// detected instead of being cut.
constexpr std::size_t kMaxGroupMetadataSize = 16 << 20;

// symlink_status does not follow links, so a link to a file is not counted as regular. An error
// yields a not-found status and hence false.
bool IsRegularFile(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error));
}

// By content first, by name when the content says nothing.
bool FreeImageCanRead(const std::filesystem::path& path) {
  FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
  if (format == FIF_UNKNOWN) format = FreeImage_GetFIFFromFilename(path.c_str());
  return format != FIF_UNKNOWN && FreeImage_FIFSupportsReading(format);
}

// The description gets a folder ending in "/", as JobFilePath expects, and one copy. The renderer
// keeps a raw pointer to it, which is why both are returned together and stored in one member.
template <class Info, class Renderer>
std::pair<std::unique_ptr<TJobFileInfo>, std::unique_ptr<TFileBase>> Make(const std::filesystem::path& path,
                                                                           TPrinter& printer) {
  auto info = std::make_unique<Info>();
  info->folder = path.parent_path().string() + "/";
  info->file_name = path.filename().string();
  info->copies = 1;
  auto renderer = std::make_unique<Renderer>(path.string(), printer, info.get());
  return {std::move(info), std::move(renderer)};
}

}  // namespace

std::unique_ptr<TFileBase> TJobFileGroupInfo::CreateFile(TPrinter& printer) {
  return std::make_unique<TFileGroup>(JobFilePath(*this), printer, this);
}

std::unique_ptr<TJobFileInfo> CreateFileGroupInfo(const Json&) { return std::make_unique<TJobFileGroupInfo>(); }

void RegisterFileGroupType() { RegisterJobFileType(7, CreateFileGroupInfo); }

// Example: "scan.v2.zip" in /jobs gives /jobs/scan_files, while a file named ".zip" keeps its
// whole name and gives /jobs/.zip_files.
std::filesystem::path TFileGroup::GroupFolder(const std::filesystem::path& groupFile) {
  std::string name = groupFile.filename().string();
  const std::size_t dot = name.find('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return groupFile.parent_path() / (name + "_files");
}

TFileGroup::TFileGroup(std::string filePath, TPrinter& printer, TJobFileGroupInfo* description)
    : TFileBase(std::move(filePath), printer, description) {
  const std::filesystem::path folder = GroupFolder(FilePath());
  std::error_code error;
  // A new folder of our own: nothing in it can be a link that an entry would write through.
  if (!std::filesystem::create_directory(folder, error) || error)
    throw EPrinter("Could not create the group file folder");
  // A group outside any request (a test, a tool) still keeps the disk's reserve.
  std::shared_ptr<TUnpackBudget> budget = description && description->unpackBudget
                                              ? description->unpackBudget
                                              : std::make_shared<TUnpackBudget>(TUnpackBudgetOptions{});
  // Only unpacking errors are caught here: the folder is removed and the error is rethrown.
  try {
    Unpack(folder, *budget);
  } catch (...) {
    // What a refused group had unpacked goes at once: the request's other jobs may still need the room.
    std::filesystem::remove_all(folder, error);
    throw;
  }
  AddMembers(folder);
}

TFileGroup::~TFileGroup() = default;

// Walks the archive entries in index order and joins each name under the folder through SafeJoin.
// Names ending in "/" only create folders, and files get their parent folders created on demand.
void TFileGroup::Unpack(const std::filesystem::path& folder, TUnpackBudget& budget) {
  TFileStream archive(FilePath(), TFileStream::Mode::Read);
  TZipStreamReader reader(archive);
  for (std::uint64_t index = 0; index < reader.Count(); ++index) {
    const std::string name = reader.Name(index);
    // Entries are only ever plain folders and plain files: a link entry's target is written as its content.
    const std::filesystem::path target = SafeJoin(folder, name);
    if (!name.empty() && name.back() == '/') {
      std::filesystem::create_directories(target);
      continue;
    }
    std::filesystem::create_directories(target.parent_path());
    // An entry that says it is too large is refused before a byte of it is written.
    const std::uint64_t stated = reader.StatedSize(index);
    if (stated <= static_cast<std::uint64_t>(INT64_MAX))
      if (const std::string refusal = budget.Refusal(name, static_cast<std::int64_t>(stated), folder); !refusal.empty())
        throw EUnpackBound(refusal);
    // Every byte of the entry is charged to the budget through the counting stream; Extract's own
    // limit of INT64_MAX does not bound it.
    TFileStream output(target, TFileStream::Mode::Create);
    TBudgetStream counted(output, budget, name, folder);
    reader.Extract(index, counted, INT64_MAX);
  }
}

// Appends one member per metadata entry in array order, which is the order in which their pages
// are numbered within the group.
void TFileGroup::AddMembers(const std::filesystem::path& folder) {
  const std::filesystem::path metadataPath = folder / "metadata.json";
  if (!IsRegularFile(metadataPath)) throw EJobFileInfo("Corrupted File range. Metadata file missing");
  std::string text;
  if (!ReadSmallFile(metadataPath, kMaxGroupMetadataSize + 1, text))
    throw EJobFileInfo("Corrupted File range. Metadata file missing");
  if (text.size() > kMaxGroupMetadataSize)
    throw EJobFileInfo(fmt::format("Corrupted File range. Metadata file is larger than {} bytes", kMaxGroupMetadataSize));
  Json entries;
  try {
    entries = ParseJson(text);
  } catch (const Json::exception& error) {
    throw EJobFileInfo(error.what());
  }
  if (!entries.is_array()) throw EJobFileInfo("Corrupted File range. Metadata corrupt");

  // Every entry needs file_name and file_type, and its path, joined under the folder with
  // SafeJoin, must be a regular file; otherwise the whole group is refused.
  for (const Json& entry : entries) {
    if (!entry.is_object() || !JsonHas(entry, "file_name") || !JsonHas(entry, "file_type"))
      throw EJobFileInfo("Corrupted File range. Metadata corrupt");
    const std::filesystem::path path = SafeJoin(folder, JsonString(entry, "file_name"));
    if (!IsRegularFile(path)) throw EJobFileInfo(fmt::format("Corrupted file range. {} not found", path.string()));
    std::pair<std::unique_ptr<TJobFileInfo>, std::unique_ptr<TFileBase>> member;
    switch (JsonInt(entry, "file_type", 0)) {
      case 0: member = Make<TJobFileImageInfo, TFileImage>(path, Printer()); break;
      case 1:
        // A type 1 entry that FreeImage cannot read is skipped silently, adding no member and no
        // pages.
        if (!FreeImageCanRead(path)) continue;
        member = Make<TJobFileImageInfo, TFileImage>(path, Printer());
        break;
      case 5: member = Make<TJobFilePDFInfo, TFileWPDF>(path, Printer()); break;
      case 6: member = Make<TJobFileTXTInfo, TFileWTXT>(path, Printer()); break;
      case 8: member = Make<TJobFileTIFInfo, TFileWTIF>(path, Printer()); break;
      default: throw EJobFileInfo(fmt::format("Invalid File Range. File {} not supported", path.string()));
    }
    members_.push_back({std::move(member.first), std::move(member.second)});
  }
}

// The total is cached after the first nonzero count; it is the sum of the members' counts.
int TFileGroup::GetPageCount() {
  if (pageCount_ != 0) return pageCount_;
  int total = 0;
  for (const TMember& member : members_) total += member.Renderer->GetPageCount();
  pageCount_ = total;
  return pageCount_;
}

// Member counts are taken fresh on each call. PlanGroupBatches turns the requested group page
// numbers into batches, each holding a member index and that member's own pages.
std::uint32_t TFileGroup::PrintPages(const TPageList& pages) {
  std::vector<int> counts;
  counts.reserve(members_.size());
  for (const TMember& member : members_) counts.push_back(member.Renderer->GetPageCount());
  const std::vector<TGroupBatch> batches = PlanGroupBatches(counts, pages);
  // An empty pass (the backs of a one-page group) prints nothing rather than a blank sheet.
  if (batches.empty()) return 0;

  TPrinter& printer = Printer();
  // When a caller already has a document open, the group draws into it and neither begins, ends
  // nor aborts it.
  const bool wasPrinting = printer.GetPrinting();
  if (!wasPrinting) {
    printer.SetRawMode(false);
    printer.BeginDoc();
  }
  try {
    for (std::size_t i = 0; i < batches.size(); ++i) {
      // Each batch after the first starts on a new sheet. The members find the printer already
      // printing and draw into this one document.
      if (i > 0) printer.NewPage();
      members_[batches[i].File].Renderer->PrintPages(batches[i].Pages);
    }
  } catch (...) {
    // A group that fails part way submits nothing: half a group is no document the page asked for.
    if (!wasPrinting && printer.GetPrinting()) {
      // A failing Abort is swallowed, so the original error is the one rethrown.
      try {
        printer.Abort();
      } catch (...) {  // NOLINT(bugprone-empty-catch)
      }
    }
    throw;
  }
  // Job 0 when drawing into the caller's document, since the caller owns that job.
  return wasPrinting ? 0 : static_cast<std::uint32_t>(printer.EndDoc());
}

}  // namespace kestrane
