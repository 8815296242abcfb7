/*
 * Splits CSV text into rows in one forward pass. The reader holds only a view, so the text must
 * outlive it. Each call to next resumes at position_, fills the caller's row and stores the
 * position and line number for the following call; read_csv_rows repeats this until the text is
 * used up.
 */
#include "import/QuillomatCsvReader.h"

#include <cstring>

#include <fmt/format.h>

namespace quillomat::internal {

QuillomatCsvReader::QuillomatCsvReader(std::string_view text, char delimiter) : text_(text), delimiter_(delimiter) {
  stops_[static_cast<unsigned char>(delimiter)] = true;
  stops_[static_cast<unsigned char>('\n')] = true;
  stops_[static_cast<unsigned char>('\r')] = true;
}

bool QuillomatCsvReader::next(QuillomatCsvRow& row) {
  if (position_ >= text_.size()) return false;
  row.line = line_;
  std::size_t field_count = 0;
  const auto next_field = [&]() -> std::string& {
    // Strings from an earlier row are cleared and refilled, which reuses their memory.
    // emplace_back may move the others, so a returned reference serves for one field only.
    if (field_count == row.fields.size()) row.fields.emplace_back();
    std::string& field = row.fields[field_count++];
    field.clear();
    return field;
  };
  const char* const data = text_.data();
  const std::size_t size = text_.size();
  std::size_t i = position_;
  for (;;) {
    std::string& field = next_field();
    if (i < size && data[i] == '"') {
      const std::int32_t opened_on = line_;
      ++i;
      for (;;) {
        const void* hit = i < size ? std::memchr(data + i, '"', size - i) : nullptr;
        if (!hit) throw QuillomatCsvError(fmt::format("unterminated quoted field starting on line {}", opened_on), opened_on);
        const std::size_t quote = static_cast<const char*>(hit) - data;
        for (std::size_t k = i; k < quote; ++k) {
          // A CR LF pair counts once, at its LF, and a lone CR counts by itself.
          if (data[k] == '\n' || (data[k] == '\r' && (k + 1 >= size || data[k + 1] != '\n'))) ++line_;
        }
        field.append(data + i, quote - i);
        i = quote + 1;
        // Two quotes in a row stand for one: "a""b" is read as a"b.
        if (i < size && data[i] == '"') {
          field.push_back('"');
          ++i;
          continue;
        }
        break;
      }
    }
    // Unquoted text, or what follows a closing quote, up to the delimiter or line end.
    std::size_t end = i;
    while (end < size && !stops_[static_cast<unsigned char>(data[end])]) ++end;
    field.append(data + i, end - i);
    i = end;
    if (i < size && data[i] == delimiter_) {
      // Looping even at the end of the text gives "a," its second, empty field.
      ++i;
      continue;
    }
    if (i < size) {  // line end
      if (data[i] == '\r' && i + 1 < size && data[i + 1] == '\n') ++i;
      ++i;
      ++line_;
    }
    break;
  }
  // Drops fields left over from a wider earlier row.
  row.fields.resize(field_count);
  position_ = i;
  return true;
}

std::vector<QuillomatCsvRow> read_csv_rows(std::string_view text, char delimiter) {
  std::vector<QuillomatCsvRow> rows;
  QuillomatCsvReader reader(text, delimiter);
  QuillomatCsvRow row;
  while (reader.next(row)) rows.push_back(row);
  return rows;
}

}  // namespace quillomat::internal
