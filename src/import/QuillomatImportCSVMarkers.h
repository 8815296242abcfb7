#pragma once
// The date macros that TextExpander shares with strftime, as template markers; the Espanso
// date formats reuse them.

#include <string>
#include <string_view>

namespace quillomat::internal {

// The marker of "%" + spec for a spec such as "Y", "1m" or "e"; empty when there is none.
std::string_view text_expander_date_marker(std::string_view spec);

// Literal text inside a template: "{" as "{." and "}" as ".}".
void append_template_literal(std::string& out, std::string_view text);

}  // namespace quillomat::internal
