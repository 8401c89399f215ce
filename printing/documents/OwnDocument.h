#pragma once
// The document around a renderer's pages: the printer's open one (a group prints several files as
// one document), or one of the renderer's own that is begun here and ended however drawing ends.

#include <cstdint>
#include <functional>

namespace kestrane {

class TPrinter;

// Runs `drawPages` in the open document, or in a new drawn one that is then ended: after a failure
// too, so the pages drawn so far still print and the failure reaches the caller. A new document for
// no pages at all is aborted, as it would print a blank sheet. The job id of a new document, else 0.
std::uint32_t PrintInDocument(TPrinter& printer, bool noPages, const std::function<void()>& drawPages);

}  // namespace kestrane
