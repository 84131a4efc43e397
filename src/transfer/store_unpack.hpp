#pragma once

#include <string>

namespace eqo::transfer {

// The shell text that receives a WhatsApp store as a gzipped tar stream on
// standard input and puts it at `target` (quoted in the text) only when it
// is whole and holds nothing but regular files and folders with relative
// names that stay inside the store. The stream is kept and listed in a
// temporary folder beside the target before anything is extracted; any
// other member (a link, a device, an absolute name, a "..") refuses it. On
// every failure the temporary folder goes and the target is left as it was.
std::string unpackStoreText(const std::string& target);

}  // namespace eqo::transfer
