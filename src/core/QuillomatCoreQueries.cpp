#include "core/QuillomatCoreQueries.h"

#include "core/QuillomatCoreApi.h"

namespace quillomat {

std::int64_t count_quillomat_hosts() { return -1; }
std::int64_t count_quillomat_sets(bool) { return -1; }
std::int64_t count_quillomat_subscriptions(bool) { return -1; }
std::int64_t count_quillomat_set_rules(std::string_view, std::string_view, bool) { return -1; }
std::string get_abbreviation(std::string_view) { return internal::not_available("get_abbreviation"); }
std::string get_all_quillomat_hosts() { return internal::not_available("get_all_quillomat_hosts"); }
std::string get_all_data_extensions() { return internal::not_available("get_all_data_extensions"); }
std::string get_all_quillomat_subscriptions(bool) { return internal::not_available("get_all_quillomat_subscriptions"); }
std::string get_all_quillomat_variables(bool) { return internal::not_available("get_all_quillomat_variables"); }
std::string get_all_quillomat_set_rules(std::string_view, std::string_view, bool, std::int32_t, std::int32_t) {
  return internal::not_available("get_all_quillomat_set_rules");
}
std::string get_all_quillomat_set_rules_flat(std::string_view, bool, std::int32_t, std::int32_t) {
  return internal::not_available("get_all_quillomat_set_rules_flat");
}
std::string get_all_quillomat_sets(std::string_view, bool) { return internal::not_available("get_all_quillomat_sets"); }
std::string get_quillomat_host(std::string_view) { return internal::not_available("get_quillomat_host"); }
std::string get_data_extension(std::string_view) { return internal::not_available("get_data_extension"); }
std::string get_quillomat_rule_details(std::string_view) { return internal::not_available("get_quillomat_rule_details"); }
std::string get_model_data_for_uuids(std::span<const std::string_view>) {
  return internal::not_available("get_model_data_for_uuids");
}
std::string get_expansion_data(std::string_view) { return {}; }
std::size_t get_expansion_data_size(std::string_view) { return 0; }
std::string get_expansion_type(std::string_view) { return {}; }
std::string get_blob_data(const sha256_digest&) { return {}; }
std::size_t get_blob_data_size(const sha256_digest&) { return 0; }
std::optional<sha256_digest> save_blob_data(std::string_view) { return std::nullopt; }
bool set_rule_formatted_expansion(std::string_view, std::string_view) { return false; }
std::string get_expansion_stats() { return internal::not_available("get_expansion_stats"); }
std::string get_model_metadata() { return internal::not_available("get_model_metadata"); }
std::string get_all_local_settings() { return internal::not_available("get_all_local_settings"); }
std::string get_local_setting(std::string_view) { return internal::not_available("get_local_setting"); }
bool delete_all_local_settings() { return false; }
interned_uuid create_search_context(std::string_view, std::string_view) { return nil_uuid(); }
std::string get_search_result(std::string_view, std::string_view) { return internal::not_available("get_search_result"); }

}  // namespace quillomat
