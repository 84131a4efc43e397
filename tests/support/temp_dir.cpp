/*
 * Creates a uniquely named directory for a test, offers whole-file reads and writes inside it, and
 * deletes the tree on destruction.
 */
#include "support/temp_dir.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace eqo::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/eqo-test-XXXXXX";
  // mkdtemp replaces the X characters in place, so pattern holds the real path only after this
  // call.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports failure without throwing a filesystem error from the
  // destructor.
  std::filesystem::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::string& content, int mode) const {
  std::filesystem::path target(file(name));
  // Parents are created first, so a name such as bin/ssh works in a fresh directory.
  std::filesystem::create_directories(target.parent_path());
  std::ofstream(target, std::ios::binary) << content;
  ::chmod(target.c_str(), static_cast<mode_t>(mode));
}

std::string TempDir::read(const std::string& name) const {
  return readFile(file(name));
}

std::string TempDir::readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

int modeOf(const std::string& path) {
  struct stat st {};
  // -1 cannot be confused with a mode, since the mask below gives only non-negative values.
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

}  // namespace eqo::testing
