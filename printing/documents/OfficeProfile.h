#pragma once
// The pristine LibreOffice profile that every new instance starts from: made once by a LibreOffice
// that is started with the helper's settings and ended before it sees any document, kept in the
// agent's private folder for as long as the same LibreOffice and helper are installed, and only ever
// copied. A start from a copy skips the profile's building, and no document's traces can reach it.

#include <filesystem>
#include <stop_token>

#include "printing/documents/OfficeInstance.h"

namespace kestrane {

// The pristine profile for `tools`, made now when there is none yet; empty when it cannot be made in
// time (the instance then builds its own, as LibreOffice does). EOfficeMissing when the helper cannot run.
std::filesystem::path PristineOfficeProfile(const TOfficeTools& tools, TOfficeInstance::TClock::time_point deadline,
                                            const std::stop_token& stop = {});

}  // namespace kestrane
