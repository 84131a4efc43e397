#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "util/fd.hpp"

namespace eqo::gateway {

// The log file of one syncer run, kept under a size cap: the child writes
// into a pipe, the loop copies what arrives into the file, and a file that
// would grow past the cap is moved to `<path>.1` (replacing the older one)
// and started afresh. So a syncer that floods its output costs at most
// twice the cap on disk.
class SyncerLog : public std::enable_shared_from_this<SyncerLog> {
 public:
  static constexpr std::uint64_t kDefaultCap = 10 * 1024 * 1024;

  // Creates the directory (mode 0700) and opens or creates the file (mode
  // 0600) for appending; nullptr when it cannot be opened.
  static std::shared_ptr<SyncerLog> open(boost::asio::io_context& loop, std::string path,
                                         std::uint64_t cap = kDefaultCap);
  SyncerLog(const SyncerLog&) = delete;
  SyncerLog& operator=(const SyncerLog&) = delete;

  // The descriptor the child's output goes to.
  int childFd() const { return writeEnd_.get(); }
  // Starts copying; call once the child holds its own copy of childFd.
  void start();
  // Copies what the pipe still holds and closes everything.
  void finish();

  struct Private {};
  SyncerLog(Private, boost::asio::io_context& loop, std::string path, std::uint64_t cap, Fd file,
            int readEnd, Fd writeEnd, std::uint64_t size);

 private:
  void read();
  void append(const char* data, std::size_t size);
  void rotate();

  std::string path_;
  std::uint64_t cap_;
  Fd file_;
  boost::asio::posix::stream_descriptor pipe_;
  Fd writeEnd_;
  std::uint64_t size_;
  std::array<char, 64 * 1024> buffer_{};
};

}  // namespace eqo::gateway
