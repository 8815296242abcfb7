#pragma once
// A compact description of a node tree, so tables can state the expected kinds and fields.

#include <string>

#include "lang/QuillomatLangNodes.h"

namespace quillomat::test {

std::string describe(const QuillomatLangNode* node);
inline std::string describe(const lang_node_ptr& node) { return describe(node.get()); }

}  // namespace quillomat::test
