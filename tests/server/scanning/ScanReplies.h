#pragma once
// What a page received for one scan request, and what the pictures in it hold.

#include <FreeImage.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/Json.h"
#include "fixtures/PdfReadBack.h"
#include "server/scanning/ScanPage.h"
#include "support/TempDir.h"

namespace kestrane::test {

struct TDecoded {
  int pages = 0;
  int width = 0, height = 0, bpp = 0;
  std::vector<std::uint8_t> levels;  // the distinct grey levels of the first page
};

inline TDecoded Decode(const std::string& bytes) {
  TDecoded decoded;
  std::vector<BYTE> data(bytes.begin(), bytes.end());
  FIMEMORY* memory = FreeImage_OpenMemory(data.data(), static_cast<DWORD>(data.size()));
  const FREE_IMAGE_FORMAT format = FreeImage_GetFileTypeFromMemory(memory, 0);
  FIBITMAP* first = nullptr;
  FIMULTIBITMAP* multi = nullptr;
  if (format == FIF_TIFF) {
    multi = FreeImage_LoadMultiBitmapFromMemory(format, memory, 0);
    decoded.pages = multi != nullptr ? FreeImage_GetPageCount(multi) : 0;
    if (decoded.pages > 0) first = FreeImage_Clone(FreeImage_LockPage(multi, 0));
  } else if (format != FIF_UNKNOWN) {
    first = FreeImage_LoadFromMemory(format, memory, 0);
    decoded.pages = first != nullptr ? 1 : 0;
  }
  if (first != nullptr) {
    decoded.width = static_cast<int>(FreeImage_GetWidth(first));
    decoded.height = static_cast<int>(FreeImage_GetHeight(first));
    decoded.bpp = static_cast<int>(FreeImage_GetBPP(first));
    FIBITMAP* grey = FreeImage_ConvertToGreyscale(first);
    std::vector<bool> seen(256);
    for (unsigned y = 0; y < FreeImage_GetHeight(grey); ++y) {
      const BYTE* line = FreeImage_GetScanLine(grey, static_cast<int>(y));
      for (unsigned x = 0; x < FreeImage_GetWidth(grey); ++x) seen[line[x]] = true;
    }
    for (int level = 0; level < 256; ++level)
      if (seen[static_cast<std::size_t>(level)]) decoded.levels.push_back(static_cast<std::uint8_t>(level));
    FreeImage_Unload(grey);
    FreeImage_Unload(first);
  }
  if (multi != nullptr) {
    FreeImage_UnlockPage(multi, FreeImage_LockPage(multi, 0), FALSE);
    FreeImage_CloseMultiBitmap(multi, 0);
  }
  FreeImage_CloseMemory(memory);
  return decoded;
}

inline std::size_t PdfPages(const std::string& bytes) {
  TempDir dir;
  return ReadPdf(dir.Write("scan.pdf", bytes)).size();
}

// The replies of one request: the opening text, the binaries' payloads, and the end.
struct TReplies {
  Json first;
  std::vector<std::string> binaries;
  std::vector<Json> texts;  // every text after the first
};

// The replies of the request `id` once it has ended; the page's other requests are left out.
inline TReplies Collect(TScanPage& page, const std::string& id) {
  TReplies replies;
  bool first = true;
  for (const Frame& frame : page.WaitForEnd(id)) {
    const bool ours = frame.binary ? frame.bytes.ends_with(id) : JsonString(Json::parse(frame.bytes), "id") == id;
    if (!ours) continue;
    if (frame.binary)
      replies.binaries.push_back(Payload(frame, id));
    else if (first)
      replies.first = Text(frame);
    else
      replies.texts.push_back(Text(frame));
    first = first && frame.binary;
  }
  return replies;
}

inline Json Starting(const std::string& id) {
  return {{"id", id}, {"type", "message"}, {"data", {{"result", "Parsing OK. Starting scanning"}}}};
}
inline Json Last(const std::string& id) { return {{"id", id}, {"type", "message"}, {"last", true}}; }
inline Json Error(const std::string& id, const std::string& text) {
  return {{"id", id}, {"type", "error"}, {"data", text}};
}

// The text of the one error a refused request ends with, its last reply after it; the connection stays.
inline std::string Refused(TScanPage& page, const Json& data, const std::string& id) {
  page.Send(id, data);
  const TReplies replies = Collect(page, id);
  if (!replies.binaries.empty() || replies.texts != std::vector<Json>{Last(id)} || JsonString(replies.first, "type") != "error")
    return "not one error and the last reply: " + replies.first.dump();
  return JsonString(replies.first, "data");
}

}  // namespace kestrane::test
