#pragma once
// URL checking, parsing and percent-encoding.

#include <string>
#include <string_view>

#include <boost/url/url.hpp>

namespace quillomat {

// True when the whole text is an absolute URI (scheme ":" hierarchical part, optional query
// and fragment); relative references are not.
bool is_valid_url(std::string_view text);

// The URI with its own copy of the text; throws std::invalid_argument "invalid URL {text}".
boost::urls::url parse_url(std::string_view text);

// Every byte except A-Z a-z 0-9 - . / _ ~ as "%XX" (upper-case hex digits).
std::string percent_encode(std::string_view text);

}  // namespace quillomat
