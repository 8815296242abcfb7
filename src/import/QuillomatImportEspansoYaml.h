#pragma once
// The part of YAML that Espanso match files use, read by indentation: block mappings and
// sequences (a sequence may stand at its key's indentation), flow lists and maps over several
// lines, plain, single- and double-quoted scalars (YAML escapes, line folding), block scalars
// "|" and ">" with chomping and indentation indicators, and comments. What it does not
// support (tabs in indentation, anchors, aliases, tags, merge keys, a second document) and
// what is malformed fails with the line it was found on.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillomat::internal {

struct QuillomatYamlError : std::runtime_error {
  QuillomatYamlError(const std::string& message, std::int32_t line)
      : std::runtime_error(message), line(line) {}
  std::int32_t line;
};

struct QuillomatYamlMember;

struct QuillomatYamlNode {
  enum class kind : std::uint8_t { null, scalar, sequence, mapping };
  kind type = kind::null;
  std::string text;  // scalar
  std::vector<QuillomatYamlNode> items;  // sequence
  std::vector<QuillomatYamlMember> members;  // mapping, in file order
  std::int32_t line = 0;

  bool is_scalar() const { return type == kind::scalar; }
  // The last member of the key (a repeated key keeps its last value), or null.
  const QuillomatYamlNode* find(std::string_view key) const;
  QuillomatYamlNode* find(std::string_view key) {
    return const_cast<QuillomatYamlNode*>(static_cast<const QuillomatYamlNode*>(this)->find(key));
  }
};

struct QuillomatYamlMember {
  std::string first;  // the key
  QuillomatYamlNode second;
};

// The first document of the text; a text without content gives a null node.
QuillomatYamlNode parse_yaml(std::string_view text);

// A list parameter's entry: a text, or a {label, id} pair.
struct QuillomatEspansoListEntry {
  std::string text;  // the label of a pair
  std::string id;
  bool has_id = false;
};

struct QuillomatEspansoVariable {
  std::string name;
  std::string type;
  std::unordered_map<std::string, std::string> params;
  std::unordered_map<std::string, std::vector<QuillomatEspansoListEntry>> list_params;
};

struct QuillomatEspansoMatch {
  std::string trigger;
  std::vector<std::string> triggers;
  std::string replace;
  bool replace_given = false;
  std::string label;
  std::string propagate_case;
  std::string word;
  bool image_path_given = false;
  bool form_given = false;
  std::vector<QuillomatEspansoVariable> vars;
  std::int32_t line = 0;
};

// The matches of an Espanso match file in file order. Throws QuillomatYamlError for YAML it
// cannot read and for a "matches" entry of the wrong shape.
std::vector<QuillomatEspansoMatch> parse_espanso_matches(std::string_view text);

}  // namespace quillomat::internal
