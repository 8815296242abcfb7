#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LangTestSupport.h"
#include "lang/QuillomatLangParser.h"

namespace quillomat::internal {
namespace {

using test::describe;

std::vector<std::string> tokens_of(std::string_view text) {
  std::vector<std::string> out;
  for (const auto token : split_lang_text(text)) out.emplace_back(token);
  return out;
}

TEST(MarkerLengthAt, FindsWhereMarkersEnd) {
  const struct {
    std::string text;
    std::size_t length;
  } cases[] = {
      {"", 0},
      {"abc", 0},
      {"{", 0},
      {"{}", 2},
      {"{a}b}", 3},
      {"{a.}b}", 6},           // an escaped closing brace does not end it
      {"{YYYY} {MM}", 6},
      {"{unclosed", 0},
      // keys: the byte after "{key:" always belongs to the key
      {"{key:}", 0},
      {"{key:}}", 7},
      {"{key#}}x}", 7},
      {"{key:ctrl+c}", 12},
      {"{key:a.}}", 9},
      {"{key", 0},
      // delays
      {"{delay:}", 0},
      {"{delay:}}", 9},
      {"{delay:500}", 11},
      // nesting forms
      {"{{x}}", 5},
      {"{{x}", 0},
      {"{{", 0},
      {"{/Uppercase a.}b}", 17},
      {"{/Uppercase {/Lowercase X}} tail", 27},
      {"{({YYYY}-{MM})}rest", 15},
      {"{[a{.b]}", 8},         // an opening brace with a full stop does not nest
      {"{\\x}", 4},
      {"{{a}}}", 5},
  };
  for (const auto& c : cases) EXPECT_EQ(marker_length_at(c.text), c.length) << c.text;
}

TEST(SplitLangText, CutsTextAndMarkers) {
  const struct {
    std::string text;
    std::vector<std::string> tokens;
  } cases[] = {
      {"", {}},
      {"plain", {"plain"}},
      {"a{YYYY}b", {"a", "{YYYY}", "b"}},
      {"{YYYY}{MM}", {"{YYYY}", "{MM}"}},
      {"x{unclosed", {"x{unclosed"}},
      {"{}", {"{}"}},
      // escape dots
      {"{.x", {"{", "x"}},
      {"a.}b", {"a", "}b"}},
      {".}", {"}"}},
      {"{.}", {"{", "}"}},
      {"{/Uppercase a.}b}", {"{/Uppercase a.}b}"}},
      // return arrows and the line break after them
      {"a\u21A9\nb", {"a", "b"}},
      {"a\u21A9\r\nb", {"a", "b"}},
      {"a\u21A9\rb", {"a", "\rb"}},
      {"\u21A9", {}},
      {"\u21A9\n", {}},
      {"{key:\u21A9}", {"{key:\u21A9}"}},
      // ill-formed bytes are text
      {"\xE2\x86{MM}\xFF", {"\xE2\x86", "{MM}", "\xFF"}},
  };
  for (const auto& c : cases) EXPECT_EQ(tokens_of(c.text), c.tokens) << c.text;
}

// Each marker text, the node it parses into, and what the node writes back.
TEST(ParseLangText, BuildsNodesAndWritesThemBack) {
  const struct {
    std::string text;
    std::string node;
    std::string written;  // "=" for the input itself
  } cases[] = {
      {"hello", "'hello'", "="},
      {"", "''", "="},
      {"{{-- a note }}", "''", ""},
      {"{{--}}", "''", ""},
      {"{clip}", "Clipboard(general)", "="},
      {"{paste}", "Paste", "="},
      {"{^}", "Cursor", "="},
      {"{\"sig\"}", "Nested(sig)", "="},
      {"{\"\"}", "Nested()", "="},
      {"{\"}", "Nested()", "{\"\"}"},
      {"{tab}", "KeyStroke({tab})", "="},
      {"{return}", "KeyStroke({return})", "="},
      {"{key:ctrl+c}", "KeyStroke({key:ctrl+c})", "="},
      {"{key:}}", "KeyStroke({key:}})", "="},
      {"{key#3*x}", "KeyStroke({key#3*x})", "="},
      {"{tabs}", "'{tabs}'", "="},
      {"{delay:500}", "Delay({delay:500})", "="},
      {"{{?--}}", "Separator", "="},
      {"{{?*Title*}}", "Heading(Title)", "="},
      {"{{?_Some help_}}", "Description(Some help)", "="},
      {"{{?Name}}", "Text(|Name|||-)", "="},
      {"{{?}}", "Text(||||-)", "="},
      {"{{ who =?Name //#3 (hint) <Ann>}}", "Text(who|Name|3|hint|'Ann')", "="},
      {"{{ who = ?Name}}", "Assign(who; ' ?Name')", "{{who= ?Name}}"},
      {"{{?Date<{YYYY}>}}", "Text(|Date|||RefDate({YYYY} %Y))", "="},
      {"{{?Choice(one|two|...)}}", "Choice(|Choice|one=one,two=two|combo ,|'')", "="},
      {"{{?Choice(one|two|\u2026)}}", "Choice(|Choice|one=one,two=two|combo ,|'')", "="},
      {"{{?Pick( a : Alpha |b\\|c\\:d:Beta|)<x>}}",
       "Choice(|Pick|a = Alpha,b|c:d=Beta|,|default 'x')", "="},
      {"{{?Agree(1:yes|0:no)}}", "Option(|Agree|yes|no|'')", "="},
      {"{{ok=?Agree(0:no|1:yes)<1>}}", "Option(ok|Agree|yes|no|default '1')", "="},
      {"{{?Agree(1:a|0:b|2:c)}}", "Choice(|Agree|1=a,0=b,2=c|,|'')", "="},
      {"{{?(1:yes|0:no)}}", "Option(||yes|no|'')", "="},
      {"{{?(0:no|1: yes )}}", "Option(|| yes |no|'')", "="},
      {"{{?Single(only)}}", "Text(|Single||only|-)", "="},
      {"{{x=#1+2}}", "Calc(x; '1+2')", "="},
      {"{{ x =#1+2}}", "Calc(x; '1+2')", "{{x=#1+2}}"},
      {"{{ x = #1+2}}", "Assign(x; ' #1+2')", "{{x= #1+2}}"},
      {"{{#{{a}}*2}}", "Calc(; [Var(a), '*2'])", "="},
      {"{{ x = 5 }}", "Assign(x; ' 5 ')", "{{x= 5 }}"},
      {"{{x=?Name}}", "Text(x|Name|||-)", "="},
      {"{{ name }}", "Var(name)", "{{name}}"},
      {"{{dayDelta=1}}", "Assign(dayDelta; '1')", "="},
      {"{{1x}}", "'{{1x}}'", "="},
      {"{/Uppercase abc}", "Uppercase('abc')", "="},
      {"{/Uppercase  abc}", "Uppercase(' abc')", "="},
      {"{/Lowercase\nX}", "Lowercase('X')", "{/Lowercase X}"},
      {"{/Uppercase a.}b}", "Uppercase(['a', '}b'])", "{/Uppercase a}b}"},
      {"{/Right}", "Right('')", "="},
      {"{/Left 3|abc}", "Left('3|abc')", "="},
      {"{/Capital {/Lowercase X}}", "Capital(Lowercase('X'))", "="},
      {"{/DecodeHTML &amp;}", "DecodeHTML('&amp;')", "="},
      {"{/EncodeHTML <}", "EncodeHTML('<')", "="},
      {"{/Length x}", "Length('x')", "="},
      {"{/Mid 1|2|x}", "Mid('1|2|x')", "="},
      {"{/Repeat 2|x}", "Repeat('2|x')", "="},
      {"{/Sort b\na}", "Sort('b\na')", "="},
      {"{/Unicode 65}", "Unicode('65')", "="},
      {"{/Case x}", "Case('x')", "="},
      {"{/Replace /a/b//x}", "Replace('/a/b//x')", "="},
      {"{/Regex /a/b//x}", "Regex('/a/b//x')", "="},
      {"{/Choose 1|a|b}", "Choose('1|a|b')", "="},
      {"{/Count /a/x}", "Count('/a/x')", "="},
      {"{/Index 1/a/x}", "Index('1/a/x')", "="},
      {"{/Any /a/x}", "Any('/a/x')", "="},
      {"{/List /a/x}", "List('/a/x')", "="},
      {"{/Extract /a/b//x}", "Extract('/a/b//x')", "="},
      {"{/Python}", "Script(Python|)", "{/Python }"},
      {"{/Shell\necho hi\n}", "Script(Shell|echo hi\n)", "{/Shell echo hi\n}"},
      {"{/JavaScript 1+1}", "Script(JavaScript|1+1)", "="},
      {"{({YYYY}-{MM})}", "DateBundle([RefDate({YYYY} %Y), '-', RefDate({MM} %m)])", "="},
      {"{()}", "DateBundle('')", "="},
      {"{[code]}", "CodeBundle('code')", "="},
      {"{images/logo.png}", "Asset(images/logo.png)", "="},
      {"{/Unknown x}", "Asset(/Unknown x)", "="},
      {"{\\a/b}", "'{\\a/b}'", "="},
      {"{}", "'{}'", "="},
      {"{unknown}", "'{unknown}'", "="},
      {"Hi {YYYY}!", "['Hi ', RefDate({YYYY} %Y), '!']", "="},
      {"a{.b", "['a{', 'b']", "a{b"},
      {"x.}y", "['x', '}y']", "x}y"},
      {"a\u21A9\nb{MM}", "['a', 'b', RefDate({MM} %m)]", "ab{MM}"},
      {"\u21A9", "'\u21A9'", "="},
      {"{{?A}} {{?B}}", "[Text(|A|||-), ' ', Text(|B|||-)]", "="},
      {"Hi {{?Name}},\n{{dayDelta=1}}{WW}, {DD}.{MM}.{YYYY}\u21A9\n{^}{key:tab}",
       "['Hi ', Text(|Name|||-), ',\n', Assign(dayDelta; '1'), ICUDate({WW} EEEE), ', ', "
       "RefDate({DD} %d), '.', RefDate({MM} %m), '.', RefDate({YYYY} %Y), Cursor, "
       "KeyStroke({key:tab})]",
       "Hi {{?Name}},\n{{dayDelta=1}}{WW}, {DD}.{MM}.{YYYY}{^}{key:tab}"},
  };
  for (const auto& c : cases) {
    const auto node = parse_lang_text(c.text);
    ASSERT_TRUE(node) << c.text;
    EXPECT_EQ(describe(node), c.node) << c.text;
    EXPECT_EQ(node->to_text(), c.written == "=" ? c.text : c.written) << c.text;
  }
}

TEST(ParseLangText, DateMarkers) {
  const struct {
    std::string marker;
    std::string node;
  } cases[] = {
      {"{YYYY}", "RefDate({YYYY} %Y)"},  {"{YY}", "RefDate({YY} %y)"},
      {"{MM}", "RefDate({MM} %m)"},      {"{M}", "RefDate({M} %m nozero)"},
      {"{NN}", "ICUDate({NN} MMMM)"},    {"{N}", "ICUDate({N} MMM)"},
      {"{DD}", "RefDate({DD} %d)"},      {"{D}", "RefDate({D} %e)"},
      {"{JJ}", "RefDate({JJ} %j)"},      {"{J}", "RefDate({J} %j nozero)"},
      {"{WW}", "ICUDate({WW} EEEE)"},    {"{W}", "ICUDate({W} E)"},
      {"{DM0}", "RefDate({DM0} %u -1)"}, {"{DM1}", "RefDate({DM1} %u)"},
      {"{DS0}", "RefDate({DS0} %w)"},    {"{DS1}", "RefDate({DS1} %w +1)"},
      {"{W#ISO}", "RefDate({W#ISO} %V)"}, {"{W#US}", "RefDate({W#US} %U)"},
      {"{h24}", "RefDate({h24} %H nozero)"}, {"{h024}", "RefDate({h024} %H)"},
      {"{h12}", "RefDate({h12} %I nozero)"}, {"{h012}", "RefDate({h012} %I)"},
      {"{m}", "RefDate({m} %M)"},        {"{s}", "RefDate({s} %S)"},
      {"{A}", "RefDate({A} %p)"},        {"{a}", "RefDate({a} %p)"},
      {"{z}", "RefDate({z} %Ez nozero)"}, {"{zn}", "RefDate({zn} %Ez)"},
      {"{zh}", "RefDate({zh} %z nozero)"}, {"{Z}", "TimeZone({Z})"},
      {"{YYY}", "'{YYY}'"},              {"{yyyy}", "'{yyyy}'"},
  };
  for (const auto& c : cases) {
    const auto node = parse_lang_marker(c.marker);
    EXPECT_EQ(describe(node), c.node) << c.marker;
    EXPECT_EQ(node->to_text(), c.marker);
  }
}

TEST(ParseLangText, NestingDeeperThanTheBoundStaysText) {
  // Thousands of nested markers: no stack overflow, and the text writes back unchanged.
  const std::size_t levels = 2000;
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += "{/Uppercase ";
  text += "x";
  text.append(levels, '}');
  const auto root = parse_lang_text(text);
  EXPECT_EQ(root->to_text(), text);

  std::size_t depth = 0;
  const QuillomatLangNode* node = root.get();
  while (const auto* f = dynamic_cast<const QuillomatUppercase*>(node)) {
    ++depth;
    node = f->argument.get();
  }
  EXPECT_EQ(depth, max_lang_nesting_depth);
  ASSERT_NE(dynamic_cast<const QuillomatLangLiteral*>(node), nullptr);
  EXPECT_TRUE(root->is_valid_for(1));

  // Bundles and double braces nest the same way.
  std::string bundles = "x";
  for (std::size_t i = 0; i < levels; ++i) bundles = (i % 2 ? "{(" : "{[") + bundles + (i % 2 ? ")}" : "]}");
  EXPECT_EQ(parse_lang_text(bundles)->to_text(), bundles);
  const std::string braces = std::string(levels, '{') + std::string(levels, '}');
  EXPECT_EQ(parse_lang_text(braces)->to_text(), braces);

  // The bound holds per parse: the next template parses normally.
  EXPECT_EQ(describe(parse_lang_text("{/Uppercase a}")), "Uppercase('a')");
}

TEST(ParseLangText, LongTokensParseWithoutFailing) {
  const std::string filler(20000, 'x');
  const std::string cases[] = {
      "{{?" + filler + "}}",
      "{{?" + std::string(5000, '(') + "}}",
      "{/Uppercase " + filler + "}",
      "{{x=" + filler + "}}",
      "{key:" + filler + "}",
  };
  for (const auto& text : cases) EXPECT_EQ(parse_lang_text(text)->to_text(), text);
}

TEST(ParseLangInput, FallsBackToTextWhenAMarkerIsNotValid) {
  const struct {
    std::string text;
    std::uint8_t platform;
    std::string node;
  } cases[] = {
      {"before {/Python x} after", 1, "'before {/Python x} after'"},
      {"before {/Python x} after", 2, "['before ', Script(Python|x), ' after']"},
      {"a.}b {tab}", 4, "'a.}b {tab}'"},
      {"a.}b {tab}", 3, "['a', '}b ', KeyStroke({tab})]"},
      {"{YYYY}", 1, "RefDate({YYYY} %Y)"},
      {"plain", 0, "'plain'"},
      {"\u21A9", 1, "'\u21A9'"},
      {"", 1, "''"},
      {"{MM}", 0, "'{MM}'"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(describe(parse_lang_input(c.text, c.platform)), c.node)
        << c.text << " on " << int(c.platform);
}

TEST(ParseLangInput, SupportAndMarkerTests) {
  const struct {
    std::string text;
    bool contains;
    bool supported_on_1;
    bool supported_on_4;
  } cases[] = {
      {"", false, true, true},
      {"plain text", false, true, true},
      {"\u21A9", true, true, true},
      {"\xE2\x86", false, true, true},
      {"a{", true, true, true},
      {"{YYYY}", true, true, true},
      {"{tab}", true, true, false},
      {"{/Shell ls}", true, false, false},
      {"{{?Name<{a/b}>}}", true, false, false},
      {"{/Uppercase {{?Name}}}", true, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(contains_lang_markers(c.text), c.contains) << c.text;
    EXPECT_EQ(is_lang_text_supported(c.text, 1), c.supported_on_1) << c.text;
    EXPECT_EQ(is_lang_text_supported(c.text, 4), c.supported_on_4) << c.text;
  }
}

}  // namespace
}  // namespace quillomat::internal

namespace quillomat::internal {
namespace {

std::string show(const std::optional<lang_input_field_parts>& parts) {
  if (!parts) return "no match";
  return "name=" + std::string(parts->variable_name) + " label=" + std::string(parts->label) +
         (parts->has_line_count ? " lines=" + std::string(parts->line_count) : "") +
         (parts->has_options ? " options=" + std::string(parts->options) : "") +
         (parts->has_default ? " default=" + std::string(parts->default_text) : "");
}

// The linear scan must find exactly what the regular expression finds.
TEST(InputFieldScan, AgreesWithTheRegularExpression) {
  const std::string fixed[] = {
      "{{?}}", "{{?Name}}", "{{ who =?Name //#3 (hint) <Ann>}}", "{{?a (b) (c)}}",
      "{{?a (b) <c> <d>}}", "{{?a (b)) <c>}}", "{{?a <b> (c)}}", "{{?a //#}}", "{{?a//#12(x)}}",
      "{{x ?a}}", "{{x= ?a}}", "{{ _x9 = ?a}}", "{{?a}}b}}", "{{?(1:yes|0:no)}}", "{{??}}",
      "{{?a (b\n) <\n>\t}}", "{{?<>}}", "{{?<}}", "{{?()}}", "{{?a )(}}", "{{? //#1}}",
  };
  for (const auto& token : fixed)
    EXPECT_EQ(show(match_input_field_scan(token)), show(match_input_field_regex(token))) << token;

  // Random tokens over the bytes that matter, with a fixed seed.
  const std::string alphabet = "?()<>/#1 \ta_=x}{";
  std::uint32_t state = 12345;
  const auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  for (int round = 0; round < 20000; ++round) {
    std::string token = round % 2 ? "{{?" : "{{";
    const std::size_t length = next() % 14;
    for (std::size_t i = 0; i < length; ++i) token += alphabet[next() % alphabet.size()];
    token += "}}";
    ASSERT_EQ(show(match_input_field_scan(token)), show(match_input_field_regex(token))) << token;
  }
}

TEST(InputFieldScan, LongFieldsParseInLinearTime) {
  // Shapes that make the expression backtrack over the whole marker for every label length.
  const std::size_t n = 20000;
  const struct {
    std::string token;
    std::string node_prefix;
  } cases[] = {
      {"{{?a" + std::string(n, ' ') + "(" + std::string(n, '<') + "}}", "Text(|a"},
      {"{{?" + std::string(n, '(') + std::string(n, '<') + "}}", "Text(|(((("},
      {"{{?Body<" + std::string(n, '>') + ">}}", "Text(|Body|||'>>>>"},
      {"{{?L (" + std::string(n, ')') + "}}", "Text(|L||))))"},
      // Short enough for the expression, which gives up on it.
      {"{{?a" + std::string(40, ' ') + "(" + std::string(40, '<') + "}}", "Text(|a "},
  };
  for (const auto& c : cases) {
    const auto node = parse_lang_text(c.token);
    EXPECT_EQ(node->to_text(), c.token);
    EXPECT_TRUE(test::describe(node).starts_with(c.node_prefix)) << test::describe(node).substr(0, 40);
  }
}

}  // namespace
}  // namespace quillomat::internal

namespace quillomat::internal {
namespace {

// The splitting rules with marker_length_at asked afresh at every brace.
std::vector<std::string> reference_split(std::string_view text) {
  std::vector<std::string> tokens;
  std::size_t start = 0, i = 0, dropped_dot = lang_npos;
  const auto flush = [&](std::size_t end) {
    if (end > start) tokens.emplace_back(text.substr(start, end - start));
  };
  while (i < text.size()) {
    if (text.compare(i, 3, "\u21A9") == 0) {
      flush(i);
      i += 3;
      if (text.compare(i, 1, "\n") == 0) i += 1;
      else if (text.compare(i, 2, "\r\n") == 0) i += 2;
      start = i;
    } else if (text[i] == '{' && i + 1 < text.size() && text[i + 1] == '.') {
      flush(i + 1);
      dropped_dot = i + 1;
      start = i = i + 2;
    } else if (text[i] == '{' && marker_length_at(text.substr(i)) > 0) {
      const std::size_t length = marker_length_at(text.substr(i));
      flush(i);
      tokens.emplace_back(text.substr(i, length));
      start = i = i + length;
    } else if (text[i] == '}' && i > 0 && text[i - 1] == '.' && dropped_dot != i - 1) {
      flush(i - 1);
      start = i++;
    } else {
      ++i;
    }
  }
  flush(text.size());
  return tokens;
}

// Texts full of braces that never close: the splitter must find the same tokens as the
// rules applied brace by brace (it answers later braces from a table, in linear time).
TEST(SplitLangText, UnclosedBracesGiveTheSameTokens) {
  const std::string units[] = {"{", "}", ".", "{(", "{/", "{[", "{\\", "{key:", "{delay:", "a",
                               "}}", ".}", "{.", "\u21A9", "\n"};
  std::uint32_t state = 987;
  const auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    const std::size_t length = next() % 24;
    for (std::size_t i = 0; i < length; ++i) text += units[next() % std::size(units)];
    ASSERT_EQ(tokens_of(text), reference_split(text)) << text;
    const auto pieces = split_outside_markers(text, "}", true);
    std::size_t joined = 0;
    for (const auto piece : pieces) joined += piece.size() + 1;
    if (!pieces.empty()) {
      EXPECT_EQ(joined - 1, text.size()) << text;
    }
  }

  const std::string open(100000, '{');
  EXPECT_EQ(tokens_of(open), std::vector<std::string>{open});
  EXPECT_EQ(tokens_of(open + "}}"), (std::vector<std::string>{std::string(99998, '{'), "{{}}"}));
  EXPECT_EQ(find_outside_markers(open + "|", "|"), open.size());
}

}  // namespace
}  // namespace quillomat::internal
