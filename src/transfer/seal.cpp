#include "transfer/seal.hpp"

#include "crypto/aead.hpp"
#include "crypto/pbkdf2.hpp"
#include "crypto/random.hpp"
#include "crypto/secret.hpp"

namespace eqo::transfer {
namespace {

Result<crypto::AesGcm> cipherFor(std::string_view passphrase, std::string_view salt) {
  crypto::Secret key(EQO_TRY(deriveKey(passphrase, salt)));
  return crypto::AesGcm::create(key.text());
}

}  // namespace

// The iteration count is not written into the bundle. Changing it gives another key for the same
// passphrase, and existing bundles then fail to open as if the passphrase were wrong.
Result<std::string> deriveKey(std::string_view passphrase, std::string_view salt) {
  return crypto::pbkdf2Sha256(passphrase, salt, kKdfIterations, crypto::kAesKeySize);
}

Result<std::string> seal(const Bundle& bundle, std::string_view passphrase) {
  if (passphrase.empty()) return failf("empty passphrase");
  crypto::Secret payload(toJson(bundle).dump());
  std::string salt = EQO_TRY(crypto::randomBytes(kSaltSize));
  crypto::AesGcm cipher = EQO_TRY(cipherFor(passphrase, salt));
  std::string nonce = EQO_TRY(crypto::randomBytes(kNonceSize));
  auto sealed = cipher.seal(nonce, payload.text(), kBundleMagic);
  if (!sealed) return fail(std::move(sealed).error());
  std::string out;
  out.reserve(kBundleMagic.size() + salt.size() + nonce.size() + sealed->size());
  out.append(kBundleMagic).append(salt).append(nonce).append(*sealed);
  return out;
}

Result<Bundle> open(std::string_view sealed, std::string_view passphrase) {
  if (!sealed.starts_with(kBundleMagic)) return failf("not an eqo bundle");
  std::string_view rest = sealed.substr(kBundleMagic.size());
  if (rest.size() < kSaltSize + kNonceSize + kTagSize) return failf("bundle is truncated");
  std::string_view salt = rest.substr(0, kSaltSize);
  std::string_view nonce = rest.substr(kSaltSize, kNonceSize);
  std::string_view body = rest.substr(kSaltSize + kNonceSize);

  crypto::AesGcm cipher = EQO_TRY(cipherFor(passphrase, salt));
  auto opened = cipher.open(nonce, body, kBundleMagic);
  if (!opened) {
    if (opened.error().is(crypto::kErrAuthFailed)) {
      return failf("wrong passphrase, or the bundle was modified");
    }
    return fail(std::move(opened).error());
  }
  crypto::Secret payload(std::move(*opened));
  Json document = Json::parse(payload.text(), nullptr, false);
  if (document.is_discarded()) {
    return fail(errorf("bundle payload: invalid JSON"));
  }
  // A later format may change any other member: tell about the version first.
  if (document.is_object()) {
    auto version = document.find("version");
    if (version != document.end() && version->is_number_integer() &&
        version->get<long long>() != kBundleVersion) {
      return failf("bundle version {} is not supported by this eqo; upgrade it",
                   version->get<long long>());
    }
  }
  auto bundle = bundleFromJson(document);
  if (!bundle) return fail(wrapf(bundle.error(), "bundle payload"));
  if (bundle->version != kBundleVersion) {
    return failf("bundle version {} is not supported by this eqo; upgrade it", bundle->version);
  }
  return bundle;
}

}  // namespace eqo::transfer
