// Record readers: one result row into one record, column by column, with the defaults of
// the extractors. Texts go into the pool of the model being loaded into.

#include <memory>
#include <string>

#include <boost/json/value.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include "db/QuillomatDBInternal.h"
#include "model/QuillomatModelFlags.h"

namespace quillomat::internal {

namespace {

// The view handed back has to point into the pool, since `text` may be a temporary that dies at
// the end of the caller's expression. Records holding such views depend on the pool staying alive.
std::string_view pooled(string_pool& pool, const std::string& text) { return pool.intern(std::string_view(text)); }

std::string_view pooled_text(string_pool& pool, const db_record& r, std::string_view key) {
  return pooled(pool, extract_string(r, key, {}));
}

// The last argument asks for decompression, as blob_data_reader shows by passing its own flag in
// that place. Columns read this way must not be switched to pooled_text, which would intern the
// stored form instead of the decoded one.
std::string_view pooled_protected(string_pool& pool, const db_record& r, std::string_view key) {
  return pooled(pool, extract_blob_string(r, key, true, true));
}

// Reads the column as a small integer with 0 as the default, so a missing flag is false and a
// nonzero value is true.
bool extract_bool(const db_record& r, std::string_view key) { return extract_integer<std::uint8_t>(r, key, 0) != 0; }

// The pool of the model a load fills; readers are made only for models that have one.
string_pool& pool_of(const QuillomatModel& model) { return *model.string_pool; }

// Together with literal_equal, is_transparent lets the map be searched by string_view without
// building a std::string for the lookup. Stored keys and looked-up views both pass through this
// one overload, so equal texts hash alike.
struct literal_hash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return boost::hash_range(text.begin(), text.end()); }
};
struct literal_equal {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

// What one column's text decoded to, for the columns whose texts repeat from row to row (a
// rule's host and set, an empty description, the options): a large load decodes, unscrambles,
// decompresses, parses and interns each distinct text once. Bounded, so a column of distinct
// texts costs one failed lookup a row.
template <typename Value>
class literal_memo {
 public:
  // Returns the remembered value for the column's text, or runs `decode` and remembers its result.
  // The text is the whole key, so `decode` must depend on nothing else, such as another column of
  // the row. If it throws, nothing is stored and the next row with that text tries again.
  template <typename Decode>
  Value get(const db_record& r, std::string_view key, Decode&& decode) {
    const auto found = r.find(key);
    // A missing column has no text to serve as key, so its default comes from `decode` each time
    // and is not remembered. A text of 256 characters is still looked up; one of 257 goes straight
    // to `decode`.
    if (found == r.end() || found->second.size() > longest) return decode();
    const std::string_view text = found->second;
    if (const auto it = values_.find(text); it != values_.end()) return it->second;
    Value value = decode();
    // A full map evicts nothing: the first 4096 distinct texts stay and later ones are decoded row
    // by row. The key is copied into a std::string because `text` points into the row's record,
    // which need not outlive this call.
    if (values_.size() < capacity) values_.emplace(std::string(text), value);
    return value;
  }

 private:
  static constexpr std::size_t longest = 256;
  // With `longest`, this caps the key text of one memo at 4096 * 256 = 1,048,576 characters,
  // besides the values and the table itself.
  static constexpr std::size_t capacity = 4096;
  boost::unordered_flat_map<std::string, Value, literal_hash, literal_equal> values_;
};

// One memo for each way of decoding, because the same text gives different values in different
// columns: a description is decompressed while an expansion type is taken as it is. The string
// views kept here point into the model's pool, so a memo must not outlive that pool.
struct rule_reader_memo {
  literal_memo<interned_uuid> uuids;
  literal_memo<std::string_view> expansion_types;
  literal_memo<std::string_view> descriptions;
  literal_memo<string_list> options;
};

}  // namespace

// The returned function holds a reference to the model's pool, not to the model, so the pool must
// stay alive and in place for as long as the function or a copy of it is called. The other readers
// that take a model keep the same rule.
std::function<QuillomatHost(const db_record&)> host_reader(const QuillomatModel& model) {
  string_pool& pool = pool_of(model);
  return [&pool](const db_record& r) {
    QuillomatHost host;
    host.uuid = extract_blob_uuid(r, "uuid", nil_uuid());
    host.timestamp = extract_time_stamp(r, "timestamp", {});
    // The record's own timestamp is the default, so a row without base_timestamp counts as its own
    // base. This needs the timestamp to be read first; the readers below rely on the same order.
    host.base_timestamp = extract_time_stamp(r, "base_timestamp", host.timestamp);
    host.name = pooled_protected(pool, r, "name");
    host.user_name = pooled_protected(pool, r, "user_name");
    host.location = pooled_protected(pool, r, "location");
    host.user_id = pooled_protected(pool, r, "user_id");
    host.license_id = pooled_protected(pool, r, "license_id");
    host.deleted = extract_bool(r, "deleted");
    return host;
  };
}

