/*
 * Joins PDF documents by reading each part into its own qpdf handle and copying the pages of every
 * later part into the first part's document. Write has qpdf write that first document to memory
 * and then sends the buffer to the descriptor. Every part stays open until the joiner is
 * destroyed, because the pages copied from it are only written out at the end.
 */
#include "printing/documents/JoinedPdf.h"

#include <qpdf/qpdf-c.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "core/Exceptions.h"
#include "core/WriteAll.h"

namespace kestrane {
namespace {

void Check(qpdf_data qpdf, const char* doing) {
  if (qpdf_has_error(qpdf) == QPDF_FALSE) return;
  // The message carries qpdf's full text of its latest error.
  throw Exception(fmt::format("Unable to {} the document's parts: {}", doing,
                              qpdf_get_error_full_text(qpdf, qpdf_get_error(qpdf))));
}

}  // namespace

struct TJoinedPdf::TPart {
  explicit TPart(std::string bytes) : Bytes(std::move(bytes)), Qpdf(qpdf_init()) {
    // Errors are asked for after every call, and neither they nor warnings go to the agent's output.
    qpdf_silence_errors(Qpdf);
    qpdf_set_suppress_warnings(Qpdf, QPDF_TRUE);
  }
  ~TPart() { qpdf_cleanup(&Qpdf); }
  TPart(const TPart&) = delete;
  TPart& operator=(const TPart&) = delete;

  std::string Bytes;  // qpdf reads the part where it lies, as long as it is open
  qpdf_data Qpdf;
};

TJoinedPdf::TJoinedPdf() = default;
TJoinedPdf::~TJoinedPdf() = default;

void TJoinedPdf::Add(std::string part) {
  auto added = std::make_unique<TPart>(std::move(part));
  qpdf_read_memory(added->Qpdf, "part", added->Bytes.data(), added->Bytes.size(), nullptr);
  Check(added->Qpdf, "read");
  // The first part is the base document: its pages are already in it.
  if (!parts_.empty()) {
    const qpdf_data document = parts_.front()->Qpdf;
    const int pages = qpdf_get_num_pages(added->Qpdf);
    Check(added->Qpdf, "read");
    for (int page = 0; page < pages; ++page) {
      // Each page is appended at the end, so pages keep their part's order and parts keep the
      // order they were added in.
      qpdf_add_page(document, added->Qpdf, qpdf_get_page_n(added->Qpdf, static_cast<size_t>(page)), QPDF_FALSE);
      Check(document, "join");
    }
  }
  parts_.push_back(std::move(added));
}

void TJoinedPdf::Write(int fd) {
  if (parts_.empty()) throw Exception("Unable to join the document's parts: there are none");
  const qpdf_data document = parts_.front()->Qpdf;
  qpdf_init_write_memory(document);
  Check(document, "write");
  // The written bytes stay in the first part's qpdf buffer until that part is cleaned up.
  qpdf_write(document);
  Check(document, "write");
  // A failed write reports errno as WriteAll left it.
  if (!WriteAll(fd, qpdf_get_buffer(document), qpdf_get_buffer_length(document)))
    throw Exception(fmt::format("Unable to write the joined document: {}", std::strerror(errno)));
}

}  // namespace kestrane
