/*
 * Splits a search text into tokens and sorts them into the context's phrases, keywords and plain
 * tokens. The scorers can then demand phrases and tokens separately.
 */
#include <boost/unordered/unordered_flat_set.hpp>

#include "match/QuillomatSearch.h"

namespace quillomat::internal {

std::vector<std::string> tokenize_search_text(std::string_view search_text) {
  std::vector<std::string> tokens;
  std::string token;
  bool quoted = false;
  for (std::size_t i = 0; i < search_text.size(); ++i) {
    const char c = search_text[i];
    if (c == '\\') {
      const char next = i + 1 < search_text.size() ? search_text[i + 1] : '\0';
      if (next == '\\' || next == '"' || next == ' ' || next == 'n') {
        token.push_back(next == 'n' ? '\n' : next);
        ++i;
      } else {
        // Paths and other texts keep their backslashes.
        token.push_back('\\');
      }
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ' ' && !quoted) {
      if (!token.empty()) tokens.push_back(std::move(token));
      // Brings the moved-from string back to a known empty state before reuse.
      token.clear();
    } else {
      token.push_back(c);
    }
  }
  if (!token.empty()) tokens.push_back(std::move(token));
  return tokens;
}

void tokenize_search_context(QuillomatSearchContext& context, const QuillomatModel& model) {
  boost::unordered_flat_set<std::string_view> keywords;
  for (const auto& [uuid, set] : model.sets)
    for (const std::string_view keyword : set.keywords) keywords.insert(keyword);

  const std::string_view raw = context.search_text;
  std::string quoted;
  for (const std::string& token : tokenize_search_text(raw)) {
    const std::string_view interned = context.string_pool->intern(std::string_view(token));
    // The tokenizer drops quotes, so the raw text is searched for the quoted form; this comes
    // before the keyword test, so a quoted keyword stays a phrase.
    quoted.assign(1, '"').append(token).push_back('"');
    if (raw.find(quoted) != std::string_view::npos) {
      context.phrases.push_back(interned);
    } else if (context.options.ignore_keywords == 0 && keywords.contains(interned)) {
      context.keywords.insert(interned);
    } else {
      context.tokens.push_back(interned);
    }
  }
}

}  // namespace quillomat::internal
