#include <mutex>
#include <unordered_map>

#include <boost/unordered/unordered_flat_map.hpp>

#include "db/QuillomatDB.h"
#include "db/QuillomatDBInternal.h"
#include "foundation/Logger.h"
#include "foundation/StringUtilsBytes.h"
#include "match/QuillomatSearch.h"

namespace quillomat::internal {

namespace {

// Expansion texts of one model version, shared by the searches on it. Content-addressed, so
// a text never goes stale; a new model version starts empty so that texts of rules gone
// from the model do not stay.
struct expansion_cache {
  std::mutex mutex;
  std::weak_ptr<const QuillomatModel> model;
  boost::unordered_flat_map<sha256_digest, std::shared_ptr<const std::string>, sha256_digest_hash> texts;
  digest_set unavailable;
  std::size_t bytes = 0;
  std::size_t limit = std::size_t{64} << 20;

  void reset() {
    texts.clear();
    unavailable.clear();
    bytes = 0;
  }
  // Under the lock.
  void use_model(const std::shared_ptr<const QuillomatModel>& current) {
    const bool same = !model.owner_before(current) && !current.owner_before(model) && !model.expired();
    if (same) return;
    reset();
    model = current;
  }
  std::shared_ptr<const std::string> find(const sha256_digest& sha) {
    const auto it = texts.find(sha);
    return it == texts.end() ? nullptr : it->second;
  }
  void keep(const sha256_digest& sha, const std::shared_ptr<const std::string>& text) {
    if (bytes + text->size() > limit) return;
    if (texts.emplace(sha, text).second) bytes += text->size();
  }
};

expansion_cache& cache() {
  static expansion_cache instance;
  return instance;
}

// How many digests one read of a database takes; each blob is at most 1 MiB stored.
constexpr std::size_t batch_size = 16;
// Larger stored blobs are left out of scoring.
constexpr std::size_t stored_size_limit = 1048576;

// The stored frames of the digests, those up to the size limit.
expansion_map read_expansion_frames(const database_handle& db, const std::vector<sha256_digest>& digests) {
  std::string sql = "\nSELECT QUOTE(sha) AS sha,\nBASE64(data) AS data\nFROM expansion_blobs\nWHERE sha IN (";
  for (std::size_t i = 0; i < digests.size(); ++i) {
    if (i > 0) sql += ',';
    sql += sql_blob_literal(std::string_view(reinterpret_cast<const char*>(digests[i].data()), digests[i].size()),
                            false, false);
  }
  sql += ") AND LENGTH(data) <= " + std::to_string(stored_size_limit) + "\n";
  using row = std::pair<sha256_digest, std::string>;
  const auto rows = load_records<row>(db, {}, sql, [](const db_record& record) {
    return row{extract_blob_sha(record, "sha", sha256_digest{}), extract_blob_string(record, "data", true, false)};
  });
  expansion_map frames;
  for (const auto& [sha, frame] : rows) frames[sha].data = frame;
  return frames;
}

}  // namespace

void set_search_expansion_cache_limit(std::size_t bytes) {
  std::lock_guard lock(cache().mutex);
  cache().limit = bytes;
  cache().reset();
}

std::size_t search_expansion_cache_limit() {
  std::lock_guard lock(cache().mutex);
  return cache().limit;
}

std::size_t search_expansion_cache_bytes() {
  std::lock_guard lock(cache().mutex);
  return cache().bytes;
}

void clear_search_expansion_cache() {
  std::lock_guard lock(cache().mutex);
  cache().reset();
  cache().model.reset();
}

search_expansion_source::search_expansion_source(std::shared_ptr<const QuillomatModel> model)
    : model_(std::move(model)) {}

void search_expansion_source::visit(const std::vector<const QuillomatRule*>& rules, const visitor& visit) {
  const QuillomatModel& model = *model_;
  // Rules whose text must come from their database, by database path.
  std::unordered_map<std::string_view, std::vector<std::size_t>> pending;
  {
    std::unique_lock lock(cache().mutex);
    cache().use_model(model_);
    for (std::size_t i = 0; i < rules.size(); ++i) {
      const QuillomatRule& rule = *rules[i];
      if (!expansion_type_is_text(rule)) {
        lock.unlock();
        visit(i, rule, nullptr);
        lock.lock();
        continue;
      }
      std::shared_ptr<const std::string> text = cache().find(rule.expansion_sha);
      if (!text) {
        if (const auto held = model.expansions.find(rule.expansion_sha); held != model.expansions.end()) {
          text = std::make_shared<const std::string>(zstd_decompress(held->second.data));
          cache().keep(rule.expansion_sha, text);
        }
      }
      if (text || rule.database_path.empty() || cache().unavailable.contains(rule.expansion_sha)) {
        if (text) ++loaded_;
        lock.unlock();
        visit(i, rule, text.get());
        lock.lock();
        continue;
      }
      pending[rule.database_path].push_back(i);
    }
  }

  for (const auto& [path, indexes] : pending) {
    database_handle db = open_database(std::filesystem::path(std::string(path)), true);
    // Each digest once, in the order the rules name them.
    std::vector<sha256_digest> digests;
    {
      digest_set seen;
      for (const std::size_t i : indexes)
        if (seen.insert(rules[i]->expansion_sha).second) digests.push_back(rules[i]->expansion_sha);
    }
    boost::unordered_flat_map<sha256_digest, std::vector<std::size_t>, sha256_digest_hash> by_digest;
    for (const std::size_t i : indexes) by_digest[rules[i]->expansion_sha].push_back(i);

    for (std::size_t start = 0; start < digests.size(); start += batch_size) {
      const std::size_t end = std::min(digests.size(), start + batch_size);
      expansion_map loaded;
      if (db) {
        loaded = read_expansion_frames(db, std::vector<sha256_digest>(digests.begin() + static_cast<std::ptrdiff_t>(start),
                                                                        digests.begin() + static_cast<std::ptrdiff_t>(end)));
      }
      for (std::size_t d = start; d < end; ++d) {
        const sha256_digest& sha = digests[d];
        std::shared_ptr<const std::string> text;
        if (const auto it = loaded.find(sha); it != loaded.end()) {
          text = std::make_shared<const std::string>(zstd_decompress(it->second.data));
          ++loaded_;
        }
        {
          std::lock_guard lock(cache().mutex);
          cache().use_model(model_);
          if (text) cache().keep(sha, text);
          else if (db) cache().unavailable.insert(sha);
        }
        for (const std::size_t i : by_digest[sha]) visit(i, *rules[i], text.get());
      }
    }
  }
}

}  // namespace quillomat::internal
