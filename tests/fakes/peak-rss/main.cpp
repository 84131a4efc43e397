// peak-rss REPORT PROGRAM [ARGS...]: runs PROGRAM with the same standard
// streams and environment, then writes its peak resident memory in KiB to
// the file REPORT and exits as PROGRAM did.
//
// A test cannot read a child's peak from wait4 itself: Linux carries the
// resident size of the process that called exec into the child's peak, and
// that process is a copy of the (large) test program. This tool is small.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: peak-rss REPORT PROGRAM [ARGS...]\n", stderr);
    return 2;
  }
  pid_t pid = ::fork();
  if (pid < 0) return 127;
  if (pid == 0) {
    ::execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 127;
  }
  if (std::FILE* report = std::fopen(argv[1], "w")) {
    std::fprintf(report, "%ld\n", usage.ru_maxrss);
    std::fclose(report);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}
