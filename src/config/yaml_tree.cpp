#include "config/yaml_tree.hpp"

#include <yaml.h>

#include <fmt/format.h>

namespace eqo::config {
namespace {

// Deeper documents go to yaml-cpp, which refuses them with its own message.
constexpr int kMaxDepth = 500;

bool isNullText(std::string_view text) {
  return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

// libyaml's event parser over one text. A document it cannot take as it is
// (a syntax error, an alias, excessive nesting) yields nullopt: yaml-cpp
// then reads it, so that what is accepted and how errors read stay as they
// always were.
class EventParser {
 public:
  explicit EventParser(const std::string& text) {
    ready_ = yaml_parser_initialize(&parser_) == 1;
    if (ready_) {
      yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                   text.size());
    }
  }
  ~EventParser() {
    if (haveEvent_) yaml_event_delete(&event_);
    if (ready_) yaml_parser_delete(&parser_);
  }
  EventParser(const EventParser&) = delete;
  EventParser& operator=(const EventParser&) = delete;

  std::optional<YamlTree> firstDocument() {
    if (!ready_ || !next() || event_.type != YAML_STREAM_START_EVENT || !next()) {
      return std::nullopt;
    }
    YamlTree root;
    if (event_.type == YAML_STREAM_END_EVENT) return root;
    if (event_.type != YAML_DOCUMENT_START_EVENT || !next() || !node(root, 0)) {
      return std::nullopt;
    }
    // What follows the document must at least scan cleanly.
    if (!next()) return std::nullopt;
    return root;
  }

 private:
  bool next() {
    if (haveEvent_) yaml_event_delete(&event_);
    haveEvent_ = yaml_parser_parse(&parser_, &event_) == 1;
    return haveEvent_;
  }

  // Reads the node whose first event is the current one.
  bool node(YamlTree& out, int depth) {
    if (depth > kMaxDepth) return false;
    switch (event_.type) {
      case YAML_SCALAR_EVENT:
        scalar(out);
        return true;
      case YAML_SEQUENCE_START_EVENT:
        out.kind = YamlTree::Kind::Sequence;
        explicitTag(out, event_.data.sequence_start.tag);
        while (next() && event_.type != YAML_SEQUENCE_END_EVENT) {
          if (!node(out.values.emplace_back(), depth + 1)) return false;
        }
        return haveEvent_;
      case YAML_MAPPING_START_EVENT:
        out.kind = YamlTree::Kind::Map;
        explicitTag(out, event_.data.mapping_start.tag);
        while (next() && event_.type != YAML_MAPPING_END_EVENT) {
          if (!node(out.keys.emplace_back(), depth + 1)) return false;
          if (!next() || !node(out.values.emplace_back(), depth + 1)) return false;
        }
        return haveEvent_;
      default:  // aliases
        return false;
    }
  }

  // yaml-cpp's reading: an untagged plain null word is null; untagged
  // scalars are tagged "?" when plain and "!" otherwise.
  void scalar(YamlTree& out) {
    const auto& data = event_.data.scalar;
    std::string_view text(reinterpret_cast<const char*>(data.value), data.length);
    const bool plain = data.style == YAML_PLAIN_SCALAR_STYLE;
    if (data.tag == nullptr && plain && isNullText(text)) {
      out.kind = YamlTree::Kind::Null;
      return;
    }
    out.kind = YamlTree::Kind::Scalar;
    out.text = text;
    if (data.tag != nullptr) {
      out.tag = reinterpret_cast<const char*>(data.tag);
    } else {
      out.tag = plain ? "?" : "!";
    }
  }

  static void explicitTag(YamlTree& out, const yaml_char_t* tag) {
    if (tag != nullptr) out.tag = reinterpret_cast<const char*>(tag);
  }

  yaml_parser_t parser_{};
  yaml_event_t event_{};
  bool ready_ = false;
  bool haveEvent_ = false;
};

// yaml-cpp follows aliases as it builds nodes, so a node can contain itself
// (an alias inside its own anchor) or expand to far more nodes than the text
// holds (an alias bomb): both are refused here rather than followed. Errors
// name the top-level key they are under ("browser: …").
constexpr std::size_t kMaxExpandedNodes = 100'000;

class NodeReader {
 public:
  Result<YamlTree> read(const YAML::Node& node) {
    for (const auto& ancestor : ancestors_) {
      if (ancestor.is(node)) return fail(Error("an alias refers to a node that contains it"));
    }
    if (budget_ == 0) return failf("aliases expand to more than {} nodes", kMaxExpandedNodes);
    --budget_;
    if (ancestors_.size() > static_cast<std::size_t>(kMaxDepth)) {
      return failf("nested deeper than {} levels", kMaxDepth);
    }
    YamlTree out;
    switch (node.Type()) {
      case YAML::NodeType::Scalar:
        out.kind = YamlTree::Kind::Scalar;
        out.text = node.Scalar();
        out.tag = node.Tag();
        return out;
      case YAML::NodeType::Sequence:
        out.kind = YamlTree::Kind::Sequence;
        ancestors_.push_back(node);
        for (const auto& item : node) out.values.push_back(EQO_TRY(read(item)));
        ancestors_.pop_back();
        break;
      case YAML::NodeType::Map:
        out.kind = YamlTree::Kind::Map;
        EQO_CHECK(readMap(node, out));
        break;
      default:
        break;
    }
    if (node.Tag() != "?" && node.Tag() != "") out.tag = node.Tag();
    return out;
  }

