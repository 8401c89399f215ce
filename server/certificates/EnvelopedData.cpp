/*
 * Turns a base64 CMS EnvelopedData message into text with OpenSSL, using the session certificate
 * and its key as recipient. The text is decoded to DER, parsed as CMS, checked to be enveloped
 * data, then decrypted into a memory BIO whose bytes are copied out; each failure raises
 * EDecryptError.
 */
#include "server/certificates/EnvelopedData.h"

#include "server/certificates/OpenSslError.h"
#include "server/certificates/OpenSslHandles.h"

#include <memory>
#include <vector>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>

namespace kestrane {

namespace {

using CmsPtr = TCHandle<CMS_ContentInfo, CMS_ContentInfo_free>;
using EncodeCtxPtr = TCHandle<EVP_ENCODE_CTX, EVP_ENCODE_CTX_free>;

[[noreturn]] void ThrowOpenSsl(const char* what) { throw EDecryptError(OpenSslErrorText(what)); }

std::vector<unsigned char> DecodeBase64(std::string_view text) {
  EncodeCtxPtr ctx(EVP_ENCODE_CTX_new());
  if (!ctx) ThrowOpenSsl("Out of memory");
  // Every 4 base64 characters give at most 3 bytes, plus 3 spare; line breaks only shorten the
  // result.
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  EVP_DecodeInit(ctx.get());
  int written = 0;
  int tail = 0;
  if (EVP_DecodeUpdate(ctx.get(), out.data(), &written, reinterpret_cast<const unsigned char*>(text.data()),
                       static_cast<int>(text.size())) < 0 ||
      EVP_DecodeFinal(ctx.get(), out.data() + written, &tail) != 1)
    throw EDecryptError("Invalid base64 text");
  out.resize(static_cast<std::size_t>(written + tail));
  if (out.empty()) throw EDecryptError("Invalid base64 text");
  return out;
}

}  // namespace

std::string DecryptEnvelopedBase64(const TCertificate& recipient, std::string_view base64) {
  // 16 MiB of base64 keeps the int lengths passed to OpenSSL in range and bounds the decoded
  // buffer.
  if (base64.size() > 16 * 1024 * 1024) throw EDecryptError("The encrypted message is too large");
  const auto der = DecodeBase64(base64);
  BioPtr in(BIO_new_mem_buf(der.data(), static_cast<int>(der.size())));
  CmsPtr cms(d2i_CMS_bio(in.get(), nullptr));
  if (!cms) ThrowOpenSsl("The data is not a CMS message");
  if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_enveloped) {
    // The type check queued no OpenSSL reason; clearing keeps an older one from surfacing in a
    // later message.
    ERR_clear_error();
    throw EDecryptError("The CMS message is not enveloped data");
  }
  BioPtr out(BIO_new(BIO_s_mem()));
  // Naming the recipient certificate makes OpenSSL refuse a message addressed to someone else instead
  // of returning random bytes.
  if (CMS_decrypt(cms.get(), recipient.Key(), recipient.Cert(), nullptr, out.get(), 0) != 1)
    ThrowOpenSsl("The message could not be decrypted with the session certificate");
  char* data = nullptr;
  // data points into the BIO's own memory, freed with `out`, so it is copied into the string
  // before the return.
  const long size = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace kestrane
