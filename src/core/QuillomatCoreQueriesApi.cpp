// The exports of the model queries, blobs, expansion data, local settings and quick search.

#include <vector>

#include "core/QuillomatCoreApi.h"
#include "core/QuillomatCoreQueries.h"
#include "quillomat/quillomat.h"

namespace {

using namespace quillomat::internal;

// A digest text the caller gave, or nothing when it does not parse.
std::optional<quillomat::sha256_digest> digest_arg(const char* sha) {
  // A text that does not parse gives nothing, and the blob getters below turn that into a size of
  // 0, so a malformed digest is not looked up in the model or the database. To the C caller it
  // looks the same as an absent blob.
  return quillomat::sha256_digest_from_str(text_arg(sha));
}

// A null pointer yields an empty view whatever size says, so null with a size of 10 counts as no
// bytes instead of being read. The view does not own the caller's buffer, which must stay valid
// until the export returns.
std::string_view bytes_arg(const void* data, size_t size) {
  return data ? std::string_view(static_cast<const char*>(data), size) : std::string_view();
}

}  // namespace

extern "C" {

QUILLOMAT_API int64_t count_quillomat_hosts(void) {
  // The query runs inside the lambda, so the std::overflow_error of a count beyond 32 bits is
  // raised within count_export and not in the C function itself. The other count exports follow
  // the same pattern.
  return count_export<int64_t>([] { return quillomat::count_quillomat_hosts(); });
}

QUILLOMAT_API int64_t count_quillomat_sets(bool include_deleted) {
  return count_export<int64_t>([&] { return quillomat::count_quillomat_sets(include_deleted); });
}

QUILLOMAT_API int64_t count_quillomat_subscriptions(bool include_deleted) {
  return count_export<int64_t>([&] { return quillomat::count_quillomat_subscriptions(include_deleted); });
}

QUILLOMAT_API int64_t count_quillomat_set_rules(const char* search_context_uuid, const char* set_uuid,
                                                bool include_deleted) {
  return count_export<int64_t>([&] {
    // The pointer arguments are turned into views inside the lambda too, so the whole evaluation
    // happens under the wrapper. The views point into the caller's strings and are not used after
    // the call.
    return quillomat::count_quillomat_set_rules(text_arg(search_context_uuid), text_arg(set_uuid), include_deleted);
  });
}

QUILLOMAT_API size_t get_all_quillomat_hosts(char* buf, size_t size) {
  return sized_text_export(buf, size, [] { return quillomat::get_all_quillomat_hosts(); });
}

QUILLOMAT_API size_t get_quillomat_host(const char* host_uuid, char* buf, size_t size) {
  return sized_text_export(buf, size, [&] { return quillomat::get_quillomat_host(text_arg(host_uuid)); });
}

QUILLOMAT_API size_t get_all_quillomat_sets(const char* search_context_uuid, bool include_deleted, char* buf,
                                            size_t size) {
  return sized_text_export(
      buf, size, [&] { return quillomat::get_all_quillomat_sets(text_arg(search_context_uuid), include_deleted); });
}

// The range arrives as 32 bits either way; its bits are read as signed, so a negative start
// counts as 0.
QUILLOMAT_API size_t get_all_quillomat_set_rules(const char* search_context_uuid, const char* set_uuid,
                                                 bool include_deleted, int32_t from_index_incl,
                                                 int32_t to_index_excl, char* buf, size_t size) {
  return sized_text_export(buf, size, [&] {
    const std::string_view search = text_arg(search_context_uuid);
    const std::string_view set = text_arg(set_uuid);
    // The choice between the two listings rests on which texts are empty. A search UUID with an
    // empty set lists the rules of every set in that search's model, each naming its set. With
    // both empty the per-set getter is called with the empty set UUID, so a flat listing needs a
    // non-empty search text.
    if (set.empty() && !search.empty())
      return quillomat::get_all_quillomat_set_rules_flat(search, include_deleted, from_index_incl, to_index_excl);
    return quillomat::get_all_quillomat_set_rules(search, set, include_deleted, from_index_incl, to_index_excl);
  });
}

QUILLOMAT_API size_t get_all_quillomat_subscriptions(bool include_deleted, char* buf, size_t size) {
  return sized_text_export(buf, size, [&] { return quillomat::get_all_quillomat_subscriptions(include_deleted); });
}

QUILLOMAT_API size_t get_all_quillomat_data_extensions(char* buf, size_t size) {
  return sized_text_export(buf, size, [] { return quillomat::get_all_data_extensions(); });
}

QUILLOMAT_API size_t get_quillomat_data_extension(const char* uuid, char* buf, size_t size) {
  return sized_text_export(buf, size, [&] { return quillomat::get_data_extension(text_arg(uuid)); });
}

QUILLOMAT_API size_t get_quillomat_rule_details(const char* rule_uuid, char* buf, size_t size) {
  return sized_text_export(buf, size, [&] { return quillomat::get_quillomat_rule_details(text_arg(rule_uuid)); });
}

QUILLOMAT_API size_t get_abbreviation(const char* rule_uuid, char* buf, size_t size) {
  return sized_text_export(buf, size, [&] { return quillomat::get_abbreviation(text_arg(rule_uuid)); });
}

QUILLOMAT_API size_t get_model_data_for_uuid(const char* uuid, char* buf, size_t size) {
  return sized_text_export(buf, size, [&] {
    const std::string_view one = text_arg(uuid);
    // The span covers the single local view, which lives until the lambda returns. An empty text
    // is still handed on as one entry, unlike the null pointers that the list export below leaves
    // out.
    return quillomat::get_model_data_for_uuids(std::span<const std::string_view>(&one, 1));
  });
}

QUILLOMAT_API size_t get_model_data_for_uuids(const char* const* uuids, size_t count, char* buf, size_t size) {
  return sized_text_export(buf, size, [&] {
    std::vector<std::string_view> texts;
    // A null array means an empty list whatever count says. Null entries are skipped and the order
    // of the rest is kept, so a count of 3 with a null in the middle passes two texts on. Empty
    // strings are not skipped.
    if (uuids != nullptr) {
      texts.reserve(count);
      for (size_t i = 0; i < count; ++i)
        if (uuids[i] != nullptr) texts.push_back(uuids[i]);
    }
    return quillomat::get_model_data_for_uuids(texts);
  });
}

QUILLOMAT_API size_t get_quillomat_model_metadata(char* buf, size_t size) {
  return sized_text_export(buf, size, [] { return quillomat::get_model_metadata(); });
}

QUILLOMAT_API size_t get_quillomat_expansion_stats(char* buf, size_t size) {
  return sized_text_export(buf, size, [] { return quillomat::get_expansion_stats(); });
}

QUILLOMAT_API size_t get_all_local_settings(char* buf, size_t size) {
  return sized_text_export(buf, size, [] { return quillomat::get_all_local_settings(); });
}

QUILLOMAT_API size_t get_local_setting(const char* settings_key, char* buf, size_t size) {
  return sized_text_export(buf, size, [&] { return quillomat::get_local_setting(text_arg(settings_key)); });
}

QUILLOMAT_API int delete_all_local_settings(void) {
  return status_export([] { return quillomat::delete_all_local_settings() ? 1 : 0; });
}

// The answer is 1 both for a newly stored blob and for one already present, and 0 for a failure or
// an exception. The digest text is written just before the 1 is returned, so after a 0 the caller
// must not read sha_out.
QUILLOMAT_API int save_blob_data(const void* data, size_t size, char* sha_out) {
  try {
    const std::optional<quillomat::sha256_digest> digest = quillomat::save_blob_data(bytes_arg(data, size));
    if (!digest) return 0;
    copy_fixed(sha_out, quillomat::to_sha256_str(*digest), sha_buffer_size);
    return 1;
  } catch (...) {
    // Exceptions must not leave a C function, so the exception is reported here and the caller
    // sees the plain failure value.
    report_exception(current_exception_text());
    return 0;
  }
}

QUILLOMAT_API size_t get_blob_data_size(const char* sha) {
  return count_export<size_t>([&]() -> size_t {
    const auto digest = digest_arg(sha);
    return digest ? quillomat::get_blob_data_size(*digest) : 0;
  });
}

QUILLOMAT_API size_t get_blob_data(const char* sha, void* buf, size_t size) {
  return count_export<size_t>([&]() -> size_t {
    const auto digest = digest_arg(sha);
    if (!digest) return 0;
    // A size of 0 asks how large the blob is. The answer comes from the frame or the database
    // metadata, so nothing is decompressed for it.
    if (size == 0) return quillomat::get_blob_data_size(*digest);
    return copy_binary_result(quillomat::get_blob_data(*digest), buf, size);
  });
}

QUILLOMAT_API size_t get_expansion_data_size(const char* rule_uuid) {
  return count_export<size_t>([&]() -> size_t {
    const std::string_view rule = text_arg(rule_uuid);
    const std::string type = quillomat::get_expansion_type(rule);
    // An unknown or malformed rule has an empty type and ends here with 0, before the terminator
    // below could be added.
    if (type.empty()) return 0;
    // Types for which mime_type_has_nul holds need one byte more than the data: 12 bytes of such
    // data are announced as 13. Empty or unloadable data of such a type therefore still count as
    // 1.
    return quillomat::get_expansion_data_size(rule) + (mime_type_has_nul(type) ? 1 : 0);
  });
}

// Both strings live outside the try block because the copy at the end serves the normal and the
// failing path alike. What the caller receives depends on how far the block got before an
// exception.
QUILLOMAT_API size_t get_expansion_data(const char* rule_uuid, void* buf, size_t size, char* mime_type_out) {
  const std::string_view rule = text_arg(rule_uuid);
  std::string type;
  std::string data;
  try {
    type = quillomat::get_expansion_type(rule);
    // The type goes out before it is tested, so the caller's type buffer is handled for an unknown
    // rule as well, where the function then returns 0.
    copy_fixed(mime_type_out, type, mime_type_buffer_size);
    if (type.empty()) return 0;
    data = quillomat::get_expansion_data(rule);
  } catch (...) {
    // The error text takes the place of the data and is copied out like data. If the type had
    // already been found, the text travels under that MIME type; otherwise the type is still
    // empty.
    data = current_exception_text();
    report_exception(data);
  }
  return copy_typed_result(data, type, buf, size);
}

QUILLOMAT_API int set_rule_formatted_expansion(const char* rule_uuid, const void* data, size_t size) {
  try {
    return quillomat::set_rule_formatted_expansion(text_arg(rule_uuid), bytes_arg(data, size)) ? 1 : 0;
  } catch (...) {
    report_exception(current_exception_text());
    return 0;
  }
}

// Three results are told apart: 1 with the UUID written, -1 when the search gave a nil UUID, and
// -2 when an exception was caught. In the last two cases uuid_out is not written. The UUID is what
// get_search_result takes to fetch the hits.
QUILLOMAT_API int create_search_context(const char* search_text, const char* search_options_json, char* uuid_out) {
  try {
    const quillomat::interned_uuid uuid =
        quillomat::create_search_context(text_arg(search_text), text_arg(search_options_json));
    if (quillomat::is_nil(uuid)) return -1;
    write_uuid_output(uuid_out, uuid);
    return 1;
  } catch (...) {
    report_exception(current_exception_text());
    return -2;
  }
}

QUILLOMAT_API size_t get_search_result(const char* search_context_uuid, const char* search_result_options_json,
                                       char* buf, size_t size) {
  return sized_text_export(buf, size, [&] {
    return quillomat::get_search_result(text_arg(search_context_uuid), text_arg(search_result_options_json));
  });
}

}  // extern "C"
