/*
 * Writes YAML trees out and checks that two independent readers get the same tree back. Trees come
 * from two sources: the input parsed as a document, and settings assembled from its bytes. Both
 * take the same path: emit, parse with the config reader, then load with yaml-cpp, comparing each
 * result with the tree that was written. The writer's refusals are checked too, against a separate
 * test of what can be written.
 */
#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "config/yaml_tree.hpp"
#include "fuzz/properties.hpp"
#include "util/yaml_writer.hpp"

namespace eqo::fuzz {
namespace {

using config::YamlTree;

// The writer refuses only text that is not UTF-8 and keys that are not
// scalars; these say whether a tree holds any.
bool isUTF8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    // Lead bytes 0xC0, 0xC1 and those from 0xF5 up, as well as stray continuation bytes, get
    // length 0 and are refused.
    std::size_t n = lead < 0x80                   ? 1
                    : lead >= 0xC2 && lead < 0xE0 ? 2
                    : lead >= 0xE0 && lead < 0xF0 ? 3
                    : lead >= 0xF0 && lead < 0xF5 ? 4
                                                  : 0;
    if (n == 0 || i + n > text.size()) return false;
    // Keeps the payload bits of the lead byte. For C3 A9, n is 2 and the mask 0x1F, leaving 3; the
    // next byte then gives (3 << 6) | 0x29 = 0xE9.
    char32_t code = n == 1 ? lead : lead & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Refuses code points written in more bytes than they need (E0 80 80), those above 0x10FFFF,
    // and surrogates.
    if ((n == 3 && code < 0x800) || (n == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += n;
  }
  return true;
}

// Null values and null keys pass, having no text to check; a mapping or sequence as a key makes
// the whole tree unwritable.
bool writable(const YamlTree& tree) {
  if (tree.isScalar()) return isUTF8(tree.text);
  for (const auto& key : tree.keys) {
    if (key.kind == YamlTree::Kind::Map || key.kind == YamlTree::Kind::Sequence) return false;
    if (!writable(key)) return false;
  }
  for (const auto& value : tree.values) {
    if (!writable(value)) return false;
  }
  return true;
}

// Where two trees differ ("" when they do not), by kind, text and order.
std::string treeDifference(const YamlTree& a, const YamlTree& b, const std::string& at) {
  if (a.kind != b.kind) return at + ": kind differs";
  if (a.isScalar() && a.text != b.text) return at + ": text differs";
  // Sizes must match before the loops below index both trees by the same position.
  if (a.keys.size() != b.keys.size() || a.values.size() != b.values.size()) {
    return at + ": size differs";
  }
  // The path grows with each level: "/0/key1" is the second key inside the first value.
  for (std::size_t i = 0; i < a.keys.size(); ++i) {
    if (auto d = treeDifference(a.keys[i], b.keys[i], at + "/key" + std::to_string(i)); !d.empty())
      return d;
  }
  for (std::size_t i = 0; i < a.values.size(); ++i) {
    if (auto d = treeDifference(a.values[i], b.values[i], at + "/" + std::to_string(i)); !d.empty())
      return d;
  }
  return "";
}

// The same comparison against yaml-cpp's reading.
std::string nodeDifference(const YamlTree& a, const YAML::Node& b, const std::string& at) {
  switch (a.kind) {
    case YamlTree::Kind::Null:
      return b.IsNull() ? "" : at + ": yaml-cpp reads no null";
    case YamlTree::Kind::Scalar:
      if (!b.IsScalar()) return at + ": yaml-cpp reads no scalar";
      return b.Scalar() == a.text ? "" : at + ": yaml-cpp reads other text";
    case YamlTree::Kind::Sequence: {
      if (!b.IsSequence() || b.size() != a.values.size()) return at + ": yaml-cpp sequence";
      for (std::size_t i = 0; i < a.values.size(); ++i) {
        if (auto d = nodeDifference(a.values[i], b[i], at + "/" + std::to_string(i)); !d.empty())
          return d;
      }
      return "";
    }
    case YamlTree::Kind::Map: {
      if (!b.IsMap() || b.size() != a.keys.size()) return at + ": yaml-cpp mapping";
      std::size_t i = 0;
      // Entries are paired by position, so a mapping read back in another order counts as
      // different.
      for (const auto& entry : b) {
        if (auto d = nodeDifference(a.keys[i], entry.first, at + "/key" + std::to_string(i));
            !d.empty())
          return d;
        if (auto d = nodeDifference(a.values[i], entry.second, at + "/" + std::to_string(i));
            !d.empty())
          return d;
        ++i;
      }
      return "";
    }
  }
  return "";
}

// Writes `tree` and reads it back with both readers.
std::optional<std::string> writtenAndReadBack(const YamlTree& tree) {
  auto text = emitYAML(tree.toNode());
  if (!text) {
    // Refusing and writing must both agree with writable(): a refusal is right only for a tree it
    // rejects, and a text only for one it accepts.
    if (!writable(tree)) return std::nullopt;
    return "a writable tree was refused: " + text.error().message();
  }
  if (!writable(tree)) return std::string("a tree with unwritable text was written");
  auto reread = config::parseYaml(*text);
  if (!reread) return "the written text does not parse: " + reread.error().message();
  // The difference starts with a path or a colon, so it joins on directly, as in "read back
  // differently/0: text differs".
  if (auto d = treeDifference(tree, *reread, ""); !d.empty()) return "read back differently" + d;
  // yaml-cpp reports bad input by throwing; caught here, that becomes a described fault instead of
  // ending the run.
  try {
    YAML::Node node = YAML::Load(*text);
    if (auto d = nodeDifference(tree, node, ""); !d.empty()) return "read back differently" + d;
  } catch (const YAML::Exception& e) {
    return std::string("yaml-cpp cannot read the written text: ") + e.what();
  }
  return std::nullopt;
}

// Settings built from `data`: records of a length byte and that many bytes
// (a length of 255: the next record repeated past 1,100 bytes), grouped as
// section, label and value. The root is a mapping of mappings, as the
// settings files are.
YamlTree settingsFrom(std::string_view data) {
  std::vector<std::string> texts;
  // The limit of 64 texts keeps a tree to at most 21 sections, whatever the input's size.
  for (std::size_t at = 0; at < data.size() && texts.size() < 64;) {
    std::size_t length = static_cast<unsigned char>(data[at++]);
    bool repeat = length == 255;
    if (repeat) length = at < data.size() ? static_cast<unsigned char>(data[at++]) : 0;
    // A record cut short by the end of the data keeps the bytes that are there; substr accepts a
    // start equal to the size and gives "".
    std::string text(data.substr(at, length));
    at += std::min(length, data.size() - at);
    // An empty text must be left out, since repeating it would never reach 1,100 bytes and the
    // loop would not end. A two-byte text is repeated to 550 copies.
    if (repeat && !text.empty()) {
      std::string piece = text;
      while (text.size() < 1100) text += piece;
    }
    texts.push_back(std::move(text));
  }
  YamlTree root;
  root.kind = YamlTree::Kind::Map;
  auto scalar = [](std::string text) {
    YamlTree leaf;
    leaf.kind = YamlTree::Kind::Scalar;
    leaf.text = std::move(text);
    return leaf;
  };
  // Takes texts in threes; one or two left over at the end are dropped. A repeated section name
  // drops its whole triple, so the first one stands.
  for (std::size_t i = 0; i + 2 < texts.size(); i += 3) {
    if (root.find(texts[i]) != nullptr) continue;  // keys are unique, as in the settings
    YamlTree section;
    section.kind = YamlTree::Kind::Map;
    YamlTree entry;
    // The length of the section name picks the shape, so both occur: "google" (6) holds a mapping
    // with client_id, "browser" (7) a sequence of one item.
    if (texts[i].size() % 2 == 0) {
      entry.kind = YamlTree::Kind::Map;
      entry.keys.push_back(scalar("client_id"));
      entry.values.push_back(scalar(texts[i + 2]));
    } else {
      entry.kind = YamlTree::Kind::Sequence;
      entry.values.push_back(scalar(texts[i + 2]));
    }
    section.keys.push_back(scalar(texts[i + 1]));
    section.values.push_back(std::move(entry));
    root.keys.push_back(scalar(texts[i]));
    root.values.push_back(std::move(section));
  }
  return root;
}

}  // namespace

std::optional<std::string> yamlRoundTripProperty(std::string_view data) {
  // A document that does not parse, or is null, is passed over, and the settings check below still
  // runs on the same bytes. Empty data still tests an empty mapping.
  if (auto tree = config::parseYaml(std::string(data));
      tree && tree->kind != YamlTree::Kind::Null) {
    if (auto fault = writtenAndReadBack(*tree)) return "document: " + *fault;
  }
  if (auto fault = writtenAndReadBack(settingsFrom(data))) return "settings: " + *fault;
  return std::nullopt;
}

}  // namespace eqo::fuzz
