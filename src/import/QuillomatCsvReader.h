#pragma once
// An RFC 4180 reader over a text in memory: a fixed one-byte delimiter, fields in double
// quotes with doubled quotes inside and line breaks kept, rows as wide as they really are, and
// no trimming. A line end is LF, CR LF or a lone CR. A blank line is a row of one empty field;
// no row follows the final line end. A quote inside an unquoted field is text, and so is
// anything written after the closing quote of a quoted field.

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillomat::internal {

struct QuillomatCsvError : std::runtime_error {
  QuillomatCsvError(const std::string& message, std::int32_t line)
      : std::runtime_error(message), line(line) {}
  std::int32_t line;
};

struct QuillomatCsvRow {
  std::vector<std::string> fields;
  std::int32_t line = 0;  // the line the row starts on, from 1
};

class QuillomatCsvReader {
 public:
  QuillomatCsvReader(std::string_view text, char delimiter);

  // The next row into `row` (its field strings are reused); false after the last one. An
  // unterminated quoted field throws QuillomatCsvError naming the line where it began.
  bool next(QuillomatCsvRow& row);

 private:
  std::string_view text_;
  std::size_t position_ = 0;
  std::int32_t line_ = 1;
  char delimiter_;
  std::array<bool, 256> stops_{};  // the bytes that end unquoted text
};

// Every row of the text.
std::vector<QuillomatCsvRow> read_csv_rows(std::string_view text, char delimiter);

}  // namespace quillomat::internal