// Builds a set from its row: short texts are interned, JSON columns are parsed into lists and
// maps, and the words of the options column become flags of the set. Nothing is memoised here, so
// repeated texts are decoded again for each row.
std::function<QuillomatSet(const db_record&)> set_reader(const QuillomatModel& model) {
  string_pool& pool = pool_of(model);
  return [&pool](const db_record& r) {
    QuillomatSet set;
    set.uuid = extract_blob_uuid(r, "uuid", nil_uuid());
    set.timestamp = extract_time_stamp(r, "timestamp", {});
    set.base_timestamp = extract_time_stamp(r, "base_timestamp", set.timestamp);
    set.external_id = pooled_text(pool, r, "external_id");
    set.host_uuid = extract_blob_uuid(r, "host_uuid", nil_uuid());
    set.owner_id = pooled_protected(pool, r, "owner_id");
    set.name = pooled_protected(pool, r, "name");
    set.rank = extract_floating_point(r, "rank", 0.0);
    set.rule_type = pooled_text(pool, r, "rule_type");
    set.purpose = pooled_text(pool, r, "purpose");
    set.common_prefix = pooled_text(pool, r, "common_prefix");
    set.common_suffix = pooled_text(pool, r, "common_suffix");
    set.feedback_sound = pooled_text(pool, r, "feedback_sound");
    set.description = pooled_protected(pool, r, "description");
    set.import_timestamp = extract_time_stamp(r, "import_timestamp", {});
    set.publication_timestamp = extract_time_stamp(r, "publication_timestamp", {});
    set.publication_recommended_interval_secs =
        extract_integer<std::uint32_t>(r, "publication_recommended_interval_secs", 0);
    set.publication_file_path = pooled_text(pool, r, "publication_file_path");
    set.publication_script_path = pooled_text(pool, r, "publication_script_path");
    set.publication_url = extract_url(r, "publication_url", {});
    set.keywords = extract_json_list(r, pool, "keywords", {});
    // Built once and shared by the calls of this reader, as it holds no state. as_bool accepts
    // JSON true and false but does not convert, so a number such as 1 is not taken for true.
    static const json_bool_converter as_bool = [](const boost::json::value& v) { return v.as_bool(); };
    // Without the column the set gets a map with the single entry "*" set to true, not an empty
    // map, so code that tests for an empty map will not recognise the default.
    set.applications = extract_json_bool_map(r, as_bool, "applications", bool_map{{"*", true}});
    set.macros = extract_json_map(r, pool, "macros", {});
    const string_list options = extract_json_list(r, pool, "options", {});
    // The word list is local to this call; the set keeps just what this function writes into it.
    set_flags_from_words(set, options);
    set.enabled = extract_bool(r, "enabled");
    set.deleted = extract_bool(r, "deleted");
    return set;
  };
}

// Besides the pool, the characters behind `database_path` must outlive the returned function,
// since the lambda captures the view and not a copy of the text.
std::function<QuillomatRule(const db_record&)> rule_reader(const QuillomatModel& model,
                                                           std::string_view database_path) {
  string_pool& pool = pool_of(model);
  // Shared ownership serves two needs: a lambda that is not mutable can still fill the memo
  // through the pointer, and copies of the std::function go on using the same memo instead of
  // starting with a copy of their own. The memo has no lock, so one reader and its copies must not
  // run on two threads at once.
  auto memo = std::make_shared<rule_reader_memo>();
  return [&pool, database_path, memo](const db_record& r) {
    QuillomatRule rule;
    rule.uuid = extract_blob_uuid(r, "uuid", nil_uuid());
    rule.timestamp = extract_time_stamp(r, "timestamp", {});
    rule.base_timestamp = extract_time_stamp(r, "base_timestamp", rule.timestamp);
    rule.external_id = pooled_text(pool, r, "external_id");
    // host_uuid and set_uuid can share a memo because both are decoded by the same function with
    // the same default. A text first met in one column is then found for the other, and both draw
    // on the same 4096 places.
    rule.host_uuid = memo->uuids.get(r, "host_uuid", [&] { return extract_blob_uuid(r, "host_uuid", nil_uuid()); });
    rule.set_uuid = memo->uuids.get(r, "set_uuid", [&] { return extract_blob_uuid(r, "set_uuid", nil_uuid()); });
    rule.rank = extract_floating_point(r, "rank", 0.0);
    // Abbreviations go through neither the pool nor a memo, unlike the rule's other texts.
    rule.abbreviation = extract_string(r, "abbreviation", {});
    const auto type = r.find(std::string_view("abbreviation_type"));
    // The comparison is exact: a missing column or another type text makes the rule a plain,
    // non-regex one.
    rule.is_regex = type != r.end() && type->second == "text/regex";
    rule.expansion_type = memo->expansion_types.get(r, "expansion_type", [&] { return pooled_text(pool, r, "expansion_type"); });
    rule.expansion_sha = extract_blob_sha(r, "expansion_sha", {});
    rule.database_path = database_path;
    rule.description = memo->descriptions.get(r, "description", [&] { return pooled_protected(pool, r, "description"); });
    // On a hit this is a copy of the remembered list, so a row cannot change what later rows with
    // the same options receive.
    const string_list options =
        memo->options.get(r, "options", [&] { return extract_json_list(r, pool, "options", {}); });
    rule_flags_from_words(rule, options);
    rule.enabled = extract_bool(r, "enabled");
    rule.deleted = extract_bool(r, "deleted");
    return rule;
  };
}

