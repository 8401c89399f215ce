/*
 * Gives out a description's password, decrypted once through OnDecrypt and then cached.
 */
#include "printing/documents/JobFileInfo.h"

#include "printing/printer/CustomPaperSize.h"

namespace kestrane {

TJobFileInfo::TJobFileInfo() = default;
TJobFileInfo::~TJobFileInfo() = default;

std::string TJobFileInfo::GetPassword() {
  if (!SupportsPassword() || password.empty()) return "";
  // An empty result is never cached, so OnDecrypt is asked again on the next call.
  if (!cachedPassword_.empty()) return cachedPassword_;
  if (!OnDecrypt) return "";
  cachedPassword_ = OnDecrypt(password);
  return cachedPassword_;
}

}  // namespace kestrane
