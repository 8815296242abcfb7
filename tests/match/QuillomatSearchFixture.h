/*
 * Gives search tests a model filled by small add functions, and a way to run a search on it. Rules
 * keep their texts in the model, or, when given a database path, only name them by digest, with
 * database_with storing the texts on disk. owner() turns the model into a shared constant copy at
 * its first call, so the model must be filled before a search runs. quick() creates a search
 * context through that owner and fetches it back from a ring of recent ones.
 */
#pragma once
// A small model to search, an owner that keeps the newest four contexts, and databases that
// hold expansion texts.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/circular_buffer.hpp>
#include <gtest/gtest.h>

#include "db/QuillomatDB.h"
#include "db/QuillomatDBInternal.h"
#include "foundation/BoostUtilsUuid.h"
#include "foundation/DateUtils.h"
#include "foundation/StringUtilsBytes.h"
#include "match/QuillomatSearch.h"

namespace quillomat::test {

class SearchFixture : public ::testing::Test {
 protected:
  // The expansion cache lives outside the fixture, so texts cached by an earlier test must go
  // before the first search. The string pool has to exist before anything calls intern.
  void SetUp() override {
    internal::clear_search_expansion_cache();
    model_.string_pool = std::make_shared<string_pool>();
    model_.host_uuid = random_uuid();
    model_.timestamp = now();
  }
  void TearDown() override {
    internal::clear_search_expansion_cache();
    // With an error code, a folder that cannot be removed does not throw out of the teardown. An
    // empty root_ means that no database was made.
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }

  std::string_view intern(std::string_view text) { return model_.string_pool->intern(text); }

  QuillomatSet& add_set(std::string_view name, internal::quicksearch_mode mode = internal::quicksearch_mode::unset) {
    QuillomatSet set;
    set.uuid = random_uuid();
    set.timestamp = now();
    set.name = intern(name);
    set.quicksearch = mode;
    // The size is read before the set is inserted, so the sets get ranks 1, 2, 3 in the order they
    // are added.
    set.rank = static_cast<double>(model_.sets.size() + 1);
    // The assignment yields the stored element, so the caller gets a reference into the model and
    // not to the local copy.
    return model_.sets[set.uuid] = set;
  }

  // A text rule; its expansion held in the model unless a database path is given.
  QuillomatRule& add_rule(const QuillomatSet& set, std::string_view abbreviation, std::string_view expansion,
                          std::string_view description = {}, std::string_view database_path = {}) {
    QuillomatRule rule;
    rule.uuid = random_uuid();
    rule.timestamp = now();
    rule.set_uuid = set.uuid;
    rule.abbreviation = std::string(abbreviation);
    // Filled by hand, as no expansion model is built here to work it out.
    rule.effective_abbreviation = std::string(abbreviation);
    rule.expansion_type = intern("text/plain");
    rule.description = intern(description);
    rule.expansion_sha = sha256(expansion);
    rule.database_path = intern(database_path);
    // All rules have the same rank, so a test that depends on their order must change it.
    rule.rank = 1.0;
    // Stored by digest, so rules with equal texts share one entry. With a path nothing is stored,
    // and the text has to be in that database.
    if (database_path.empty()) model_.expansions[rule.expansion_sha].data = zstd_compress(expansion);
    return model_.rules[rule.uuid] = rule;
  }

  QuillomatHost& add_host(std::string_view name, std::string_view user_name, std::string_view location) {
    QuillomatHost host;
    host.uuid = random_uuid();
    host.timestamp = now();
    host.name = intern(name);
    host.user_name = intern(user_name);
    host.location = intern(location);
    return model_.hosts[host.uuid] = host;
  }

  QuillomatVariable& add_variable(std::string_view scope, std::string_view name, std::string_view value) {
    QuillomatVariable variable;
    variable.uuid = random_uuid();
    variable.timestamp = now();
    variable.scope = intern(scope);
    variable.name = intern(name);
    variable.value = intern(value);
    return model_.variables[variable.uuid] = variable;
  }

  // A database folder whose expansion_blobs hold the texts.
  std::filesystem::path database_with(const std::vector<std::string>& texts) {
    return database_with(texts.size(), [&](std::size_t i) { return texts[i]; });
  }
  // The same for texts made one at a time, each handed to `made` after it is stored.
  template <typename Make, typename Made = void (*)(std::size_t, const std::string&)>
  std::filesystem::path database_with(std::size_t count, Make make, Made made = [](std::size_t, const std::string&) {}) {
    if (root_.empty()) {
      // Made at the first use under a random name, so test processes running side by side do not
      // share a folder.
      root_ = std::filesystem::temp_directory_path() / ("quillomat-search-test-" + to_string(random_uuid()));
      std::filesystem::create_directories(root_);
    }
    const auto dir = root_ / to_string(random_uuid());
    std::filesystem::create_directories(dir);
    database_handle db = setup_database_schema(create_empty_database(dir));
    // A fatal assertion needs a function that returns void, so this one only records the failure
    // and goes on.
    EXPECT_TRUE(db);
    std::vector<std::string> statements;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string text = make(i);
      const sha256_digest sha = sha256(text);
      // Runs while the statements are still being gathered; the rows exist only after the
      // transaction below.
      made(i, text);
      statements.push_back(
          "INSERT OR IGNORE INTO expansion_blobs(sha,timestamp,size,data) VALUES(" +
          internal::sql_blob_literal(std::string_view(reinterpret_cast<const char*>(sha.data()), sha.size()), false,
                                     false) +
          ",1000," + std::to_string(text.size()) + "," + internal::sql_base64_literal(text, true, true) + ");");
    }
    // One transaction for all rows. The handle is moved in and comes back as the result, false if
    // something failed.
    db = internal::run_transaction(std::move(db), std::span<const std::string>(statements), {});
    EXPECT_TRUE(db);
    return dir;
  }

  QuillomatSearchOwner owner() {
    QuillomatSearchOwner o;
    // Later calls share this copy, so contexts made by several searches refer to the same model
    // version.
    if (!shared_) shared_ = std::make_shared<const QuillomatModel>(model_);
    o.model = shared_;
    // Both functions capture the fixture, so an owner must not outlive it. A fifth context pushes
    // out the oldest, which find then answers with null.
    o.keep = [this](std::shared_ptr<QuillomatSearchContext> context) { ring_.push_back(std::move(context)); };
    o.find = [this](const interned_uuid& uuid) -> std::shared_ptr<const QuillomatSearchContext> {
      for (const auto& context : ring_)
        if (context->uuid == uuid) return context;
      return nullptr;
    };
    return o;
  }

  // Runs a quick search with the option words and gives its context.
  std::shared_ptr<const QuillomatSearchContext> quick(std::string_view text, const std::string& words = {}) {
    // The words go into the JSON as they are, so the caller supplies quotes and commas, as in
    // "one","two"; an empty string gives an empty list.
    const std::string options = "{\"kind\":\"quick\",\"options\":[" + words + "]}";
    const interned_uuid uuid = create_search_context(owner(), text, options);
    EXPECT_FALSE(is_nil(uuid));
    return owner().find(uuid);
  }

  QuillomatModel model_;
  // The model version searched; reset it after changing model_.
  std::shared_ptr<const QuillomatModel> shared_;
  boost::circular_buffer<std::shared_ptr<QuillomatSearchContext>> ring_{4};
  std::filesystem::path root_;
};

}  // namespace quillomat::test
