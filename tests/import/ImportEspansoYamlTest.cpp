/*
 * Checks the YAML reader for Espanso files on two levels. The lower level parses text into a tree
 * of nodes, which show prints compactly so that a whole result can be compared as one string;
 * damage appears in the tree as an error node with its line. The upper level turns such trees into
 * matches and global variables, and marks what could not be read instead of giving up the file.
 * Further cases feed extreme nesting and multiplying aliases, which have to end in an error node
 * as well.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import/QuillomatImportEspansoYaml.h"

namespace quillomat::internal {
namespace {

// A compact form of a node: scalars as written, null as ~, [a, b] and {k: v}, an error as
// !line message.
std::string show(const QuillomatYamlNode& n) {
  // Scalars are printed without escaping, so the value it's appears as 'it's'. The function calls
  // itself for children, so its stack use depends on the parser keeping the tree shallow.
  switch (n.type) {
    case QuillomatYamlNode::kind::null: return "~";
    case QuillomatYamlNode::kind::error: return "!" + std::to_string(n.line) + " " + n.text;
    case QuillomatYamlNode::kind::scalar: return "'" + n.text + "'";
    case QuillomatYamlNode::kind::sequence: {
      std::string out = "[";
      for (std::size_t i = 0; i < n.items.size(); ++i) out += (i ? ", " : "") + show(n.items[i]);
      return out + "]";
    }
    case QuillomatYamlNode::kind::mapping: {
      // Members are printed in stored order and repeated keys are kept, which makes the order of
      // merged members visible to the tests.
      std::string out = "{";
      for (std::size_t i = 0; i < n.members.size(); ++i)
        out += (i ? ", " : "") + n.members[i].first + ": " + show(n.members[i].second);
      return out + "}";
    }
  }
  // Reached only if type holds a value outside the enumerators above.
  return {};
}

TEST(EspansoYaml, ReadsTheConstructsOfMatchFiles) {
  struct yaml_case {
    std::string text, shown;
  };
  // With "|" line breaks are kept and with ">" they are folded into blanks; "-" drops the final
  // breaks and "+" keeps them all. In "|2" the indentation is fixed at two columns, so a line
  // indented by four keeps two blanks. Merged members are placed before the mapping's own: m shows
  // l: '2' and then l: '3', so a reader that lets the last one win gets the local 3. For <<: [*a,
  // *b] the members of b come before those of a, which by the same reading lets the earlier list
  // entry win.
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
      // A tab in indentation counts two columns.
      {"a:\n\tb: 1\n  c: 2\n", "{a: {b: '1', c: '2'}}"},
      {"l:\n\t- x\n  - y\n", "{l: ['x', 'y']}"},
      {"k: |\n\tone\n\t\ttwo\n", "{k: 'one\n\ttwo\n'}"},
      // A block scalar that ends the text keeps only the line break that is there.
      {"k: |\n  a\n  b", "{k: 'a\nb'}"},
      {"k: >\n  a\n  b", "{k: 'a b'}"},
      {"k: |+\n  a\n\n  ", "{k: 'a\n\n'}"},
      {"k: |+\n  a\n", "{k: 'a\n'}"},
      {"k: |\n  a\n", "{k: 'a\n'}"},
      // Anchors, aliases and merge keys; tags are read past.
      {"a: &x 1\nb: *x\n", "{a: '1', b: '1'}"},
      {"a: &x [1, {y: 2}]\nb: [*x, *x]\n", "{a: ['1', {y: '2'}], b: [['1', {y: '2'}], ['1', {y: '2'}]]}"},
      {"d: &d\n  k: 1\n  l: 2\nm:\n  l: 3\n  <<: *d\n", "{d: {k: '1', l: '2'}, m: {k: '1', l: '2', l: '3'}}"},
      {"a: &a {k: 1}\nb: &b {k: 2, l: 2}\nm: {<<: [*a, *b]}\n", "{a: {k: '1'}, b: {k: '2', l: '2'}, m: {k: '2', l: '2', k: '1'}}"},
      {"l:\n  - &i\n    k: 1\n  - *i\n", "{l: [{k: '1'}, {k: '1'}]}"},
      {"a: !!str 1\nb: ! x\nc: !t &n [3]\nd: *n\n", "{a: '1', b: 'x', c: ['3'], d: ['3']}"},
      {"%YAML 1.2\n---\nk: v\n", "{k: 'v'}"},
      {"--- hub\n", "'hub'"},
  };
  for (const auto& c : cases) {
    try {
      EXPECT_EQ(show(parse_yaml(c.text)), c.shown) << c.text;
    } catch (const QuillomatYamlError& e) {
      // An exception is turned into a failure that names the case, so the remaining cases still
      // run.
      ADD_FAILURE() << c.text << " failed on line " << e.line << ": " << e.what();
    }
  }
}

TEST(EspansoYaml, WhatItCannotReadBecomesAnErrorInPlaceWithItsLine) {
  struct error_case {
    std::string text, shown;
  };
  const error_case cases[] = {
      {"a: 1\n   b: 2\nc: 3\n", "{a: !2 unexpected indentation, c: '3'}"},
      {"a: 1\nb: *x\nc: 3\n", "{a: '1', b: !2 unknown alias *x, c: '3'}"},
      {"a: &x\nb: *x\n", "{a: ~, b: ~}"},
      {"a: 1\nb: 'open\n\nc: 3\n", "{a: '1', b: !2 unclosed quoted text, c: '3'}"},
      {"a: 1\nb: \"open\n", "{a: '1', b: !2 unclosed quoted text}"},
      {"a:\n  b: [1, 2\n", "{a: {b: !2 unclosed '['}}"},
      {"a:\n  b: [1, 2\n  c: 3\n", "{a: {b: !2 unclosed '[', c: '3'}}"},
      {"a: [1, b: 2]\n", "{a: !1 a key inside a flow list is not supported}"},
      {"a: {x: 1\n", "{a: !1 unclosed '{'}"},
      {"a: \"x\\q\"\nb: 1\n", "{a: !1 invalid escape in a quoted text, b: '1'}"},
      {"a: [1] x\n", "{a: !1 unexpected text after a value}"},
      {"a: 1\nb: ok\nc: caf\xE9\n", "{a: '1', b: 'ok', c: !3 invalid UTF-8}"},
      {"a: |x\n  b\nc: 1\n", "{a: !1 invalid block scalar header, c: '1'}"},
      {"a: 1\nb\nc: 2\n", "{a: '1', : !2 expected a key followed by ':', c: '2'}"},
      {"a:\n  ? x\n", "{a: !2 complex keys are not supported}"},
      {"a:\n  <<: 1\n  k: v\n", "{a: {<<: !2 a merge key takes mappings, k: 'v'}}"},
      {"l:\n  - 1\n  - *none\n  - 3\n", "{l: ['1', !3 unknown alias *none, '3']}"},
      {"l:\n  - 1\n     - 2\n  - 3\n", "{l: [!3 unexpected indentation, '3']}"},
  };
  for (const auto& c : cases) {
    try {
      // Error nodes are part of the returned tree. An exception here would mean that one bad value
      // had cost the whole text.
      EXPECT_EQ(show(parse_yaml(c.text)), c.shown) << c.text;
    } catch (const QuillomatYamlError& e) {
      ADD_FAILURE() << c.text << " failed on line " << e.line << ": " << e.what();
    }
  }
  // A second document is not read, and said so.
  const auto document = parse_yaml_document("a: 1\n---\nb: 2\n");
  EXPECT_EQ(show(document.root), "{a: '1'}");
  ASSERT_EQ(document.unread.size(), 1u);
  // The line is that of the "---" which opens the second document, not that of its first key.
  EXPECT_EQ(document.unread[0].line, 2);
  EXPECT_EQ(std::string(document.unread[0].what()), "a second document, not read");
  // A closing "---" with nothing after it leaves nothing unread and must not be reported.
  EXPECT_TRUE(parse_yaml_document("a: 1\n---\n").unread.empty());
  // Only a root that cannot be read at all fails the text.
  try {
    // The root is the broken value here, so no surrounding node could hold the error and it is
    // thrown instead.
    parse_yaml("'open\n");
    ADD_FAILURE() << "no error";
  } catch (const QuillomatYamlError& e) {
    EXPECT_EQ(e.line, 1);
    EXPECT_EQ(std::string(e.what()), "unclosed quoted text");
  }
}

TEST(EspansoYaml, DeepNestingAndAliasBombsEndInAnErrorNotInTheStackOrMemory) {
  // 100000 open brackets would exhaust the stack of a parser that recursed without a limit. The
  // message is searched for rather than compared, since the levels above it are printed as well.
  EXPECT_NE(show(parse_yaml("k: " + std::string(100000, '['))).find("nesting too deep"), std::string::npos);
  std::string deep;
  // Each line is indented one blank more than the last, which nests 300 block mappings and so
  // tests the limit apart from the flow syntax above.
  for (int i = 0; i < 300; ++i) deep += std::string(static_cast<std::size_t>(i), ' ') + "k:\n";
  EXPECT_NE(show(parse_yaml(deep)).find("nesting too deep"), std::string::npos);
  // Each level names the one before ten times: a billion copies if read whole.
  std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  // a0 holds ten scalars, a1 a hundred, a2 a thousand. The text itself grows by just one short
  // line per level, so its length gives no warning.
  for (int level = 1; level < 10; ++level) {
    const std::string prior = "*a" + std::to_string(level - 1);
    bomb += "a" + std::to_string(level) + ": &a" + std::to_string(level) + " [";
    for (int k = 0; k < 10; ++k) bomb += (k ? ", " : "") + prior;
    bomb += "]\n";
  }
  // The limit has to act while aliases are being copied; a check on the finished tree would come
  // after the memory was used.
  EXPECT_NE(show(parse_yaml(bomb)).find("aliases copy more than the reader holds"), std::string::npos);
}

TEST(EspansoMatches, ReadsMatchesWhateverTheirLayout) {
  // The same data appears in different layouts: trigger before or after replace, lists in flow and
  // in block form, lists at their key's own indentation, and a variable written as a flow mapping.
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
  // The entry under global_vars looks much like a list item of matches but must not be counted as
  // one.
  ASSERT_EQ(matches.size(), 4u);
  EXPECT_EQ(matches[0].trigger, ":a");
  EXPECT_EQ(matches[0].replace, "Hello");
  EXPECT_TRUE(matches[0].replace_given);
  EXPECT_EQ(matches[0].label, "Greets");
  // The blank line inside the block is kept, and the text ends in exactly one line break.
  EXPECT_EQ(matches[1].replace, "two\n\nlines\n");
  EXPECT_EQ(matches[1].triggers, (std::vector<std::string>{":b", ":c"}));
  EXPECT_EQ(matches[1].word, "true");
  // Flags are kept as written, capital letter included; parsing does not turn them into booleans.
  EXPECT_EQ(matches[1].propagate_case, "True");
  EXPECT_EQ(matches[2].triggers, (std::vector<std::string>{":d"}));
  ASSERT_EQ(matches[2].vars.size(), 2u);
  // A list may mix plain entries with label and id pairs. A plain entry gives its text, and for a
  // pair the label becomes the text and the id is stored beside it as a string.
  const auto& values = matches[2].vars[0].list_params.at("values");
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].text, "one");
  EXPECT_EQ(values[1].text, "Two");
  EXPECT_EQ(values[1].id, "2");
  EXPECT_EQ(matches[2].vars[1].params.at("format"), "%d.%m.%Y");
  EXPECT_EQ(matches[2].vars[1].params.at("offset"), "86400");
  EXPECT_TRUE(matches[3].image_path_given);
  // The given flags tell an absent key from one with an empty value, which the strings alone could
  // not.
  EXPECT_FALSE(matches[3].replace_given);
  EXPECT_EQ(matches[3].line, 28);

  EXPECT_TRUE(parse_espanso_matches("name: no matches here\n").empty());
}

TEST(EspansoMatches, WhatIsNotAMatchFileGivesNothingAndWhatIsNotReadIsMarked) {
  struct file_case {
    std::string text;
    std::vector<std::string> unread;
  };
  // A text without a matches key is simply not a match file and leaves no note. A note appears
  // where matches exists but is unusable, where a second document follows, or where the root is
  // broken.
  const file_case cases[] = {
      {"---\nhub\n", {}},
      {"just text\n", {}},
      {"- a\n- b\n", {}},
      {"", {}},
      {"matches: 3\n", {"line 1: 'matches' must be a list"}},
      {"matches: [\n", {"line 1: unclosed '['"}},
      {"matches:\n  - trigger: a\n    replace: b\n---\nmatches: []\n", {"line 4: a second document, not read"}},
      {"'open\n", {"line 1: unclosed quoted text"}},
  };
  for (const auto& c : cases) {
    QuillomatEspansoFile file;
    // The open quote makes parse_yaml throw, so this call must turn that exception into an unread
    // entry.
    EXPECT_NO_THROW(file = parse_espanso_file(c.text)) << c.text;
    EXPECT_EQ(file.unread, c.unread) << c.text;
  }

  const auto file = parse_espanso_file(R"(global_vars:
  - name: me
    type: echo
    params:
      echo: Jane
  - name: bad
    type: echo
    params: {echo: *nowhere}
matches:
  - triggers: {":ipsl", ":ilat"}
    replace: lorem
  - trigger: ":x"
    replace: *undefined
  - regex: '(?P<n>\d+)km'
    replace: "{{n}} kilometres"
  - trigger: ":h"
    html: "<b>bold</b>"
  - trigger: ":md"
    markdown: "**bold**"
  - trigger: ":v"
    vars:
      - name: a
        type: echo
        params:
          echo: [unclosed
    replace: "{{a}}"
  - trigger: ":ok"
    replace: ok
    search_terms: [unclosed
)");
  // Matches that could not be read stay in the list, so the importer can name each of them as
  // skipped.
  ASSERT_EQ(file.matches.size(), 7u);
  ASSERT_EQ(file.global_vars.size(), 2u);
  EXPECT_EQ(file.global_vars[0].params.at("echo"), "Jane");
  EXPECT_TRUE(file.global_vars[0].unreadable.empty());
  EXPECT_EQ(file.global_vars[1].name, "bad");
  // Damage in a global variable is recorded on that variable; the one before it and the matches
  // are not affected.
  EXPECT_EQ(file.global_vars[1].unreadable, "line 8: unknown alias *nowhere");
  EXPECT_TRUE(file.unreadable_global_vars.empty());
  // A flow mapping whose keys have no values is accepted as a list, its keys being the triggers.
  EXPECT_EQ(file.matches[0].triggers, (std::vector<std::string>{":ipsl", ":ilat"}));
  EXPECT_EQ(file.matches[1].trigger, ":x");
  EXPECT_EQ(file.matches[1].unreadable, "line 13: unknown alias *undefined");
  EXPECT_TRUE(file.matches[2].regex_given);
  EXPECT_EQ(file.matches[2].regex, "(?P<n>\\d+)km");
  EXPECT_TRUE(file.matches[3].html_given);
  EXPECT_TRUE(file.matches[4].markdown_given);
  // The error sits deep in a variable's parameters, yet it marks the whole match, because the
  // replace text cannot be built without that variable.
  EXPECT_EQ(file.matches[5].unreadable, "line 25: unclosed '['");
  // A value the importer does not read is passed over; its match stays.
  EXPECT_TRUE(file.matches[6].unreadable.empty());
  EXPECT_EQ(file.matches[6].replace, "ok");
}

}  // namespace
}  // namespace quillomat::internal
