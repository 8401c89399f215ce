#pragma once
// What a file holds, told by its content (libmagic), as a MIME type.

#include <string>

namespace kestrane {

// "application/octet-stream" when nothing is recognised; EPrinter when the file cannot be read.
std::string FileMimeType(const std::string& path);

// Word-processor documents, spreadsheets and presentations, by their MIME type.
bool IsOfficeMimeType(const std::string& mimeType);

// The LibreOffice application that prints such a type: "calc", "impress" or "writer".
std::string OfficeModuleOf(const std::string& mimeType, const std::string& fileName);

}  // namespace kestrane
