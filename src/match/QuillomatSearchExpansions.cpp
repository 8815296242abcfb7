#include <atomic>
#include <mutex>
#include <span>
#include <unordered_map>

#include <boost/unordered/unordered_flat_map.hpp>

#include "db/QuillomatDB.h"
#include "foundation/Logger.h"
#include "foundation/StringUtilsBytes.h"
#include "foundation/StringUtilsCase.h"
#include "match/QuillomatSearch.h"

namespace quillomat::internal {

namespace {

// Expansion texts of one model version, shared by the searches on it. Content-addressed, so
// a text never goes stale; a new model version starts a new cache so that texts of rules
// gone from the model do not stay. A search keeps the cache it started with alive.
struct version_cache {
  std::mutex mutex;
  std::weak_ptr<const QuillomatModel> model;
  boost::unordered_flat_map<sha256_digest, std::shared_ptr<const std::string>, sha256_digest_hash> texts;
  digest_set unavailable;
  std::size_t bytes = 0;
  std::size_t limit = 0;
  // The text of the rule at each place of the model's rule map, filled once from the
  // model's data and the cache; read without the lock once `dense_ready` is set.
  enum class place : std::uint8_t { unknown, none, text };
  std::vector<const std::string*> dense_texts;
  std::vector<const std::string*> dense_folded;
  std::vector<const std::string*> dense_search_folded;
  // The full case foldings of the dense table's texts, for a quick test of caseless tokens.
  std::vector<std::unique_ptr<const std::string>> foldings;
  std::vector<place> dense_places;
  std::atomic<bool> dense_ready{false};

  std::shared_ptr<const std::string> find(const sha256_digest& sha) {
    const auto it = texts.find(sha);
    return it == texts.end() ? nullptr : it->second;
  }
  void keep(const sha256_digest& sha, const std::shared_ptr<const std::string>& text) {
    if (bytes + text->size() > limit) return;
    if (texts.emplace(sha, text).second) bytes += text->size();
  }
  // Under the lock: a text of the model's data or the cache, null when it must be read.
  std::shared_ptr<const std::string> held_text(const QuillomatModel& held, const QuillomatRule& rule) {
    std::shared_ptr<const std::string> text = find(rule.expansion_sha);
    if (text) return text;
    if (const auto it = held.expansions.find(rule.expansion_sha); it != held.expansions.end()) {
      text = std::make_shared<const std::string>(zstd_decompress(it->second.data));
      keep(rule.expansion_sha, text);
    }
    return text;
  }
  // Under the lock: the full case folding and the search folding of a text, or nulls when
  // they do not fit. A folding equal to the text, or to the other folding, is not stored
  // again: for most texts (ASCII) the two foldings are the same, for many the text itself.
  std::pair<const std::string*, const std::string*> keep_foldings(const std::string& text) {
    std::string case_folded = utf8_case_fold(text);
    std::string search_folded = search_fold(false, text);
    const bool case_is_text = case_folded == text;
    const bool search_is_text = search_folded == text;
    const bool same = case_folded == search_folded;
    const std::size_t added =
        (case_is_text ? 0 : case_folded.size()) + (search_is_text || same ? 0 : search_folded.size());
    if (bytes + added > limit) return {nullptr, nullptr};
    bytes += added;
    const std::string* case_form = &text;
    if (!case_is_text) {
      foldings.push_back(std::make_unique<const std::string>(std::move(case_folded)));
      case_form = foldings.back().get();
    }
    const std::string* search_form = same ? case_form : &text;
    if (!search_is_text && !same) {
      foldings.push_back(std::make_unique<const std::string>(std::move(search_folded)));
      search_form = foldings.back().get();
    }
    return {case_form, search_form};
  }
  // Under the lock, once: the dense table, from texts kept in the cache only (so that the
  // pointers stay valid as long as the cache).
  void fill_dense(const QuillomatModel& held) {
    if (dense_ready.load(std::memory_order_relaxed)) return;
    dense_texts.assign(held.rules.size(), nullptr);
    dense_folded.assign(held.rules.size(), nullptr);
    dense_search_folded.assign(held.rules.size(), nullptr);
    boost::unordered_flat_map<const std::string*, std::pair<const std::string*, const std::string*>> folded_of;
    dense_places.assign(held.rules.size(), place::unknown);
    std::size_t position = 0;
    for (const auto& [uuid, rule] : held.rules) {
      if (!expansion_type_is_text(rule)) {
        dense_places[position] = place::none;
      } else if (held_text(held, rule) != nullptr) {
        if (const auto it = texts.find(rule.expansion_sha); it != texts.end()) {
          dense_texts[position] = it->second.get();
          dense_places[position] = place::text;
          auto [folded, fresh] = folded_of.try_emplace(it->second.get(), nullptr, nullptr);
          if (fresh) folded->second = keep_foldings(*it->second);
          dense_folded[position] = folded->second.first;
          dense_search_folded[position] = folded->second.second;
        }
      }
      ++position;
    }
    dense_ready.store(true, std::memory_order_release);
  }
};

struct cache_root {
  std::mutex mutex;
  std::shared_ptr<version_cache> current;
  std::size_t limit = std::size_t{64} << 20;

