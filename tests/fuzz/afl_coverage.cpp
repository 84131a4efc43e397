// Edge coverage for AFL++ from GCC's own instrumentation, for builds with
// -fsanitize-coverage=trace-pc (see README.md, "Fuzzing"). Debian's AFL++
// GCC plugin refuses this g++ and its clang cannot compile <expected>, so the
// drivers carry the little that afl-fuzz needs: the coverage map in the
// shared memory it names, and the classic fork server on descriptors
// 198/199. Linked only when EQO_FUZZ_AFL is on; nothing here is
// instrumented itself.
#include <sys/shm.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#define EQO_NO_COVERAGE __attribute__((no_sanitize_coverage))

namespace {

constexpr std::size_t kMapSize = 1 << 16;
constexpr int kControlFd = 198;
constexpr int kStatusFd = 199;

unsigned char gScratchMap[kMapSize];
unsigned char* gMap = gScratchMap;
std::uintptr_t gPrevious = 0;

EQO_NO_COVERAGE bool writeWord(std::uint32_t word) {
  return ::write(kStatusFd, &word, sizeof word) == sizeof word;
}

// Forks one child per request from afl-fuzz and reports how it ended; the
// child returns and runs the program. Without afl-fuzz there is nobody to
// greet and the program runs once.
EQO_NO_COVERAGE void serveForks() {
  if (!writeWord(0)) return;
  for (;;) {
    std::uint32_t request = 0;
    if (::read(kControlFd, &request, sizeof request) != sizeof request) std::_Exit(0);
    pid_t child = ::fork();
    if (child < 0) std::_Exit(1);
    if (child == 0) {
      ::close(kControlFd);
      ::close(kStatusFd);
      return;
    }
    int status = 0;
    if (!writeWord(static_cast<std::uint32_t>(child))) std::_Exit(1);
    if (::waitpid(child, &status, 0) < 0) std::_Exit(1);
    if (!writeWord(static_cast<std::uint32_t>(status))) std::_Exit(1);
  }
}

EQO_NO_COVERAGE __attribute__((constructor(101))) void attachToAfl() {
  const char* id = std::getenv("__AFL_SHM_ID");
  if (id == nullptr) return;
  void* map = ::shmat(std::atoi(id), nullptr, 0);
  if (map == reinterpret_cast<void*>(-1)) return;
  gMap = static_cast<unsigned char*>(map);
  serveForks();
}

}  // namespace

// Called by GCC at the start of every basic block: AFL's edge hash of the
// previous and this block.
extern "C" EQO_NO_COVERAGE void __sanitizer_cov_trace_pc() {
  auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  std::uintptr_t block = (pc ^ (pc >> 16)) & (kMapSize - 1);
  ++gMap[block ^ gPrevious];
  gPrevious = block >> 1;
}
