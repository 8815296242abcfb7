#pragma once
// Record identity by content: a record read without a UUID takes the UUID of the held
// record with the same content hash, so it becomes a new version of it.
// Content hashes are only meaningful inside one process (the rule hash uses a UUID handle).

#include <cstdint>

#include "model/QuillomatModel.h"

namespace quillomat {

std::uint64_t hash_value(const QuillomatHost& host);
std::uint64_t hash_value(const QuillomatSet& set);
std::uint64_t hash_value(const QuillomatRule& rule);
std::uint64_t hash_value(const QuillomatSetSubscription& subscription);
std::uint64_t hash_value(const QuillomatVariable& variable);
std::uint64_t hash_value(const QuillomatDataExtension& extension);

namespace internal {

// Content hash -> UUID of the first record met with that hash.
identifier_map collect_uuids_by_record_hash(const record_map<QuillomatHost>& records);
identifier_map collect_uuids_by_record_hash(const record_map<QuillomatSet>& records);
identifier_map collect_uuids_by_record_hash(const record_map<QuillomatRule>& records);
identifier_map collect_uuids_by_record_hash(const record_map<QuillomatSetSubscription>& records);
identifier_map collect_uuids_by_record_hash(const record_map<QuillomatVariable>& records);
identifier_map collect_uuids_by_record_hash(const record_map<QuillomatDataExtension>& records);

// Over all six kinds, hosts first; the first hash met keeps its entry.
identifier_map uuids_by_record_hash(const QuillomatModel& model);

// The UUID held under the hash, handed out once (the entry is erased); else a new random one.
interned_uuid take_or_create_uuid(identifier_map& uuids, std::uint64_t hash);

}  // namespace internal
}  // namespace quillomat
