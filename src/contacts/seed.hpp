#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <string>
#include <vector>

#include "contacts/contact.hpp"
#include "util/error.hpp"

namespace eqo::contacts {

// Lines longer than this end a seed file with an error.
inline constexpr std::size_t kMaxSeedLine = 1 << 20;

// What a seed file gave: the rows handed on, and the read error that ended
// it early, if any.
struct SeedRead {
  std::size_t rows = 0;
  std::optional<Error> error;
};

// Reads a WhatsApp chat export: one chat per line, its WhatsApp id
// somewhere in the line and the name (after an optional `dm`/`group` kind
// column, before an optional phone column) in front of it. Each row
// becomes an entry for `handle` from `source`.
SeedRead readSeedTSV(std::istream& in, const std::string& handle, const std::string& source,
                     const std::function<void(const Entry&)>& add);

// A seed export found in the seed directory.
struct SeedFile {
  std::string name;  // file name
  std::string path;
  std::string handle;  // whatsapp:<label from the name>
};

// The files named whatsapp-<label>[-chats].tsv in `dir`, in name order.
std::vector<SeedFile> seedFiles(const std::string& dir);

}  // namespace eqo::contacts
