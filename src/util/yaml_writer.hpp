#pragma once

#include <string>

#include <yaml-cpp/yaml.h>

#include "util/error.hpp"

namespace eqo {

// Block-style YAML indented by four spaces per level, mappings in the node's
// own order. Scalars that were quoted when read (tag "!") and strings that a
// reader would not take back as the same text (numbers, booleans, null, text
// with indicators, line separators, characters YAML does not print) are
// double-quoted; everything else is written plain. Keys too long for an
// implicit key are written as explicit keys ("? "). Text that is not UTF-8
// and keys that are not scalars cannot be written so that they read back:
// the result is then an error and no text.
Result<std::string> emitYAML(const YAML::Node& root);

}  // namespace eqo
