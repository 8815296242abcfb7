/*
 * Reduces a record to a 64-bit hash of a few chosen fields and uses it to find the UUID of a held
 * record with the same content. The collecting functions turn record maps into a lookup from hash
 * to UUID; take_or_create_uuid then consumes that lookup, one entry per incoming record. Both
 * sides must be hashed by the same hash_value overload, or nothing matches. Fields left out of a
 * hash can change without the record losing its identity.
 */
#include "model/QuillomatModelIdentity.h"

#include <string_view>

#include <boost/container_hash/hash.hpp>

namespace quillomat {

namespace {

std::uint64_t text_hash(std::string_view text) {
  return boost::hash_range(text.data(), text.data() + text.size());
}

// Adds one field's hash to the seed, as Boost.ContainerHash combines.
void combine(std::uint64_t& seed, std::uint64_t h) {
  std::size_t s = static_cast<std::size_t>(seed);
  boost::hash_combine(s, static_cast<std::size_t>(h));
  seed = s;
}

// Folds fields into one seed in call order. Each text is hashed by itself first, so "ab" then "c"
// does not feed the same values as "a" then "bc". The type name goes in first, which keeps a host
// and a set of the same name apart in a lookup shared by all kinds.
class content_hash {
 public:
  explicit content_hash(std::string_view type_name) { combine(seed_, text_hash(type_name)); }
  content_hash& text(std::string_view t) {
    combine(seed_, text_hash(t));
    return *this;
  }
  content_hash& number(std::uint64_t n) {
    combine(seed_, n);
    return *this;
  }
  content_hash& handle(const interned_uuid& u) {
    combine(seed_, interned_uuid_hash{}(u));
    return *this;
  }
  std::uint64_t value() const { return seed_; }

 private:
  std::uint64_t seed_ = 0;
};

template <typename Record>
identifier_map collect(const record_map<Record>& records) {
  identifier_map uuids;
  uuids.reserve(records.size());
  // Records with equal content share one key, so only one of their UUIDs can be handed out later.
  for (const auto& [uuid, record] : records) uuids.emplace(hash_value(record), record.uuid);
  return uuids;
}

template <typename Record>
void collect_into(identifier_map& uuids, const record_map<Record>& records) {
  if (records.empty()) return;
  // insert leaves a hash that is already there alone, so kinds collected earlier have precedence.
  for (const auto& entry : internal::collect_uuids_by_record_hash(records)) uuids.insert(entry);
}

}  // namespace

std::uint64_t hash_value(const QuillomatHost& host) { return content_hash("QuillomatHost").text(host.name).value(); }

std::uint64_t hash_value(const QuillomatSet& set) {
  return content_hash("QuillomatSet").text(set.name).text(set.external_id).value();
}

// The expansion digest and the set are part of the identity: the same abbreviation with another
// text, or in another set, counts as a different rule.
std::uint64_t hash_value(const QuillomatRule& rule) {
  return content_hash("QuillomatRule")
      .text(rule.abbreviation)
      .number(rule.is_regex ? 1 : 0)
      .text(to_bytes(rule.expansion_sha))
      .text(rule.expansion_type)
      .handle(rule.set_uuid)
      .value();
}

std::uint64_t hash_value(const QuillomatSetSubscription& subscription) {
  const auto url = subscription.subscription_url.buffer();
  return content_hash("QuillomatSetSubscription")
      .text(subscription.name)
      .text(std::string_view(url.data(), url.size()))
      .value();
}

// The value is left out on purpose of identity: a variable read with a new value still finds the
// UUID of the held one.
std::uint64_t hash_value(const QuillomatVariable& variable) {
  return content_hash("QuillomatVariable").text(variable.scope).text(variable.name).value();
}

std::uint64_t hash_value(const QuillomatDataExtension& extension) {
  return content_hash("QuillomatDataExtension").text(extension.key).text(extension.user_id).value();
}

namespace internal {

identifier_map collect_uuids_by_record_hash(const record_map<QuillomatHost>& records) { return collect(records); }
identifier_map collect_uuids_by_record_hash(const record_map<QuillomatSet>& records) { return collect(records); }
identifier_map collect_uuids_by_record_hash(const record_map<QuillomatRule>& records) { return collect(records); }
identifier_map collect_uuids_by_record_hash(const record_map<QuillomatSetSubscription>& records) {
  return collect(records);
}
identifier_map collect_uuids_by_record_hash(const record_map<QuillomatVariable>& records) { return collect(records); }
identifier_map collect_uuids_by_record_hash(const record_map<QuillomatDataExtension>& records) {
  return collect(records);
}

identifier_map uuids_by_record_hash(const QuillomatModel& model) {
  identifier_map uuids;
  uuids.reserve(model.hosts.size() + model.sets.size() + model.rules.size() + model.subscriptions.size() +
                model.variables.size() + model.extensions.size());
  collect_into(uuids, model.hosts);
  collect_into(uuids, model.sets);
  collect_into(uuids, model.rules);
  collect_into(uuids, model.subscriptions);
  collect_into(uuids, model.variables);
  collect_into(uuids, model.extensions);
  return uuids;
}

interned_uuid take_or_create_uuid(identifier_map& uuids, std::uint64_t hash) {
  auto found = uuids.find(hash);
  if (found == uuids.end()) return random_uuid();
  // The UUID is copied before the erase destroys its entry. Of two incoming records with the same
  // hash, the first gets the held UUID and the second a random one, so they do not collapse into
  // one record.
  interned_uuid uuid = found->second;
  uuids.erase(found);
  return uuid;
}

}  // namespace internal
}  // namespace quillomat
