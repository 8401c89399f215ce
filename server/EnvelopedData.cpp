/*
 * Decrypts a base64 CMS enveloped-data message with a recipient certificate and its key, and
 * returns the plaintext as a string. OpenSSL's EVP encoder decodes the base64, the DER is parsed
 * as CMS and its type is checked, and then CMS_decrypt writes into a memory BIO. Every failure
 * throws EDecryptError, with OpenSSL's oldest queued error appended when there is one.
 */
#include "server/EnvelopedData.h"

#include <memory>
#include <vector>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>

namespace kestrane {

namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct CmsFree {
  void operator()(CMS_ContentInfo* cms) const { CMS_ContentInfo_free(cms); }
};
struct EncodeCtxFree {
  void operator()(EVP_ENCODE_CTX* ctx) const { EVP_ENCODE_CTX_free(ctx); }
};

// Only the oldest queued error goes into the message; the rest of the queue is cleared so that a
// later call does not report it.
[[noreturn]] void ThrowOpenSsl(const char* what) {
  const unsigned long code = ERR_get_error();
  std::string text = what;
  if (code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += std::string(" (") + buffer + ")";
  }
  ERR_clear_error();
  throw EDecryptError(text);
}

std::vector<unsigned char> DecodeBase64(std::string_view text) {
  std::unique_ptr<EVP_ENCODE_CTX, EncodeCtxFree> ctx(EVP_ENCODE_CTX_new());
  if (!ctx) ThrowOpenSsl("Out of memory");
  // Each 4 characters give at most 3 bytes, and the extra 3 cover a final unpadded group: 10
  // characters get room for 9 bytes and decode to at most 7.
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  EVP_DecodeInit(ctx.get());
  int written = 0;
  int tail = 0;
  if (EVP_DecodeUpdate(ctx.get(), out.data(), &written, reinterpret_cast<const unsigned char*>(text.data()),
                       static_cast<int>(text.size())) < 0 ||
      EVP_DecodeFinal(ctx.get(), out.data() + written, &tail) != 1)
    throw EDecryptError("Invalid base64 text");
  out.resize(static_cast<std::size_t>(written + tail));
  // Input that yields no bytes at all is refused like malformed text.
  if (out.empty()) throw EDecryptError("Invalid base64 text");
  return out;
}

}  // namespace

std::string DecryptEnvelopedBase64(const TCertificate& recipient, std::string_view base64) {
  // The limit bounds the decoded buffer, which keeps its size within the int that BIO_new_mem_buf
  // takes.
  if (base64.size() > 16 * 1024 * 1024) throw EDecryptError("The encrypted message is too large");
  const auto der = DecodeBase64(base64);
  std::unique_ptr<BIO, BioFree> in(BIO_new_mem_buf(der.data(), static_cast<int>(der.size())));
  std::unique_ptr<CMS_ContentInfo, CmsFree> cms(d2i_CMS_bio(in.get(), nullptr));
  if (!cms) ThrowOpenSsl("The data is not a CMS message");
  if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_enveloped) {
    // This throw does not go through ThrowOpenSsl, so the queue is cleared here.
    ERR_clear_error();
    throw EDecryptError("The CMS message is not enveloped data");
  }
  std::unique_ptr<BIO, BioFree> out(BIO_new(BIO_s_mem()));
  // Naming the recipient certificate makes OpenSSL refuse a message addressed to someone else instead
  // of returning random bytes.
  if (CMS_decrypt(cms.get(), recipient.Key(), recipient.Cert(), nullptr, out.get(), 0) != 1)
    ThrowOpenSsl("The message could not be decrypted with the session certificate");
  // The memory BIO owns these bytes; the string copies them before out frees the BIO.
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace kestrane
