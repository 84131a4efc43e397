/*
 * Encrypts and authenticates text with AES-256-GCM through OpenSSL. An AesGcm object owns the key
 * and wipes it when destroyed; seal and open each set up a fresh cipher context from that key and
 * the given nonce. The sealed form is the ciphertext followed by the tag, without the nonce, so
 * the caller must keep the nonce and the additional data to open it again.
 */
#include "crypto/aead.hpp"

#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "crypto/openssl_error.hpp"

namespace eqo::crypto {
namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}
unsigned char* bytes(std::string& text) {
  return reinterpret_cast<unsigned char*>(text.data());
}

// Initialises in two passes because the nonce length must be set after the cipher is chosen and
// before the nonce is loaded.
Result<CipherContext> startCipher(std::string_view key, std::string_view nonce, bool encrypt) {
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) return fail(opensslError("cipher context"));
  int enc = encrypt ? 1 : 0;
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr) != 1 ||
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce), enc) != 1) {
    return fail(opensslError("cipher init"));
  }
  return ctx;
}

// A null output buffer tells OpenSSL that the bytes are authenticated but not encrypted. They must
// be fed before the text itself.
bool addAad(EVP_CIPHER_CTX* ctx, std::string_view aad) {
  int ignored = 0;
  return aad.empty() || EVP_CipherUpdate(ctx, nullptr, &ignored, bytes(aad), int(aad.size())) == 1;
}

}  // namespace

Result<AesGcm> AesGcm::create(std::string_view key) {
  // OpenSSL reads the key through a bare pointer without a length, so the size has to be right
  // from here on.
  if (key.size() != kAesKeySize) return failf("invalid key size {}", key.size());
  return AesGcm(std::string(key));
}

AesGcm::AesGcm(AesGcm&& other) noexcept : key_(std::move(other.key_)) {
  // A moved-from string has unspecified content; clearing it leaves the source with an empty key.
  other.key_.clear();
}

AesGcm& AesGcm::operator=(AesGcm&& other) noexcept {
  // Without this test, assigning an object to itself would wipe its own key.
  if (this != &other) {
    OPENSSL_cleanse(key_.data(), key_.size());
    key_ = std::move(other.key_);
    other.key_.clear();
  }
  return *this;
}

AesGcm::~AesGcm() {
  OPENSSL_cleanse(key_.data(), key_.size());
}

Result<std::string> AesGcm::seal(std::string_view nonce, std::string_view plaintext,
                                 std::string_view aad) const {
  // Only the length is checked. GCM requires that the caller never reuse a nonce under the same
  // key.
  if (nonce.size() != kGcmNonceSize) return failf("incorrect nonce length {}", nonce.size());
  auto ctx = EQO_TRY(startCipher(key_, nonce, true));
  // GCM ciphertext is as long as the plaintext, so with a 16-byte tag 100 bytes become 116.
  std::string out(plaintext.size() + kGcmTagSize, '\0');
  int written = 0;
  int finished = 0;
  if (!addAad(ctx.get(), aad) ||
      EVP_EncryptUpdate(ctx.get(), bytes(out), &written, bytes(plaintext), int(plaintext.size())) !=
          1 ||
      EVP_EncryptFinal_ex(ctx.get(), bytes(out) + written, &finished) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kGcmTagSize),
                          bytes(out) + plaintext.size()) != 1) {
    return fail(opensslError("gcm seal"));
  }
  return out;
}

Result<std::string> AesGcm::open(std::string_view nonce, std::string_view sealed,
                                 std::string_view aad) const {
  // Malformed input gets the same error as a failed check. The size test also keeps the
  // subtraction below from wrapping around.
  if (nonce.size() != kGcmNonceSize || sealed.size() < kGcmTagSize) return fail(kErrAuthFailed);
  auto ctx = EQO_TRY(startCipher(key_, nonce, false));
  std::size_t length = sealed.size() - kGcmTagSize;
  std::string tag(sealed.substr(length));
  std::string out(length, '\0');
  int written = 0;
  int finished = 0;
  if (!addAad(ctx.get(), aad) ||
      EVP_DecryptUpdate(ctx.get(), bytes(out), &written, bytes(sealed), int(length)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kGcmTagSize), tag.data()) != 1) {
    return fail(opensslError("gcm open"));
  }
  // This is where the tag is compared; the output so far is unverified, so on a mismatch it is
  // wiped instead of returned.
  if (EVP_DecryptFinal_ex(ctx.get(), bytes(out) + written, &finished) != 1) {
    OPENSSL_cleanse(out.data(), out.size());
    return fail(kErrAuthFailed);
  }
  return out;
}

}  // namespace eqo::crypto
