/*
 * Checks writeAll on a pipe, where the data must arrive complete, and on a full device, where the
 * error must carry the system's reason.
 */
#include "util/write_all.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "util/fd.hpp"

namespace eqo {
namespace {

TEST(WriteAll, WritesEveryByteThroughAPipe) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  Fd readEnd(ends[0]);
  Fd writeEnd(ends[1]);
  const std::string data(32 * 1024, 'x');  // fits the pipe, written in one go or several
  ASSERT_TRUE(writeAll(writeEnd.get(), data));
  // The read loop ends at end of file, which comes only once the write end is closed; otherwise
  // the last read would block.
  writeEnd.reset();
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = ::read(readEnd.get(), buffer, sizeof buffer)) > 0;) got.append(buffer, n);
  EXPECT_EQ(got, data);
}

TEST(WriteAll, AFullDeviceIsTheErrnoText) {
  Fd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full.valid());
  auto written = writeAll(full.get(), "bytes");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "no space left on device");
}

}  // namespace
}  // namespace eqo
