/*
 * Keeps token records in one JSON file whose payload is sealed with AES-GCM, and finds or creates
 * the key that opens it. A read goes from the file through the wrapper checks, base64 and
 * decryption to a JSON object of members, decoded singly or all together. A change loads the whole
 * map, edits it and seals it all again. Operations that need the records or the key take mutex_
 * first, then for a change the file lock; the private methods rely on that. updateLocked tells the
 * key lookup whether the file lock is already held.
 */
#include "vault/file_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/config_dir.hpp"
#include "crypto/aead.hpp"
#include "crypto/base64.hpp"
#include "crypto/digest.hpp"
#include "crypto/random.hpp"
#include "crypto/secret.hpp"
#include "util/files.hpp"
#include "util/json_member.hpp"
#include "util/json_output.hpp"
#include "util/quote.hpp"

namespace eqo::vault {
namespace {

constexpr const char* kFileName = "cred.json";
// Written by save and the only version loadMembers accepts, so raising it alone makes existing
// files unreadable.
constexpr int kFormatVersion = 1;
constexpr const char* kUnavailableText =
    "keychain unavailable on this system (libsecret not found / Secret Service not running). "
    "Install/start the OS secret service.";
constexpr const char* kNoCollectionText =
    "the keyring has no login collection: create one, e.g. by logging in to a desktop session "
    "once, or use EQO_MASTER_KEY";
constexpr const char* kLockedText =
    "unlock your keyring (for example by logging in to your desktop session) and try again; "
    "the eqo master key is kept there and no new one is created while it is locked";

Error corrupt(const std::string& detail) {
  return Error(fmt::format("{}: {}", kErrCorrupt.text, detail)).mark(kErrCorrupt);
}

Error withText(const Sentinel& sentinel, const char* text, Error cause) {
  return Error::withCause(fmt::format("{}: {}", sentinel.text, text), std::move(cause))
      .mark(sentinel);
}

// Translates the keyring's sentinels into the store's own. A missing service and a missing
// collection share one sentinel and differ only in the advice given; an unrecognised failure just
// gets the "store" prefix.
Error fromKeyring(Error cause) {
  if (cause.is(kErrNoSuchSecret))
    return Error::withCause(std::string(kErrNotFound.text), cause).mark(kErrNotFound);
  if (cause.is(kErrKeyringUnavailable)) {
    return withText(kErrStoreKeyringUnavailable, kUnavailableText, std::move(cause));
  }
  if (cause.is(kErrKeyringNoCollection)) {
    return withText(kErrStoreKeyringUnavailable, kNoCollectionText, std::move(cause));
  }
  if (cause.is(kErrKeyringLocked))
    return withText(kErrStoreKeyringLocked, kLockedText, std::move(cause));
  return Error::wrap("store", std::move(cause));
}

// The 32-byte key that `text` holds in base64; nothing when it holds
// anything else, whose bytes are wiped.
std::optional<std::string> decodeKey(std::string_view text) {
  auto decoded = crypto::base64Decode(text);
  if (!decoded) return std::nullopt;
  crypto::Secret key(std::move(*decoded));
  // Valid base64 is not enough: a text that decodes to 16 bytes is refused too.
  if (key.text().size() != crypto::kAesKeySize) return std::nullopt;
  return std::move(key.text());
}

// A stored key that does not decode is an error, not an absent key, so it is never replaced by a
// new one that could not open the existing file.
Result<std::string> decodeStoredKey(const crypto::Secret& stored) {
  auto key = decodeKey(stored.text());
  if (!key) return fail(corrupt("master key corrupt"));
  return std::move(*key);
}

// The string of a wrapper member, "" when it is absent (as an unset field).
Result<std::string> wrapperString(const Json& wrapper, const char* key) {
  auto value = optionalMember<std::string>(wrapper, key);
  if (!value) return fail(corrupt(fmt::format("wrapper parse: {}: not a string", key)));
  return value->value_or("");
}

Result<Json> parseWrapper(const std::string& data) {
  Json wrapper;
  try {
    wrapper = Json::parse(data);
  } catch (const Json::exception& e) {
    return fail(corrupt(fmt::format("wrapper parse: {}", e.what())));
  }
  if (!wrapper.is_object()) return fail(corrupt("wrapper parse: not an object"));
  auto version = wrapper.find("version");
  // A missing version passes here and is refused in loadMembers as version 0. A string such as "1"
  // must stop here, because value("version", 0) would throw on it outside any try block.
  if (version != wrapper.end() && !version->is_number_integer()) {
    return fail(corrupt("wrapper parse: version: not an integer"));
  }
  return wrapper;
}

Result<TokenRecord> decodeMember(const std::string& handle, const nlohmann::json& value) {
  auto record = recordFromJson(value);
  if (!record) {
    return fail(corrupt(fmt::format("inner parse: {}: {}", handle, record.error().message())));
  }
  // The member name and the handle derived from the record must agree; otherwise a lookup of one
  // handle would return the record of another.
  if (record->handleString() != handle) {
    return fail(corrupt(fmt::format("inner parse: {}: holds the record of {}", handle,
                                    quote(record->handleString()))));
  }
  return std::move(*record);
}

}  // namespace

Result<std::unique_ptr<FileStore>> FileStore::open(const Environment& env,
                                                   std::shared_ptr<Keyring> keyring) {
  auto dir = configDir(env);
  if (!dir) return fail(wrapf(dir.error(), "store: resolve home"));
  // The variable is read once, here; later changes to the environment do not reach this store.
  return std::make_unique<FileStore>(*dir + "/" + kFileName, env.get(kMasterKeyVariable),
                                     std::move(keyring));
}

FileStore::FileStore(std::string path, std::optional<std::string> keyFromEnv,
                     std::shared_ptr<Keyring> keyring)
    : path_(std::move(path)), keyFromEnv_(std::move(keyFromEnv)), keyring_(std::move(keyring)) {}

Result<> FileStore::checkKey(const ContextPtr& context) {
  std::lock_guard guard(mutex_);
  // Holds no file lock, hence false. This may create the key in the keyring, but it does not read
  // the file, so success does not show that the key opens it.
  if (auto key = masterKey(context, false); !key) return fail(std::move(key).error());
  return {};
}

Result<> FileStore::remove(const ContextPtr& context, const std::string& handle) {
  std::lock_guard guard(mutex_);
  auto lock = lockForUpdate(context, false);
  if (!lock) {
    // No directory, so no file and nothing to delete.
    if (lock.error().is(kErrFileNotFound)) return fail(kErrNotFound);
    return fail(std::move(lock).error());
  }
  // Passing false here would let the key lookup wait for the very lock this call holds.
  auto records = EQO_TRY(load(context, true));
  // An unknown handle returns before save, leaving the file untouched.
  if (records.erase(handle) == 0) return fail(kErrNotFound);
  return save(context, records);
}

Result<TokenRecord> FileStore::get(const ContextPtr& context, const std::string& handle) {
  std::lock_guard guard(mutex_);
  // Decodes only the requested record, so another member that does not decode does not hinder it,
  // whereas list and the changing operations fail on it. No file lock is taken: reading relies on
  // save replacing the file atomically.
  auto members = EQO_TRY(loadMembers(context, false));
  auto it = members.find(handle);
  if (it == members.end()) return fail(kErrNotFound);
  return decodeMember(handle, *it);
}

Result<std::vector<TokenRecord>> FileStore::list(const ContextPtr& context) {
  std::lock_guard guard(mutex_);
  auto records = EQO_TRY(load(context, false));
  std::vector<TokenRecord> out;
  out.reserve(records.size());
  for (auto& [handle, record] : records) out.push_back(std::move(record));
  return out;
}

Result<> FileStore::put(const ContextPtr& context, TokenRecord& record) {
  std::lock_guard guard(mutex_);
  // The map key must equal what decodeMember derives on the next read. The caller's record is
  // changed even if a later step fails.
  record.handle = record.handleString();
  auto lock = EQO_TRY(lockForUpdate(context, true));
  auto records = EQO_TRY(load(context, true));
  records[record.handle] = record;
  return save(context, records);
}

// Compare and swap on the refresh token the caller last saw. If the caller read "A" and another
// process has since stored "B", the result is false and the newer record stays. Comparing and
// saving under one lock leaves no gap between them.
Result<bool> FileStore::replaceIfUnchanged(const ContextPtr& context, TokenRecord& record,
                                           const std::string& refreshToken) {
  std::lock_guard guard(mutex_);
  record.handle = record.handleString();
  auto lock = lockForUpdate(context, false);
  if (!lock) {
    if (lock.error().is(kErrFileNotFound)) return false;  // no directory, no record
    return fail(std::move(lock).error());
  }
  auto records = EQO_TRY(load(context, true));
  auto it = records.find(record.handle);
  if (it == records.end() || !crypto::constantTimeEquals(it->second.refreshToken, refreshToken)) {
    return false;
  }
  it->second = record;
  EQO_CHECK(save(context, records));
  return true;
}

Result<FileLock> FileStore::lockForUpdate(const ContextPtr& context, bool createDirectory) const {
  if (createDirectory) EQO_CHECK(ensureDirectory());
  // The lock sits on a file of its own, so replacing path_ in save does not disturb it. Callers
  // must keep the returned lock alive until their save is done.
  std::string lockPath = path_ + ".lock";
  return FileLock::acquire(context, lockPath,
                           {.createDirectory = false,
                            .errorPrefix = "store: lock " + lockPath,
                            .waitPrefix = "store: waiting for the credential lock"});
}

Result<FileStore::Records> FileStore::load(const ContextPtr& context, bool updateLocked) {
  auto members = EQO_TRY(loadMembers(context, updateLocked));
  Records records;
  for (const auto& [handle, value] : members.items()) {
    // The members come sorted by handle, so the hint at the end is right for each one and spares a
    // tree search.
    records.emplace_hint(records.end(), handle, EQO_TRY(decodeMember(handle, value)));
  }
  return records;
}

Result<nlohmann::json> FileStore::loadMembers(const ContextPtr& context, bool updateLocked) {
  auto data = readFile(path_);
  if (!data) {
    // A missing file is an empty vault and needs no key. Other read failures stay errors;
    // otherwise the next write would replace an unreadable file with a nearly empty one.
    if (data.error().is(kErrFileNotFound)) return nlohmann::json::object();
    return fail(wrapf(data.error(), "store: read {}", path_));
  }
  auto wrapper = EQO_TRY(parseWrapper(*data));
  int version = wrapper.value("version", 0);
  if (version != kFormatVersion) {
    return fail(corrupt(fmt::format("unsupported cred version {}", version)));
  }
  auto nonce = crypto::base64Decode(EQO_TRY(wrapperString(wrapper, "nonce")));
  if (!nonce) return fail(corrupt(fmt::format("nonce decode: {}", nonce.error().message())));
  auto sealed = crypto::base64Decode(EQO_TRY(wrapperString(wrapper, "ct")));
  if (!sealed) return fail(corrupt(fmt::format("ct decode: {}", sealed.error().message())));

  // The key is asked for only after the wrapper has parsed, so a malformed file fails without
  // touching the keyring.
  auto key = EQO_TRY(masterKey(context, updateLocked));
  auto cipher = crypto::AesGcm::create(key);
  if (!cipher) return fail(wrapf(cipher.error(), "store: aes init"));
  auto opened = cipher->open(*nonce, *sealed);
  if (!opened) {
    // Authentication fails for a wrong key as well as for altered data; GCM cannot tell them
    // apart, so both count as corrupt.
    if (opened.error().is(crypto::kErrAuthFailed)) {
      return fail(corrupt(fmt::format("decrypt: {}", opened.error().message())));
    }
    return fail(wrapf(opened.error(), "store: gcm init"));
  }
  crypto::Secret plain(std::move(*opened));

  // Not ordered_json: its objects find keys by linear search, which makes
  // reading a thousand records quadratic. Handles come out sorted either way.
  nlohmann::json inner;
  try {
    inner = nlohmann::json::parse(plain.text());
  } catch (const nlohmann::json::exception& e) {
    return fail(corrupt(fmt::format("inner parse: {}", e.what())));
  }
  if (!inner.is_object()) return fail(corrupt("inner parse: not an object"));
  auto members = inner.find("records");
  // A missing or null "records" means no records; any other non-object is corrupt.
  if (members == inner.end() || members->is_null()) return nlohmann::json::object();
  if (!members->is_object()) return fail(corrupt("inner parse: records: not an object"));
  return std::move(*members);
}

Result<> FileStore::save(const ContextPtr& context, const Records& records) {
  // On a first put, load found no file and returned without a key, so this is where the key is
  // looked up or created.
  auto key = EQO_TRY(masterKey(context, true));
  auto cipher = crypto::AesGcm::create(key);
  if (!cipher) return fail(wrapf(cipher.error(), "store: aes init"));

  // Written piece by piece: building one ordered_json object of every
  // record would look each handle up linearly, quadratic in their number.
  crypto::Secret plain("{\"records\":{");
  try {
    for (const auto& [handle, record] : records) {
      // The text ends in '{' only before the first member, as each member ends in '}'. Two records
      // give {"records":{"a":{...},"b":{...}}}.
      if (plain.text().back() != '{') plain.text() += ',';
      // dump escapes quotes and control characters in the handle, and throws on invalid UTF-8,
      // which the catch below turns into an error.
      plain.text() += Json(handle).dump();
      plain.text() += ':';
      crypto::Secret member(toJson(record).dump());
      plain.text() += member.text();
    }
  } catch (const Json::exception& e) {
    return fail(errorf("store: marshal: {}", e.what()));
  }
  plain.text() += "}}";

  // Each save needs a fresh nonce: reusing one under the same key breaks GCM. It is not secret and
  // is stored beside the ciphertext.
  auto nonce = crypto::randomBytes(crypto::kGcmNonceSize);
  if (!nonce) return fail(wrapf(nonce.error(), "store: nonce"));
  auto sealed = cipher->seal(*nonce, plain.text());
  if (!sealed) return fail(wrapf(sealed.error(), "store: seal"));

  Json wrapper = Json::object();
  wrapper["version"] = kFormatVersion;
  wrapper["nonce"] = crypto::base64Encode(*nonce);
  wrapper["ct"] = crypto::base64Encode(*sealed);
  std::string text;
  try {
    text = wrapper.dump(2);
  } catch (const Json::exception& e) {
    return fail(errorf("store: marshal wrapper: {}", e.what()));
  }

  // put has already done this through lockForUpdate, but remove and replaceIfUnchanged have not.
  EQO_CHECK(ensureDirectory());
  auto written = writeFileAtomic(path_, text, 0600);
  if (!written) return fail(Error::wrap("store", std::move(written).error()));
  return {};
}

Result<> FileStore::ensureDirectory() const {
  std::string dir = std::filesystem::path(path_).parent_path().string();
  if (auto made = makeDirs(dir); !made) return fail(wrapf(made.error(), "store: mkdir {}", dir));
  // Applied to an existing directory too, so one with mode 0755 is narrowed to 0700.
  if (::chmod(dir.c_str(), 0700) != 0) {
    return fail(wrapf(errnoError(errno), "store: chmod {}", dir));
  }
  return {};
}

Result<std::string_view> FileStore::masterKey(const ContextPtr& context, bool updateLocked) {
  // A real key is 32 bytes, so empty can only mean not found yet. A failed lookup leaves key_
  // empty and the next call tries again.
  if (!key_.text().empty()) return key_.text();
  if (keyFromEnv_) {
    auto key = decodeKey(*keyFromEnv_);
    // A variable that is set but unusable is an error, with no fallback to the keyring, whose key
    // may be a different one.
    if (!key) {
      return fail(corrupt(fmt::format("{} is set but is not a base64-encoded {}-byte key",
                                      kMasterKeyVariable, crypto::kAesKeySize)));
    }
    key_.text() = std::move(*key);
    return key_.text();
  }
  key_.text() = EQO_TRY(keyFromKeyring(context, updateLocked));
  return key_.text();
}

Result<std::string> FileStore::keyFromKeyring(const ContextPtr& context, bool updateLocked) {
  auto stored = keyring_->read(kKeyringService, kKeyringAccount);
  if (stored) return decodeStoredKey(crypto::Secret(std::move(*stored)));
  if (!stored.error().is(kErrNoSuchSecret)) return fail(fromKeyring(std::move(stored).error()));

  // Creating the key happens under the update lock, and the keyring is asked
  // again once it is held: two processes must never store different keys.
  std::optional<FileLock> lock;
  // Held until createKey has returned. The directory is created because the lock file lives in it.
  if (!updateLocked) lock.emplace(EQO_TRY(lockForUpdate(context, true)));
  stored = keyring_->read(kKeyringService, kKeyringAccount);
  if (stored) return decodeStoredKey(crypto::Secret(std::move(*stored)));
  if (!stored.error().is(kErrNoSuchSecret)) return fail(fromKeyring(std::move(stored).error()));
  return createKey();
}

// Call only with the update lock held and after the keyring reported no secret: store replaces
// what is there, and losing an existing key would make its file unreadable.
Result<std::string> FileStore::createKey() {
  auto made = crypto::randomBytes(crypto::kAesKeySize);
  if (!made) return fail(wrapf(made.error(), "store: generate master key"));
  crypto::Secret key(std::move(*made));
  crypto::Secret text(crypto::base64Encode(key.text()));
  auto stored = keyring_->store(kKeyringService, kKeyringAccount, text.text());
  if (!stored) return fail(fromKeyring(std::move(stored).error()));

  // Use the key only once the keyring is known to hold it: a key that was
  // not kept would leave the file unreadable after this write.
  auto readBack = keyring_->read(kKeyringService, kKeyringAccount);
  // An absent secret is let through to the mismatch error below; other failures keep their own
  // sentinel.
  if (!readBack && !readBack.error().is(kErrNoSuchSecret)) {
    return fail(fromKeyring(std::move(readBack).error()));
  }
  crypto::Secret kept(readBack ? std::move(*readBack) : std::string());
  if (!readBack || !crypto::constantTimeEquals(kept.text(), text.text())) {
    return fail(
        Error("store: the keyring did not keep the new master key (it reads back "
              "differently); not using it"));
  }
  // Returns the raw bytes, not the base64 text that the keyring holds.
  return std::move(key.text());
}

}  // namespace eqo::vault
