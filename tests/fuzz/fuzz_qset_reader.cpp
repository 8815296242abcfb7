// Any bytes as a set package: the prefix, the header alone and the whole file give their value
// or an error code with a message, within the limits given; and any text written as a package
// reads back as the same payload.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "import/QuillomatQsetFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillomat;
  using namespace quillomat::internal;
  fuzz::silence_log();
  const std::string_view bytes = fuzz::as_text(data, size);
  // Limits smaller than the import's, so that a stated size near them is tried quickly.
  constexpr std::uint64_t max_header = 1 << 16;
  constexpr std::uint64_t max_payload = 1 << 22;

  const auto check_error = [](qset_error error) { fuzz::check(!qset_error_message(error).empty()); };
  if (const auto prefix = check_qset_prefix(bytes); !prefix) check_error(prefix.error());
  if (const auto header = read_qset_header(bytes, max_header); !header) check_error(header.error());
  const auto contents = read_qset_file(bytes, max_header, max_payload);
  if (!contents) {
    check_error(contents.error());
  } else {
    fuzz::check(contents->payload.size() <= max_payload);
  }

  QsetHeader header;
  header.generator = "fuzz";
  header.publication_date = "2026-01-01T00:00:00Z";
  if (const auto written = write_qset_file(bytes, header)) {
    const auto read = read_qset_file(*written, qset_max_header_size, qset_max_payload_size);
    fuzz::check(read.has_value() && read->payload == bytes);
  }
  return 0;
}