 private:
  Result<> readMap(const YAML::Node& node, YamlTree& out) {
    const bool topLevel = ancestors_.empty();
    ancestors_.push_back(node);
    for (const auto& item : node) {
      out.keys.push_back(EQO_TRY(read(item.first)));
      auto value = read(item.second);
      if (!value) {
        if (!topLevel || !out.keys.back().isScalar()) return fail(std::move(value).error());
        return fail(Error::wrap(out.keys.back().text, std::move(value).error()));
      }
      out.values.push_back(std::move(*value));
    }
    ancestors_.pop_back();
    return {};
  }

  std::vector<YAML::Node> ancestors_;
  std::size_t budget_ = kMaxExpandedNodes;
};

std::string parseMessage(const YAML::Exception& e) {
  // yaml-cpp marks are 0-based; people count lines from 1.
  if (e.mark.is_null()) return e.msg;
  return fmt::format("yaml: line {}, column {}: {}", e.mark.line + 1, e.mark.column + 1, e.msg);
}

Result<YamlTree> parseWithYamlCpp(const std::string& text) {
  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    return fail(Error(parseMessage(e)));
  }
  return NodeReader().read(root);
}

}  // namespace

const YamlTree* YamlTree::find(std::string_view key) const {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].isScalar() && keys[i].text == key) return &values[i];
  }
  return nullptr;
}

YAML::Node YamlTree::toNode() const {
  YAML::Node node;
  switch (kind) {
    case Kind::Null:
      node = YAML::Node(YAML::NodeType::Null);
      break;
    case Kind::Scalar:
      node = YAML::Node(text);
      break;
    case Kind::Sequence:
      node = YAML::Node(YAML::NodeType::Sequence);
      for (const auto& item : values) node.push_back(item.toNode());
      break;
    case Kind::Map:
      node = YAML::Node(YAML::NodeType::Map);
      for (std::size_t i = 0; i < keys.size(); ++i) {
        node.force_insert(keys[i].toNode(), values[i].toNode());
      }
      break;
  }
  if (!tag.empty()) node.SetTag(tag);
  return node;
}

Result<YamlTree> parseYaml(const std::string& text) {
  if (auto tree = EventParser(text).firstDocument()) return std::move(*tree);
  return parseWithYamlCpp(text);
}

}  // namespace eqo::config