  std::shared_ptr<version_cache> for_model(const std::shared_ptr<const QuillomatModel>& model) {
    std::lock_guard lock(mutex);
    if (current) {
      const auto& held = current->model;
      if (!held.owner_before(model) && !model.owner_before(held) && !held.expired()) return current;
    }
    current = std::make_shared<version_cache>();
    current->model = model;
    current->limit = limit;
    return current;
  }
};

cache_root& root() {
  static cache_root instance;
  return instance;
}

// How many digests one read of a database takes; each blob is at most 1 MiB stored.
constexpr std::size_t batch_size = 16;
// Larger stored blobs are left out of scoring.
constexpr std::size_t stored_size_limit = 1048576;

}  // namespace

void set_search_expansion_cache_limit(std::size_t bytes) {
  std::lock_guard lock(root().mutex);
  root().limit = bytes;
  root().current.reset();
}

std::size_t search_expansion_cache_limit() {
  std::lock_guard lock(root().mutex);
  return root().limit;
}

std::size_t search_expansion_cache_bytes() {
  std::shared_ptr<version_cache> cache;
  {
    std::lock_guard lock(root().mutex);
    cache = root().current;
  }
  if (!cache) return 0;
  std::lock_guard lock(cache->mutex);
  return cache->bytes;
}

void clear_search_expansion_cache() {
  std::lock_guard lock(root().mutex);
  root().current.reset();
}

search_expansion_source::search_expansion_source(std::shared_ptr<const QuillomatModel> model)
    : model_(std::move(model)) {}

search_expansion_source::~search_expansion_source() = default;

void search_expansion_source::visit(const std::vector<search_candidate>& rules, const visitor& visit) {
  const QuillomatModel& model = *model_;
  const std::shared_ptr<version_cache> cache = root().for_model(model_);
  cache_ = cache;
  if (!cache->dense_ready.load(std::memory_order_acquire)) {
    std::lock_guard lock(cache->mutex);
    cache->fill_dense(model);
  }

  // Rules whose text is neither in the dense table nor in the model's data.
  std::vector<std::size_t> unresolved;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const auto [rule, position] = rules[i];
    const auto place = position < cache->dense_places.size() ? cache->dense_places[position] : version_cache::place::unknown;
    if (place == version_cache::place::text) {
      ++loaded_;
      visit(i, *rule, {cache->dense_texts[position], cache->dense_folded[position], cache->dense_search_folded[position]});
    } else if (place == version_cache::place::none) {
      visit(i, *rule, {});
    } else {
      unresolved.push_back(i);
    }
  }

  // Rules whose text must come from their database, by database path.
  std::unordered_map<std::string_view, std::vector<std::size_t>> pending;
  for (const std::size_t i : unresolved) {
    const QuillomatRule& rule = *rules[i].rule;
    std::shared_ptr<const std::string> text;
    bool unavailable = false;
    {
      std::lock_guard lock(cache->mutex);
      text = cache->held_text(model, rule);
      unavailable = cache->unavailable.contains(rule.expansion_sha);
    }
    if (text || rule.database_path.empty() || unavailable) {
      if (text) ++loaded_;
      visit(i, rule, {text.get()});
      continue;
    }
    pending[rule.database_path].push_back(i);
  }

  for (const auto& [path, indexes] : pending) {
    database_handle db = open_database(std::filesystem::path(std::string(path)), true);
    // Each digest once, in the order the rules name them.
    std::vector<sha256_digest> digests;
    boost::unordered_flat_map<sha256_digest, std::vector<std::size_t>, sha256_digest_hash> by_digest;
    for (const std::size_t i : indexes) {
      auto& waiting = by_digest[rules[i].rule->expansion_sha];
      if (waiting.empty()) digests.push_back(rules[i].rule->expansion_sha);
      waiting.push_back(i);
    }

    for (std::size_t start = 0; start < digests.size(); start += batch_size) {
      const std::size_t end = std::min(digests.size(), start + batch_size);
      expansion_map loaded;
      if (db) {
        loaded = load_expansion_frames_from_database(
            db, std::span<const sha256_digest>(digests).subspan(start, end - start), stored_size_limit);
      }
      for (std::size_t d = start; d < end; ++d) {
        const sha256_digest& sha = digests[d];
        std::shared_ptr<const std::string> text;
        if (const auto it = loaded.find(sha); it != loaded.end()) {
          text = std::make_shared<const std::string>(zstd_decompress(it->second.data));
          ++loaded_;
        }
        {
          std::lock_guard lock(cache->mutex);
          if (text) cache->keep(sha, text);
          else if (db) cache->unavailable.insert(sha);
        }
        for (const std::size_t i : by_digest[sha]) visit(i, *rules[i].rule, {text.get()});
      }
    }
  }
}

}  // namespace quillomat::internal
