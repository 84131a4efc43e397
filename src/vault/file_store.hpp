#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/secret.hpp"
#include "util/environment.hpp"
#include "util/file_lock.hpp"
#include "vault/keyring.hpp"
#include "vault/store.hpp"

namespace eqo::vault {

inline constexpr const char* kMasterKeyVariable = "EQO_MASTER_KEY";
inline constexpr const char* kKeyringService = "eqovault";
inline constexpr const char* kKeyringAccount = "master-key";

// The vault over one encrypted file, cred.json in the configuration
// directory, sealed with AES-256-GCM under a 32-byte master key taken from
// EQO_MASTER_KEY or else from the keyring (created there on first need).
//
// Every operation re-reads the file. Operations of one process are
// serialised by a mutex; a write also holds an exclusive flock on
// cred.json.lock for its whole read-modify-write, so that concurrent eqo
// processes never lose each other's updates.
class FileStore final : public Store {
 public:
  // Resolves the file's path from `env`; reads nothing and leaves the keyring
  // alone until an operation needs the key.
  static Result<std::unique_ptr<FileStore>> open(const Environment& env,
                                                 std::shared_ptr<Keyring> keyring);
  FileStore(std::string path, std::optional<std::string> keyFromEnv,
            std::shared_ptr<Keyring> keyring);

  Result<> checkKey(const ContextPtr& context) override;
  Result<> remove(const ContextPtr& context, const std::string& handle) override;
  Result<TokenRecord> get(const ContextPtr& context, const std::string& handle) override;
  Result<std::vector<TokenRecord>> list(const ContextPtr& context) override;
  Result<> put(const ContextPtr& context, TokenRecord& record) override;
  Result<bool> replaceIfUnchanged(const ContextPtr& context, TokenRecord& record,
                                  const std::string& refreshToken) override;

  const std::string& path() const { return path_; }

 private:
  using Records = std::map<std::string, TokenRecord>;
  Result<FileLock> lockForUpdate(const ContextPtr& context, bool createDirectory) const;
  // The decrypted "records" object with each record still undecoded (an
  // empty object when there is no file).
  Result<nlohmann::json> loadMembers(const ContextPtr& context, bool updateLocked);
  Result<Records> load(const ContextPtr& context, bool updateLocked);
  Result<> save(const ContextPtr& context, const Records& records);
  Result<> ensureDirectory() const;
  // The key, held in key_ once found; the view lasts as long as the store.
  Result<std::string_view> masterKey(const ContextPtr& context, bool updateLocked);
  Result<std::string> keyFromKeyring(const ContextPtr& context, bool updateLocked);
  Result<std::string> createKey();

  std::mutex mutex_;
  std::string path_;
  std::optional<std::string> keyFromEnv_;
  std::shared_ptr<Keyring> keyring_;
  crypto::Secret key_;  // empty until first needed
};

}  // namespace eqo::vault
