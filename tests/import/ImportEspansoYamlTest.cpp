#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import/QuillomatImportEspansoYaml.h"

namespace quillomat::internal {
namespace {

// A compact form of a node: scalars as written, null as ~, [a, b] and {k: v}.
std::string show(const QuillomatYamlNode& n) {
  switch (n.type) {
    case QuillomatYamlNode::kind::null: return "~";
    case QuillomatYamlNode::kind::scalar: return "'" + n.text + "'";
    case QuillomatYamlNode::kind::sequence: {
      std::string out = "[";
      for (std::size_t i = 0; i < n.items.size(); ++i) out += (i ? ", " : "") + show(n.items[i]);
      return out + "]";
    }
    case QuillomatYamlNode::kind::mapping: {
      std::string out = "{";
      for (std::size_t i = 0; i < n.members.size(); ++i)
        out += (i ? ", " : "") + n.members[i].first + ": " + show(n.members[i].second);
      return out + "}";
    }
  }
  return {};
}

TEST(EspansoYaml, ReadsTheConstructsOfMatchFiles) {
  struct yaml_case {
    std::string text, shown;
  };
  const yaml_case cases[] = {
      {"", "~"},
      {"# only a note\n", "~"},
      {"a: 1\nb: two words\n", "{a: '1', b: 'two words'}"},
      {"a:\n  b: c\n  d:\n    - x\n    - y\n", "{a: {b: 'c', d: ['x', 'y']}}"},
      // A sequence at its key's indentation, keys in any order.
      {"matches:\n- replace: r\n  trigger: t\n", "{matches: [{replace: 'r', trigger: 't'}]}"},
      {"l:\n  - - a\n    - b\n  - c\n", "{l: [['a', 'b'], 'c']}"},
      {"k: v # a note\nq: 'a # b'\n", "{k: 'v', q: 'a # b'}"},
      {"k: v#not a note\n", "{k: 'v#not a note'}"},
      {"k: [\":a\", ':b', c d]\n", "{k: [':a', ':b', 'c d']}"},
      {"k: [a,\n  b, # note\n  c]\n", "{k: ['a', 'b', 'c']}"},
      {"k: {x: 1, y: [2, 3], z: }\n", "{k: {x: '1', y: ['2', '3'], z: ~}}"},
      {"k: []\nm: {}\n", "{k: [], m: {}}"},
      {"k: \"tab\\there \\\"q\\\" \\u00e9 \\x41 \\\\\"\n", "{k: 'tab\there \"q\" \xC3\xA9 A \\'}"},
      {"k: 'it''s'\n", "{k: 'it's'}"},
      {"k: \"one\n  two\n\n  three\"\n", "{k: 'one two\nthree'}"},
      {"k: \"joined\\\n  here\"\n", "{k: 'joinedhere'}"},
      {"k: 'one\n  two'\n", "{k: 'one two'}"},
      {"k: plain\n  folded\n  text\n", "{k: 'plain folded text'}"},
      {"k: |\n  line 1\n\n    indented\n  line 3\nn: 1\n", "{k: 'line 1\n\n  indented\nline 3\n', n: '1'}"},
      {"k: |-\n  a\n  b\n\n", "{k: 'a\nb'}"},
      {"k: |+\n  a\n\n\nn: 1\n", "{k: 'a\n\n\n', n: '1'}"},
      {"k: >\n  a\n  b\n\n  c\n", "{k: 'a b\nc\n'}"},
      {"k: >-\n  a\n    more\n  b\n", "{k: 'a\n  more\nb'}"},
      {"k: |2\n    two extra\n", "{k: '  two extra\n'}"},
      {"k: |\n  # not a note\n  x\n", "{k: '# not a note\nx\n'}"},
      {"- a\n- b\n", "['a', 'b']"},
      {"---\nk: v\n", "{k: 'v'}"},
      {"k: v\n...\n", "{k: 'v'}"},
      {"\"quoted key\": v\n", "{quoted key: 'v'}"},
      {"k: :trigger\n", "{k: ':trigger'}"},
      {"k: a: b\n", "{k: 'a: b'}"},
      {"k: v\r\nl: w\r\n", "{k: 'v', l: 'w'}"},
      {"k:\tv\n", "{k: 'v'}"},
  };
  for (const auto& c : cases) {
    try {
      EXPECT_EQ(show(parse_yaml(c.text)), c.shown) << c.text;
    } catch (const QuillomatYamlError& e) {
      ADD_FAILURE() << c.text << " failed on line " << e.line << ": " << e.what();
    }
  }
}

TEST(EspansoYaml, RefusesWhatItCannotReadWithTheLine) {
  struct error_case {
    std::string text;
    std::int32_t line;
    std::string message;
  };
  const error_case cases[] = {
      {"a: 1\n\tb: 2\n", 2, "a tab in indentation"},
      {"a: &x 1\n", 1, "anchors are not supported"},
      {"a: 1\nb: *x\n", 2, "aliases are not supported"},
      {"a: !!str 1\n", 1, "tags are not supported"},
      {"a:\n  <<: {b: 1}\n", 2, "merge keys are not supported"},
      {"a: 1\n---\nb: 2\n", 2, "a second document is not supported"},
      {"a: 1\nb: 'open\n\n", 2, "unclosed quoted text"},
      {"a: 1\nb: \"open\n", 2, "unclosed quoted text"},
      {"a:\n  b: [1, 2\n", 2, "unclosed '['"},
      {"a:\n  b: [1, 2\n  c: 3\n", 3, "a key inside a flow list is not supported"},
      {"a: {x: 1\n", 1, "unclosed '{'"},
      {"a: 1\n   b: 2\n", 2, "unexpected indentation"},
      {"a: \"x\\q\"\n", 1, "invalid escape in a quoted text"},
      {"a: [1] x\n", 1, "unexpected text after a value"},
      {"a: 1\nb: ok\nc: caf\xE9\n", 3, "invalid UTF-8"},
      {"a: |x\n  b\n", 1, "invalid block scalar header"},
      {"a: 1\nb\n", 2, "expected a key followed by ':'"},
  };
  for (const auto& c : cases) {
    try {
      const auto n = parse_yaml(c.text);
      ADD_FAILURE() << c.text << " gave " << show(n);
    } catch (const QuillomatYamlError& e) {
      EXPECT_EQ(e.line, c.line) << c.text;
      EXPECT_EQ(std::string(e.what()), c.message) << c.text;
    }
  }
}

TEST(EspansoYaml, DeepNestingIsRefusedNotRecursedInto) {
  EXPECT_THROW(parse_yaml("k: " + std::string(100000, '[')), QuillomatYamlError);
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += std::string(static_cast<std::size_t>(i), ' ') + "k:\n";
  EXPECT_THROW(parse_yaml(deep), QuillomatYamlError);
}

TEST(EspansoMatches, ReadsMatchesWhateverTheirLayout) {
  const auto matches = parse_espanso_matches(R"(# espanso
global_vars:
  - name: g
    type: echo
matches:
  - trigger: ":a"
    replace: 'Hello'
    label: Greets
  - replace: |
      two

      lines
    triggers: [":b", ":c"]
    word: true
    propagate_case: True
  - triggers:
    - ":d"
    replace: "{{x}} and {{y}}"
    vars:
      - name: x
        type: choice
        params:
          values:
            - one
            - label: Two
              id: 2
      - {name: y, type: date, params: {format: "%d.%m.%Y", offset: 86400}}
  - trigger: ":img"
    image_path: "$CONFIG/x.png"
)");
  ASSERT_EQ(matches.size(), 4u);
  EXPECT_EQ(matches[0].trigger, ":a");
  EXPECT_EQ(matches[0].replace, "Hello");
  EXPECT_TRUE(matches[0].replace_given);
  EXPECT_EQ(matches[0].label, "Greets");
  EXPECT_EQ(matches[1].replace, "two\n\nlines\n");
  EXPECT_EQ(matches[1].triggers, (std::vector<std::string>{":b", ":c"}));
  EXPECT_EQ(matches[1].word, "true");
  EXPECT_EQ(matches[1].propagate_case, "True");
  EXPECT_EQ(matches[2].triggers, (std::vector<std::string>{":d"}));
  ASSERT_EQ(matches[2].vars.size(), 2u);
  const auto& values = matches[2].vars[0].list_params.at("values");
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].text, "one");
  EXPECT_EQ(values[1].text, "Two");
  EXPECT_EQ(values[1].id, "2");
  EXPECT_EQ(matches[2].vars[1].params.at("format"), "%d.%m.%Y");
  EXPECT_EQ(matches[2].vars[1].params.at("offset"), "86400");
  EXPECT_TRUE(matches[3].image_path_given);
  EXPECT_FALSE(matches[3].replace_given);
  EXPECT_EQ(matches[3].line, 28);

  EXPECT_TRUE(parse_espanso_matches("name: no matches here\n").empty());
  EXPECT_THROW(parse_espanso_matches("matches: 3\n"), QuillomatYamlError);
  EXPECT_THROW(parse_espanso_matches("just text\n"), QuillomatYamlError);
}

}  // namespace
}  // namespace quillomat::internal
