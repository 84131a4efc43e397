/*
 * Implements the token store on a map from handle to record. Records go in and out as copies, so
 * changing one that was returned leaves the store alone. A test can fill or inspect `records`
 * directly and set the fail fields to make get, list or put return an error.
 */
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vault/store.hpp"

namespace eqo::testing {

// A token store in memory, listing in handle order, whose failures a test
// chooses: `failGet`/`failPut` make that operation fail for the named handle.
class MemoryStore final : public vault::Store {
 public:
  Result<> remove(const ContextPtr&, const std::string& handle) override {
    if (records.erase(handle) == 0) return fail(vault::kErrNotFound);
    return {};
  }
  Result<vault::TokenRecord> get(const ContextPtr&, const std::string& handle) override {
    // An unset optional equals no string, so nothing fails here until a test names a handle.
    if (failGet == handle) return fail(Error("disk on fire"));
    auto it = records.find(handle);
    if (it == records.end()) return fail(vault::kErrNotFound);
    return it->second;
  }
  Result<std::vector<vault::TokenRecord>> list(const ContextPtr&) override {
    if (failList) return fail(Error("disk on fire"));
    std::vector<vault::TokenRecord> out;
    for (const auto& [handle, record] : records) out.push_back(record);
    return out;
  }
  Result<> put(const ContextPtr&, vault::TokenRecord& record) override {
    // Writes the handle into the caller's record too, even if the put then fails, so that the map
    // key and the field agree.
    record.handle = record.handleString();
    if (failPut == record.handle) return fail(Error("disk full"));
    records[record.handle] = record;
    return {};
  }
  Result<bool> replaceIfUnchanged(const ContextPtr& context, vault::TokenRecord& record,
                                  const std::string& refreshToken) override {
    auto it = records.find(record.handleString());
    // False means that the record is gone or holds another refresh token. With "r2" stored and
    // "r1" expected, nothing is changed.
    if (it == records.end() || it->second.refreshToken != refreshToken) return false;
    // Going through put() makes failPut apply here as well.
    EQO_CHECK(put(context, record));
    return true;
  }

  std::map<std::string, vault::TokenRecord> records;
  std::optional<std::string> failGet;
  std::optional<std::string> failPut;
  bool failList = false;
};

}  // namespace eqo::testing
