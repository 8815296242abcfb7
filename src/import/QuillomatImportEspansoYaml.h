#pragma once
// The part of YAML that Espanso match files use, read by indentation: block mappings and
// sequences (a sequence may stand at its key's indentation), flow lists and maps over several
// lines, plain, single- and double-quoted scalars (YAML escapes, line folding), block scalars
// "|" and ">" with chomping and indentation indicators, comments, anchors, aliases and merge
// keys; tags are read past. A tab in indentation counts two columns. What it cannot read
// becomes an error node in place of the one entry or value, with the line it was found on,
// and reading goes on after it; a second document is not read.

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
  enum class kind : std::uint8_t { null, scalar, sequence, mapping, error };
  kind type = kind::null;
  std::string text;  // scalar; the message of an error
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

// The first document of the text; a text without content gives a null node. Throws
// QuillomatYamlError only when the document's root itself cannot be read.
QuillomatYamlNode parse_yaml(std::string_view text);

struct QuillomatYamlDocument {
  QuillomatYamlNode root;
  // Parts of the text outside the root that were not read (a second document, content after
  // the root's end).
  std::vector<QuillomatYamlError> unread;
};
QuillomatYamlDocument parse_yaml_document(std::string_view text);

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
  // Why the variable could not be read ("line N: ..."); empty when it was.
  std::string unreadable;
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
  bool html_given = false;
  bool markdown_given = false;
  bool regex_given = false;
  std::string regex;
  std::vector<QuillomatEspansoVariable> vars;
  std::int32_t line = 0;
  // Why the match could not be read ("line N: ..."); empty when it was. The triggers that
  // could be read are kept.
  std::string unreadable;
};

struct QuillomatEspansoFile {
  std::vector<QuillomatEspansoMatch> matches;
  // The file's "global_vars", the variables of every match after the match's own.
  std::vector<QuillomatEspansoVariable> global_vars;
  // Why some global variable, its name unknown, could not be read; empty when all were.
  std::string unreadable_global_vars;
  // Parts of the file that were not read and belong to no match ("line N: ...").
  std::vector<std::string> unread;
};

// The matches and global variables of an Espanso match file in file order. Never throws for
// what the file holds: a text that is no match file gives no matches, and what cannot be
// read is marked on the match, the variable or the file.
QuillomatEspansoFile parse_espanso_file(std::string_view text);
std::vector<QuillomatEspansoMatch> parse_espanso_matches(std::string_view text);

}  // namespace quillomat::internal
