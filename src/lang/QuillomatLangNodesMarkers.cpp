/*
 * Keeps the recorded marker ranges right when a function changes its argument's text. An
 * argument_markers object remembers how many records exist and where the output stands; once the
 * argument is evaluated, transform_between or record_in_output takes the records added since then
 * out of the context and records them again at their new places. Call just one of the two for an
 * argument, since the first call uses up its records.
 */
#include "lang/QuillomatLangNodesMarkers.h"

#include <vector>

#include "lang/QuillomatLangContext.h"

namespace quillomat::internal {

namespace {

struct marker_piece {
  std::size_t begin;  // in the argument's text
  std::size_t end;
};

// The argument's records from `first` on, as ranges of its text, in order and without
// overlaps; records outside the text are left out. The records are removed from the context.
std::vector<marker_piece> take_markers(QuillomatLangEvaluationContext& context, std::size_t first,
                                       std::uint64_t start, std::string_view text) {
  std::vector<marker_piece> pieces;
  auto& records = context.unevaluated_positions;
  for (std::size_t i = first; i < records.size(); ++i) {
    const auto [begin, end] = records[i];
    if (begin < start || end <= begin || end - start > text.size()) continue;
    // Context positions count from the start of the whole output, so start is subtracted: with
    // start 10, a record from 12 to 15 covers bytes 2 to 5 of the text.
    const marker_piece piece{static_cast<std::size_t>(begin - start),
                             static_cast<std::size_t>(end - start)};
    if (!pieces.empty() && piece.begin < pieces.back().end) continue;
    pieces.push_back(piece);
  }
  if (first < records.size()) records.erase(records.begin() + static_cast<std::ptrdiff_t>(first), records.end());
  return pieces;
}

}  // namespace

argument_markers::argument_markers(const QuillomatLangEvaluationContext& context)
    : first_record_(context.unevaluated_positions.size()), start_(context.output_position) {}

std::string argument_markers::transform_between(
    QuillomatLangEvaluationContext& context, std::string_view argument_text,
    const std::function<std::string(std::string_view)>& transform) const {
  // The old records must be taken before the loop records new ones, because taking erases
  // everything from first_record_ on.
  const auto markers = take_markers(context, first_record_, start_, argument_text);
  std::string out;
  std::size_t copied = 0;
  for (const auto& marker : markers) {
    out += transform(argument_text.substr(copied, marker.begin - copied));
    // Measured before the marker is appended: if "ab" in front of it became "abab", the marker now
    // begins at start_ + 4 instead of start_ + 2.
    const std::uint64_t begin = start_ + out.size();
    out += argument_text.substr(marker.begin, marker.end - marker.begin);
    record_unevaluated_range(context, begin, start_ + out.size());
    copied = marker.end;
  }
  out += transform(argument_text.substr(copied));
  return out;
}

void argument_markers::record_in_output(QuillomatLangEvaluationContext& context,
                                        std::string_view argument_text,
                                        std::string_view output) const {
  const auto markers = take_markers(context, first_record_, start_, argument_text);
  std::size_t searched = 0;
  for (const auto& marker : markers) {
    const std::string_view text = argument_text.substr(marker.begin, marker.end - marker.begin);
    const std::size_t found = output.find(text, searched);
    if (found == std::string_view::npos) continue;
    record_unevaluated_range(context, start_ + found, start_ + found + text.size());
    // Going on behind the match gives two equal markers two different places.
    searched = found + text.size();
  }
}

}  // namespace quillomat::internal
