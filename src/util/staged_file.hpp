#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace eqo {

// A file written under a temporary name in the directory of its final place
// and moved there by a rename only once it is complete and on disk. Until
// then nothing exists under the final name; a staged file dropped without
// commit() is removed, so a failed write leaves nothing behind.
class StagedFile {
 public:
  // Creates the temporary file <prefix>XXXXXX.part in `dir` with `mode`, for
  // a target named only when it is committed. Errors name the file: "create
  // <dir>: …", "chmod <file>: …", "write <file>: …", "sync <file>: …",
  // "close <file>: …", "rename to <target>: …".
  static Result<StagedFile> create(const std::string& dir, std::string_view prefix,
                                   mode_t mode = 0600);

  // Creates the temporary file <target>.<pid>.tmp with `mode`, exclusively
  // and never through a symbolic link, after removing the temporary files
  // that writers which no longer run left beside `target`. Errors name the
  // step only: "create temp: …", "chmod temp: …", "write temp: …", "sync
  // temp: …", "close temp: …", "rename: …".
  static Result<StagedFile> beside(const std::string& target, mode_t mode = 0600);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  Result<> write(std::string_view data);
  // Up to `limit` bytes of what was written, from the start.
  Result<std::string> readBack(std::size_t limit) const;
  // Flushes the file to disk, closes it and renames it to `target`,
  // replacing what was there; then syncs the directory, so that the rename
  // survives a crash.
  Result<> commit(const std::string& target);

  std::uint64_t size() const { return size_; }
  const std::string& path() const { return path_; }

 private:
  // How error texts call the file: by its path, or as "temp" beside a
  // target known from the start.
  enum class Naming { kByPath, kBeside };

  StagedFile(std::string path, int fd, Naming naming)
      : path_(std::move(path)), fd_(fd), naming_(naming) {}
  Result<> giveMode(mode_t mode) const;
  Error failure(std::string_view step, Error cause) const;
  void discard();

  std::string path_;
  int fd_ = -1;
  Naming naming_ = Naming::kByPath;
  std::uint64_t size_ = 0;
  bool committed_ = false;
};

}  // namespace eqo
