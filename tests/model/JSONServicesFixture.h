#pragma once
// Stand-ins for the template language, which the model's JSON code reaches through registered
// services, and for the expansion model's rule states, which its writers are given.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "model/QuillomatLangServices.h"
#include "model/QuillomatJSONRuleStates.h"
#include "model/QuillomatModelRecords.h"

namespace quillomat::test {

// A template document {"kind": "QuillomatLangSequence", "nodes": [...]} whose nodes are
// literals converts to their texts, as the template language does for literals without
// braces; a node that is no object is reported at its position as the template verifier
// does. Tests use only documents on which the two agree, so they hold whichever is linked.
inline std::string stand_in_verify(const boost::json::value& value, std::string_view path) {
  const boost::json::object* object = value.if_object();
  if (object == nullptr) return std::string(path) + "/ is not an object\n";
  const boost::json::value* nodes = object->if_contains("nodes");
  if (nodes == nullptr) return std::string(path) + "/nodes array expected\n";
  if (!nodes->is_array()) return std::string(path) + "/nodes is not an array\n";
  std::string errors;
  for (std::size_t i = 0; i < nodes->get_array().size(); ++i) {
    if (!nodes->get_array()[i].is_object()) {
      errors += std::string(path) + "/nodes/" + std::to_string(i) + " is not an object\n";
    }
  }
  return errors;
}

inline std::optional<std::string> stand_in_marker_text(const boost::json::value& value) {
  const boost::json::value* nodes = value.get_object().if_contains("nodes");
  if (nodes == nullptr || !nodes->is_array()) return std::nullopt;
  std::string text;
  for (const auto& node : nodes->get_array()) {
    const boost::json::object* o = node.if_object();
    const boost::json::value* kind = o != nullptr ? o->if_contains("kind") : nullptr;
    const boost::json::value* literal = o != nullptr ? o->if_contains("text") : nullptr;
    if (kind == nullptr || !kind->is_string() || kind->get_string() != "QuillomatLangLiteral" || literal == nullptr ||
        !literal->is_string()) {
      return std::nullopt;
    }
    text.append(literal->get_string().data(), literal->get_string().size());
  }
  return text;
}

// Registers the template stand-in while it lives.
struct LangServicesStandIn {
  static constexpr internal::lang_json_services services{&stand_in_verify, &stand_in_marker_text};
  LangServicesStandIn() { internal::register_lang_json_services(&services); }
  ~LangServicesStandIn() { internal::register_lang_json_services(nullptr); }
  LangServicesStandIn(const LangServicesStandIn&) = delete;
  LangServicesStandIn& operator=(const LangServicesStandIn&) = delete;
};

inline std::string_view fake_state_name(std::uint8_t state) {
  static constexpr std::string_view names[] = {"unknown",  "active",   "deleted",    "disabled",   "inactive",
                                               "invalid",  "orphaned", "overridden", "unsupported"};
  return state < 9 ? names[state] : std::string_view();
}

// Caches by application identifier; each maps a rule to its state and reference. A rule a
// cache does not name is "unknown" there.
struct FakeRuleStates final : rule_state_writer {
  struct cache {
    std::string application_id;
    std::vector<std::pair<interned_uuid, std::pair<std::uint8_t, interned_uuid>>> states;
  };
  std::vector<cache> caches;

  void write_states(const QuillomatRule& rule, boost::json::object& states) const override {
    for (const cache& c : caches) {
      std::pair<std::uint8_t, interned_uuid> state{0, rule.uuid};
      for (const auto& [uuid, s] : c.states) {
        if (uuid == rule.uuid) state = s;
      }
      boost::json::object entry(states.storage());
      entry.emplace("state", fake_state_name(state.first));
      entry.emplace("reference_uuid", to_string(state.second));
      states.emplace(c.application_id, std::move(entry));
    }
  }
};

}  // namespace quillomat::test
