#pragma once

#include <string>

namespace eqo::testing {

// A private directory under $TMPDIR, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& content, int mode = 0600) const;
  std::string read(const std::string& name) const;
  // The whole content of any file ("" when unreadable).
  static std::string readFile(const std::string& path);

 private:
  std::string path_;
};

// Permission bits of a path, e.g. 0600.
int modeOf(const std::string& path);

}  // namespace eqo::testing
