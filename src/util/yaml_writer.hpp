#pragma once

#include <string>

#include <yaml-cpp/yaml.h>

namespace eqo {

// Block-style YAML indented by four spaces per level, mappings in the node's
// own order. Scalars that were quoted when read (tag "!") and strings that a
// reader would take for something else (numbers, booleans, null, text with
// indicators) are double-quoted; everything else is written plain.
std::string emitYAML(const YAML::Node& root);

}  // namespace eqo
