#pragma once

#include <sys/types.h>
#include <string>
#include <string_view>

#include "util/environment.hpp"
#include "util/error.hpp"

namespace eqo {

// Creates `dir` and missing parents with mode 0700. The error is the bare
// errno text; callers name the directory.
Result<> makeDirs(const std::string& dir);

// Writes `content` to `path` atomically through StagedFile::beside: a
// temporary file beside it named <path>.<pid>.tmp, given `mode`, written,
// flushed to disk, closed and renamed over the target; then the directory is
// synced so the rename survives a crash. On failure the temporary file is
// removed and the target is left as it was. Error texts name the step:
// "create temp: …", "chmod temp: …", "write temp: …", "sync temp: …",
// "close temp: …", "rename: …".
Result<> writeFileAtomic(const std::string& path, std::string_view content, mode_t mode = 0600);

// Reads a whole file. A missing file gives an error marked kErrFileNotFound.
inline constexpr Sentinel kErrFileNotFound{"no such file or directory"};
Result<std::string> readFile(const std::string& path);

// Whether `path` names a directory (following symbolic links).
bool isDirectory(const std::string& path);

// The text of an errno value as an error ("permission denied"); ENOENT is
// marked kErrFileNotFound.
Error errnoError(int errnum);
// "<what>: <errno text>".
Error systemError(std::string_view what, int errnum);

}  // namespace eqo
