#include "foundation/BoostUtilsJson.h"

#include <deque>
#include <sstream>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fmt/format.h>

#include "foundation/Logger.h"

namespace quillomat {

boost::json::parse_options json_parse_options() {
  boost::json::parse_options options;
  options.max_depth = 32;
  options.allow_comments = true;
  options.allow_trailing_commas = true;
  options.allow_invalid_utf8 = false;
  // Invalid UTF-16 escapes and the Infinity and NaN literals are always rejected by this
  // version of the parser, and it converts numbers in its fast mode.
  return options;
}

boost::json::storage_ptr make_json_arena(std::size_t first_block) {
  return boost::json::make_shared_resource<boost::json::monotonic_resource>(first_block);
}

boost::json::value parse_json(std::string_view text, boost::json::storage_ptr sp, boost::system::error_code& ec) {
  boost::json::value value =
      boost::json::parse(boost::json::string_view(text.data(), text.size()), ec, std::move(sp), json_parse_options());
  if (ec) return nullptr;
  return value;
}

boost::json::value parse_json_document(std::string_view text, boost::json::storage_ptr sp,
                                       std::string_view type_name) {
  boost::system::error_code ec;
  boost::json::value value = parse_json(text, sp, ec);
  if (!ec) return value;
  std::string message = fmt::format("parsing {} from JSON failed with error: {}", type_name, ec.message());
  // The texts are documents a caller hands in; a stored one that fails is reported by its reader.
  QLOG_WARN("{}", message);
  return boost::json::value(boost::json::string(message, std::move(sp)));
}

namespace {

// One array or object being printed: the next element to print.
struct print_frame {
  const boost::json::value* container;
  std::size_t next;
};

void print_indent(std::ostream& os, std::size_t depth) {
  for (std::size_t i = 0; i < depth; ++i) os.put('\t');
}

void print_string(std::ostream& os, boost::json::string_view s) { os << boost::json::serialize(s); }

// Prints a scalar or an empty container and returns true; false for a non-empty container.
bool print_leaf(std::ostream& os, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: os << "null"; return true;
    case boost::json::kind::bool_: os << (v.get_bool() ? "true" : "false"); return true;
    case boost::json::kind::int64: os << v.get_int64(); return true;
    case boost::json::kind::uint64: os << v.get_uint64(); return true;
    case boost::json::kind::double_: os << v.get_double(); return true;
    case boost::json::kind::string: print_string(os, v.get_string()); return true;
    case boost::json::kind::array:
      if (!v.get_array().empty()) return false;
      os << "[]";
      return true;
    case boost::json::kind::object:
      if (!v.get_object().empty()) return false;
      os << "{}";
      return true;
  }
  return true;
}

}  // namespace

std::ostream& pretty_print_json(std::ostream& os, const boost::json::value& value) {
  if (print_leaf(os, value)) return os;
  std::deque<print_frame> stack;
  os << (value.is_array() ? "[\n" : "{\n");
  stack.push_back({&value, 0});
  while (!stack.empty()) {
    print_frame& top = stack.back();
    const std::size_t depth = stack.size();  // depth of the elements of the top container
    const std::size_t size =
        top.container->is_array() ? top.container->get_array().size() : top.container->get_object().size();
    if (top.next == size) {
      os.put('\n');
      print_indent(os, depth - 1);
      os.put(top.container->is_array() ? ']' : '}');
      stack.pop_back();
      continue;
    }
    if (top.next > 0) os << ",\n";
    print_indent(os, depth);
    const boost::json::value* element;
    if (top.container->is_array()) {
      element = &top.container->get_array()[top.next];
    } else {
      const auto& member = *(top.container->get_object().begin() + top.next);
      print_string(os, member.key());
      os << ": ";
      element = &member.value();
    }
    ++top.next;
    if (!print_leaf(os, *element)) {
      os << (element->is_array() ? "[\n" : "{\n");
      stack.push_back({element, 0});  // may invalidate top; not used after this
    }
  }
  return os;
}

std::string pretty_print_json_to_string(const boost::json::value& value) {
  std::ostringstream os;
  pretty_print_json(os, value);
  return std::move(os).str();
}

}  // namespace quillomat