// Fills a subscription from its row. Name alone takes the protected path; external_id and the
// failure message are interned as stored, and the two URLs are parsed without the pool. Missing
// intervals and counts become 0, so users of these fields must expect 0 as an interval.
std::function<QuillomatSetSubscription(const db_record&)> subscription_reader(const QuillomatModel& model) {
  string_pool& pool = pool_of(model);
  return [&pool](const db_record& r) {
    QuillomatSetSubscription s;
    s.uuid = extract_blob_uuid(r, "uuid", nil_uuid());
    s.timestamp = extract_time_stamp(r, "timestamp", {});
    s.base_timestamp = extract_time_stamp(r, "base_timestamp", s.timestamp);
    s.external_id = pooled_text(pool, r, "external_id");
    s.set_uuid = extract_blob_uuid(r, "set_uuid", nil_uuid());
    s.host_uuid = extract_blob_uuid(r, "host_uuid", nil_uuid());
    s.name = pooled_protected(pool, r, "name");
    s.redirection_url = extract_url(r, "redirection_url", {});
    s.subscription_url = extract_url(r, "subscription_url", {});
    s.publication_timestamp = extract_time_stamp(r, "publication_timestamp", {});
    s.latest_check_timestamp = extract_time_stamp(r, "latest_check_timestamp", {});
    s.recommended_check_interval_secs = extract_integer<std::uint32_t>(r, "recommended_check_interval_secs", 0);
    s.check_interval_secs = extract_integer<std::uint32_t>(r, "check_interval_secs", 0);
    s.latest_failed_checks_count = extract_integer<std::uint32_t>(r, "latest_failed_checks_count", 0);
    s.latest_failed_message = pooled_text(pool, r, "latest_failed_message");
    s.latest_failed_timestamp = extract_time_stamp(r, "latest_failed_timestamp", {});
    const string_list options = extract_json_list(r, pool, "options", {});
    subscription_flags_from_words(s, options);
    s.enabled = extract_bool(r, "enabled");
    s.deleted = extract_bool(r, "deleted");
    return s;
  };
}

std::function<QuillomatVariable(const db_record&)> variable_reader(const QuillomatModel& model) {
  string_pool& pool = pool_of(model);
  return [&pool](const db_record& r) {
    QuillomatVariable v;
    v.uuid = extract_blob_uuid(r, "uuid", nil_uuid());
    v.timestamp = extract_time_stamp(r, "timestamp", {});
    v.base_timestamp = extract_time_stamp(r, "base_timestamp", v.timestamp);
    v.host_uuid = extract_blob_uuid(r, "host_uuid", nil_uuid());
    v.scope = pooled_text(pool, r, "scope");
    v.name = pooled_protected(pool, r, "name");
    // Name and value are both decoded before interning, while the scope is interned as stored.
    v.value = pooled_protected(pool, r, "value");
    const string_list options = extract_json_list(r, pool, "options", {});
    variable_flags_from_words(v, options);
    v.deleted = extract_bool(r, "deleted");
    return v;
  };
}

