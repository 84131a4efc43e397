#pragma once

#include <memory>
#include <optional>
#include <string>

#include "net/http_client.hpp"
#include "util/done_signal.hpp"
#include "util/fd.hpp"

namespace eqo::net {

// A request body read from a file, a pipe or a device while it is sent.
// A regular file goes out with its length and can be read again from the
// start. From anything else the first kHeldBytes are read ahead and kept: a
// body that ends within them has a known length and can be sent again; a
// longer one streams on in chunks and can be sent only once. Reads wait
// under the context, so a silent pipe holds nobody past a deadline or Ctrl-C.
class FileBody final : public BodyReader {
 public:
  static constexpr std::size_t kHeldBytes = std::size_t{4} << 20;

  // Opens `path`; errors read "open <path>: <reason>" or "read <path>: …".
  static Result<std::unique_ptr<FileBody>> open(const ContextPtr& context, const std::string& path);
  // Reads a descriptor the caller keeps open (standard input).
  static Result<std::unique_ptr<FileBody>> borrow(const ContextPtr& context, int fd,
                                                  std::string name);

  std::optional<std::uint64_t> length() const override { return length_; }
  Result<std::size_t> read(std::span<char> buffer) override;
  bool rewind() override;

  // The error that ended the last read, for the caller that sent the body.
  const std::optional<Error>& readError() const { return readError_; }

  // Public for std::make_unique; use open or borrow.
  FileBody(const ContextPtr& context, Fd owned, int fd, std::string name);

 private:
  Result<> prepare();
  Result<std::size_t> readFromSource(std::span<char> buffer);
  Result<std::size_t> readHead(std::span<char> buffer);

  ContextPtr context_;
  Fd owned_;
  int fd_;
  std::string name_;
  bool seekable_ = false;
  off_t start_ = 0;
  std::optional<std::uint64_t> length_;
  std::string held_;  // the bytes read ahead from an unseekable source
  std::size_t heldPosition_ = 0;
  std::uint64_t sent_ = 0;
  bool passedHeld_ = false;  // bytes beyond held_ have been read
  std::unique_ptr<DoneSignal> done_;
  std::optional<Error> readError_;
};

}  // namespace eqo::net
