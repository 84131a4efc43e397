#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "util/error.hpp"

namespace eqo::config {

// A YAML document as the settings reader needs it: nulls, scalars with their
// text, mappings in file order and sequences. Built from libyaml's event
// parser, which reads a large settings file in a small fraction of the time
// yaml-cpp's node builder takes.
struct YamlTree {
  enum class Kind { Null, Scalar, Map, Sequence };

  Kind kind = Kind::Null;
  std::string text;            // scalars
  std::string tag;             // "!" for quoted or block scalars, "?" for plain ones, else explicit
  std::vector<YamlTree> keys;  // mappings: keys[i] maps to values[i]
  std::vector<YamlTree> values;  // mappings' values; sequences' items

  bool isScalar() const { return kind == Kind::Scalar; }
  bool isMap() const { return kind == Kind::Map; }
  // The value of the first key whose text is `key`, as yaml-cpp looks up.
  const YamlTree* find(std::string_view key) const;

  // The same document as a yaml-cpp node (tags kept), for a free-form
  // subtree that is written back as read.
  YAML::Node toNode() const;
};

// The first document of `text`; an empty document is a null tree. Errors read
// as yaml-cpp words them ("yaml: line 2, column 3: …"), because documents
// that libyaml refuses, or that use aliases, are read by yaml-cpp instead.
Result<YamlTree> parseYaml(const std::string& text);

}  // namespace eqo::config