std::function<QuillomatDataExtension(const db_record&)> extension_reader(const QuillomatModel& model) {
  string_pool& pool = pool_of(model);
  return [&pool](const db_record& r) {
    QuillomatDataExtension e;
    e.uuid = extract_blob_uuid(r, "uuid", nil_uuid());
    e.timestamp = extract_time_stamp(r, "timestamp", {});
    e.base_timestamp = extract_time_stamp(r, "base_timestamp", e.timestamp);
    e.host_uuid = extract_blob_uuid(r, "host_uuid", nil_uuid());
    // reference_uuid falls back to the nil UUID, so a row without a reference still yields an
    // extension, with an empty kind.
    e.reference_uuid = extract_blob_uuid(r, "reference_uuid", nil_uuid());
    e.reference_kind = pooled_text(pool, r, "reference_kind");
    e.user_id = pooled_protected(pool, r, "user_id");
    e.key = pooled_protected(pool, r, "key");
    e.value = pooled_protected(pool, r, "value");
    e.enabled = extract_bool(r, "enabled");
    e.deleted = extract_bool(r, "deleted");
    return e;
  };
}

// Takes no model because the texts are assigned from extract_string directly and not interned, so
// settings can be read where no pool exists.
std::function<QuillomatSetting(const db_record&)> setting_reader() {
  return [](const db_record& r) {
    QuillomatSetting s;
    s.timestamp = extract_time_stamp(r, "timestamp", {});
    s.key = extract_string(r, "key", {});
    s.value = extract_string(r, "value", {});
    return s;
  };
}

std::function<QuillomatStats(const db_record&)> stats_reader() {
  return [](const db_record& r) {
    QuillomatStats s;
    s.host_uuid = extract_blob_uuid(r, "host_uuid", nil_uuid());
    s.rule_uuid = extract_blob_uuid(r, "rule_uuid", nil_uuid());
    s.rule_timestamp = extract_time_stamp(r, "rule_timestamp", {});
    s.begin_timestamp = extract_time_stamp(r, "begin_timestamp", {});
    s.end_timestamp = extract_time_stamp(r, "end_timestamp", {});
    s.expansion_count = extract_integer<std::uint64_t>(r, "expansion_count", 0);
    return s;
  };
}

// Sorts rows that mix several tables into the matching lists of `metadata`, which is captured by
// reference and must outlive the reader. The lists are what a load is after; the returned UUID
// merely gives the generic query a value for each row. Repeated versions are appended as they
// come, without removing duplicates.
std::function<interned_uuid(const db_record&)> metadata_reader(QuillomatModelMetaData& metadata) {
  return [&metadata](const db_record& r) {
    const auto table = r.find(std::string_view("table_name"));
    // Without table_name the row cannot be assigned to a list, so the reader throws instead of
    // falling back to a default as it does for the other columns.
    if (table == r.end()) throw std::out_of_range("key was not found in unordered_flat_map");
    QuillomatMetaData m;
    m.uuid = extract_blob_uuid(r, "uuid", nil_uuid());
    m.timestamp = extract_time_stamp(r, "timestamp", {});
    m.base_timestamp = extract_time_stamp(r, "base_timestamp", m.timestamp);
    const std::string_view name = table->second;
    // A table name outside these six adds nothing to `metadata`, yet its UUID is still returned. A
    // new record table therefore needs a branch here, or its versions vanish silently.
    if (name == "hosts") metadata.hosts.push_back(m);
    else if (name == "sets") metadata.sets.push_back(m);
    else if (name == "rules") metadata.rules.push_back(m);
    else if (name == "subscriptions") metadata.subscriptions.push_back(m);
    else if (name == "variables") metadata.variables.push_back(m);
    else if (name == "extensions") metadata.extensions.push_back(m);
    return m.uuid;
  };
}

// `decompress` is captured by value, so one reader treats its rows alike; make a second reader for
// the other form.
std::function<std::string(const db_record&)> blob_data_reader(bool decompress) {
  return [decompress](const db_record& r) { return extract_blob_string(r, "data", true, decompress); };
}

std::function<QuillomatBlobMetaData(const db_record&)> blob_metadata_reader() {
  return [](const db_record& r) {
    QuillomatBlobMetaData m;
    m.sha = extract_blob_sha(r, "sha", {});
    m.timestamp = extract_time_stamp(r, "timestamp", {});
    m.size = extract_integer<std::uint64_t>(r, "size", 0);
    m.data_size = extract_integer<std::uint64_t>(r, "data_size", 0);
    return m;
  };
}

std::function<sha256_digest(const db_record&)> blob_sha_reader() {
  return [](const db_record& r) { return extract_blob_sha(r, "sha", {}); };
}

std::function<std::pair<sha256_digest, QuillomatExpansion>(const db_record&)> expansion_data_reader() {
  return [](const db_record& r) {
    std::pair<sha256_digest, QuillomatExpansion> entry;
    entry.first = extract_blob_sha(r, "sha", {});
    // Decompression is turned off here, so whoever uses this data has to handle compressed
    // content. The other fields of the expansion keep their defaults.
    entry.second.data = extract_blob_string(r, "data", true, false);
    return entry;
  };
}

}  // namespace quillomat::internal
