#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace eqo {

// A file written under a hidden temporary name in the directory of its
// final place and moved there by a rename only once it is complete. Until
// then nothing exists under the final name; a staged file dropped without
// commit() is removed, so a failed write leaves nothing behind.
class StagedFile {
 public:
  // Creates the temporary file <prefix>XXXXXX.part in `dir` with `mode`. The
  // error is the errno text after "create <dir>".
  static Result<StagedFile> create(const std::string& dir, std::string_view prefix,
                                   mode_t mode = 0600);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  Result<> write(std::string_view data);
  // Up to `limit` bytes of what was written, from the start.
  Result<std::string> readBack(std::size_t limit) const;
  // Closes the file and renames it to `target`, replacing what was there.
  Result<> commit(const std::string& target);

  std::uint64_t size() const { return size_; }
  const std::string& path() const { return path_; }

 private:
  StagedFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  void discard();

  std::string path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  bool committed_ = false;
};

}  // namespace eqo
