#pragma once

#include <string>

namespace eqo::transfer {

// Where a WhatsApp store bound for `target` is received first: a folder
// beside it, named with `suffix` (random, so that it names nothing yet).
std::string stagingFolderFor(const std::string& target, const std::string& suffix);

// The shell text that receives a store as a gzipped tar stream on standard
// input into `<staging>/store`, but only when the stream is whole and holds
// nothing but regular files and folders with relative names that stay inside
// the store. The stream is kept and listed in the staging folder before
// anything is extracted; any other member (a link, a device, an absolute
// name, a "..") refuses it. On failure the staging folder goes.
std::string receiveStoreText(const std::string& staging);

// The shell text that renames the received store to `target` (which must be
// absent or an empty folder) and removes the staging folder.
std::string placeStoreText(const std::string& staging, const std::string& target);

}  // namespace eqo::transfer
