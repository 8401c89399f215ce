#pragma once
// One PDF document made of several, their pages one after the other, joined with qpdf: each part's pages
// are copied with what they use (a font once for all the pages of its part), and the parts' compressed
// streams go into the document as they are, never inflated and deflated again.

#include <memory>
#include <string>
#include <vector>

namespace kestrane {

class TJoinedPdf {
 public:
  TJoinedPdf();
  ~TJoinedPdf();
  TJoinedPdf(const TJoinedPdf&) = delete;
  TJoinedPdf& operator=(const TJoinedPdf&) = delete;

  // Appends the pages of the PDF document `part`; Exception when qpdf cannot read it.
  void Add(std::string part);
  // Writes the document of every part added to `fd` (not taken over); Exception when none was added.
  void Write(int fd);

 private:
  struct TPart;
  // The first part is the document the others' pages join; every part is read until the end is written.
  std::vector<std::unique_ptr<TPart>> parts_;
};

}  // namespace kestrane
