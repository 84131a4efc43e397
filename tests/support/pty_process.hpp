#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace eqo::testing {

// A program whose standard input, output and error are one pseudo-terminal
// (its controlling terminal), the way a person at a terminal runs it.
class PtyProcess {
 public:
  // `env` is the child's whole environment. Throws std::runtime_error when
  // no pseudo-terminal can be had.
  PtyProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  // Reads everything the program shows until it closes the terminal, then
  // waits for it: its exit status (128 + signal number when killed).
  int finish();
  // Reads what the terminal shows until `text` appears; false after 20 s
  // or when the terminal closes first.
  bool waitFor(const std::string& text);
  // Types `text` at the terminal.
  bool type(const std::string& text);
  // Whether the terminal echoes what is typed.
  bool echoOn() const;
  // Waits for the program without reading further: its exit status.
  int exitStatus();
  // What the terminal showed, as written (line feeds arrive as "\r\n").
  const std::string& shown() const { return shown_; }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string shown_;
};

}  // namespace eqo::testing
