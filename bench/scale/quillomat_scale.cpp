// The library at scale, end to end through its C API: a generated library of 10k, 100k and
// 200k rules (made once per size by quillomat_scale_generate and kept in a cache folder),
// measured stage by stage in a fresh process per size, each stage beside a reference measured
// in the same run:
//
//   init          set_quillomat_base_dirs          bare SQLite read of every row of the same databases
//   lookup hit    find_and_expand_abbreviation     hash probe of every suffix of the typed text
//   lookup miss   find_and_expand_abbreviation     the same probe
//   search        create_search_context + result   substring scan of every abbreviation and text
//   save 100      save_quillomat_model             bare SQLite write of 100 rows in one transaction
//   sync          update_quillomat_model, no change  status of the database files
//   import 1k     import_csv_file, 1,000 rows      bare SQLite write of 1,000 rows in one transaction
//   shut-down     shut_down_quillomat              closing the reference's SQLite connections
//
// Memory: the process's resident set after the stage and its peak during the stage, from the
// kernel's counters (VmRSS, VmHWM) that the library's memory logger reads too; the peak is
// reset before each stage. The init stage's resident figure is the one after the first
// initialisation of the process.
//
// Usage: quillomat_scale [--sizes 10000,100000,200000] [--runs N] [--cache DIR] [--generator PATH]

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <absl/container/flat_hash_set.h>
#include <boost/json.hpp>
#include <fmt/format.h>

#include "quillomat/quillomat.h"

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

// ---- Measuring ---------------------------------------------------------------------------

double seconds_since(clock_type::time_point start) {
  // The steady clock never goes back, so a change of the system time can't distort a measurement.
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Reads one counter of this process: from a line such as "VmRSS:   1234 kB" it returns 1234. The
// colon must follow the key directly, so a key that merely begins a longer one doesn't match.
// Gives 0 if the file or the key is missing.
std::uint64_t status_kib(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t key_size = std::strlen(key);
  while (std::getline(status, line)) {
    if (line.compare(0, key_size, key) == 0 && line.size() > key_size && line[key_size] == ':')
      return std::strtoull(line.c_str() + key_size + 1, nullptr, 10);
  }
  return 0;
}
// The kernel's kB here are units of 1024 bytes.
std::uint64_t resident_bytes() { return status_kib("VmRSS") * 1024; }
std::uint64_t peak_bytes() { return status_kib("VmHWM") * 1024; }
// Starts the peak again from the current resident set.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Durations in seconds, one for each timed call.
struct samples {
  std::vector<double> values;
  void add(double v) { values.push_back(v); }
  // Sorts a copy, so values keep their order. An even count averages the two in the middle: 1, 2,
  // 4, 8 give 3. No values give 0, which the table prints as a dash.
  double median() const {
    if (values.empty()) return 0;
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  }
  double worst() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
};

struct stage_result {
  std::string name;
  // When false, the parent prints the note in place of the figures and leaves the stage out of the
  // growth and goal sections.
  bool available = true;
  std::string note;
  samples ours;
  samples reference;
  std::uint64_t peak = 0;
  // 0 means not yet taken; end() fills it only then.
  std::uint64_t resident = 0;
  std::uint64_t reference_bytes = 0;  // the data the reference holds, where it holds any
};

// ---- The generated library ---------------------------------------------------------------

struct typed_rule {
  // The fields follow the column order of rules.tsv. uuid is compared as text with what a lookup
  // returns, and typed is the text handed to that lookup.
  std::string uuid;
  std::string kind;
  std::string abbreviation;
  std::string typed;
};

struct library {
  fs::path root;
  std::vector<typed_rule> rules;
  std::vector<std::string> texts;
};

// A missing file leaves its list empty rather than raising an error; run_child checks the rules. A
// line with too few columns leaves the remaining fields empty.
library read_library(const fs::path& root) {
  library lib{root, {}, {}};
  std::ifstream tsv(root / "rules.tsv");
  std::string line;
  while (std::getline(tsv, line)) {
    typed_rule rule;
    std::istringstream fields(line);
    std::getline(fields, rule.uuid, '\t');
    std::getline(fields, rule.kind, '\t');
    std::getline(fields, rule.abbreviation, '\t');
    std::getline(fields, rule.typed, '\t');
    lib.rules.push_back(std::move(rule));
  }
  std::ifstream texts(root / "texts.txt");
  while (std::getline(texts, line)) {
    // The queries of the search stage are in lower case, so lowering the texts once here keeps
    // that work out of the timed scan. The cast matters because std::tolower is undefined for
    // negative char values.
    for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    lib.texts.push_back(line);
  }
  return lib;
}

// Looks one folder deep below each hosts directory. The order of a directory listing is
// unspecified, so the result is sorted to give each run the same sequence.
std::vector<fs::path> database_files(const fs::path& root) {
  std::vector<fs::path> files;
  for (const auto& hosts :
       {root / "base" / "AppData" / "hosts", root / "personal" / "QuillomatSync" / "hosts",
        root / "team" / "QuillomatSync" / "hosts"}) {
    // With an error code, a hosts folder that doesn't exist yields an empty range instead of an
    // exception.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(hosts, ec)) {
      const fs::path file = entry.path() / "sets.qldb";
      if (fs::exists(file)) files.push_back(file);
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// ---- References --------------------------------------------------------------------------

// Every column of every row of the tables a model is loaded from; returns the bytes read.
std::uint64_t bare_sqlite_load(const std::vector<fs::path>& files, std::vector<sqlite3*>* keep_open) {
  std::uint64_t bytes = 0;
  for (const auto& file : files) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      // SQLite usually hands out a handle even when opening fails, and it has to be closed as
      // well.
      sqlite3_close(db);
      continue;
    }
    for (const char* table : {"hosts", "sets", "rules", "expansion_blobs", "subscriptions", "variables",
                              "data_extensions", "settings"}) {
      sqlite3_stmt* stmt = nullptr;
      // A table that this file doesn't have fails here and is passed over; finalising a null
      // statement does nothing.
      if (sqlite3_prepare_v2(db, fmt::format("SELECT * FROM {}", table).c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        continue;
      }
      const int columns = sqlite3_column_count(stmt);
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        for (int c = 0; c < columns; ++c) {
          // The value has to be fetched before its size is asked for, as fetching may convert it:
          // an integer 1234 becomes text and counts 4 bytes. NULL counts 0.
          if (sqlite3_column_type(stmt, c) == SQLITE_BLOB) sqlite3_column_blob(stmt, c);
          else sqlite3_column_text(stmt, c);
          bytes += static_cast<std::uint64_t>(sqlite3_column_bytes(stmt, c));
        }
      }
      sqlite3_finalize(stmt);
    }
    // With keep_open the connections pass to the caller, who has to close them.
    if (keep_open) keep_open->push_back(db);
    else sqlite3_close(db);
  }
  return bytes;
}

// A scratch database with one table shaped like the rules table.
struct scratch_db {
  sqlite3* db = nullptr;
  explicit scratch_db(const fs::path& file) {
    // A file left by an earlier run would already hold the table and its rows, and the measurement
    // would not start from an empty database.
    fs::remove(file);
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db,
                 "CREATE TABLE rules(uuid BLOB, timestamp INT, set_uuid BLOB, abbreviation TEXT, description BLOB, "
                 "expansion_sha BLOB, options TEXT)",
                 nullptr, nullptr, nullptr);
  }
  ~scratch_db() { sqlite3_close(db); }
  // All rows share one transaction and one prepared statement, so the commit is paid once for the
  // whole batch.
  void write_rows(int count, int run) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO rules VALUES (randomblob(16), ?1, randomblob(16), ?2, ?3, randomblob(32), '[]')",
                       -1, &stmt, nullptr);
    for (int i = 0; i < count; ++i) {
      const std::string abbreviation = fmt::format("w{}x{}", run, i);
      // Keeps the numbers of different runs apart for up to 100,000 rows a run: row 7 of run 2
      // gets 200007.
      sqlite3_bind_int64(stmt, 1, run * 100000 + i);
      // SQLite copies this text, since abbreviation ends with the loop pass while the binding
      // outlives it. The literal below lasts for the whole program and needs no copy.
      sqlite3_bind_text(stmt, 2, abbreviation.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(stmt, 3, "changed description", -1, SQLITE_STATIC);
      sqlite3_step(stmt);
      // Makes the statement ready to run again; the bindings stay until the next pass replaces
      // them.
      sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
};

// ---- Calls through the C API --------------------------------------------------------------

// A text result under the size protocol.
template <typename Call>
std::string text_of(Call&& call) {
  // call returns the size it needs, terminator included. Up to 4096 bytes one call is enough; for
  // 5000 the buffer grows to 5000, the call is repeated and 4999 characters remain. A stage that
  // times this function therefore times both calls when the result is large.
  std::string out(4096, '\0');
  size_t n = call(out.data(), out.size());
  if (n > out.size()) {
    out.assign(n, '\0');
    n = call(out.data(), out.size());
  }
  // Drops the terminator; a size of 0 gives an empty string.
  out.resize(n > 0 ? n - 1 : 0);
  return out;
}

bool says_not_available(const std::string& text) { return text.ends_with("not available"); }

// UTC time with milliseconds. The moment is split into whole days, which give the calendar date,
// and the rest of the day, so an offset that passes midnight also moves the date.
std::string iso_now_plus_ms(std::int64_t ms) {
  using namespace std::chrono;
  const auto t = time_point_cast<milliseconds>(system_clock::now()) + milliseconds(ms);
  const auto days = floor<std::chrono::days>(t);
  const year_month_day ymd(days);
  const hh_mm_ss hms(t - days);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count(), hms.subseconds().count());
}

// ---- Stages --------------------------------------------------------------------------------

struct child_run {
  // Only a reference: the library must outlive the run, and the sampled rules point into it too.
  const library& lib;
  int runs;
  std::vector<stage_result> stages;
  // One sample for each restart in init_stage and one from shutdown_stage, so 5 runs give 4 + 1.
  samples shutdowns;
  std::vector<sqlite3*> reference_connections;

  // Opens a stage and returns a reference into stages. The next begin() may move the elements, so
  // a stage has to be finished completely before another one is opened.
  stage_result& begin(const std::string& name) {
    stages.push_back({});
    stages.back().name = name;
    reset_peak();
    return stages.back();
  }
  // Called before the reference is measured, so that the memory the reference takes doesn't count
  // towards the stage's peak.
  void end(stage_result& stage) {
    stage.peak = peak_bytes();
    if (stage.resident == 0) stage.resident = resident_bytes();
  }

  // Later runs need a shut-down first, which is timed separately and not as part of the
  // initialisation. Files are listed beforehand, outside both timings.
  void init_stage() {
    const std::string base = (lib.root / "base").string();
    const auto files = database_files(lib.root);
    stage_result& s = begin("init");
    for (int run = 0; run < runs; ++run) {
      if (run > 0) {
        const auto t = clock_type::now();
        shut_down_quillomat();
        shutdowns.add(seconds_since(t));
      }
      const auto t = clock_type::now();
      const int rc = set_quillomat_base_dirs(base.c_str());
      s.ours.add(seconds_since(t));
      // Without an initialised library the other stages would mean nothing; run_child sees this
      // flag and stops.
      if (rc != 0) {
        s.available = false;
        s.note = fmt::format("set_quillomat_base_dirs returned {}", rc);
        end(s);
        return;
      }
      // Taken here so that end() leaves it alone; the peak, in contrast, covers all the runs.
      if (run == 0) s.resident = resident_bytes();
    }
    end(s);
    for (int run = 0; run < runs; ++run) {
      const auto t = clock_type::now();
      // Assigned, not added up, since each run reads the same files again. Opening and closing the
      // connections is part of the time.
      s.reference_bytes = bare_sqlite_load(files, nullptr);
      s.reference.add(seconds_since(t));
    }
    s.note = fmt::format("{} database files", files.size());
  }

  // Typed texts of rules spread over the whole library.
  std::vector<const typed_rule*> sample_rules(std::size_t count) const {
    std::vector<const typed_rule*> out;
    // 10,000 rules and a count of 2000 give a stride of 5: rules 0, 5, 10 and so on up to 9995.
    // With fewer rules than count the division gives 0, which is raised to 1, and each rule is
    // taken.
    const std::size_t stride = std::max<std::size_t>(1, lib.rules.size() / count);
    for (std::size_t i = 0; i < lib.rules.size() && out.size() < count; i += stride) out.push_back(&lib.rules[i]);
    return out;
  }

  void lookup_stages() {
    // Holds views into the strings of lib.rules. It is built before the first begin(), so its
    // memory is part of the resident figures of both lookup stages.
    absl::flat_hash_set<std::string_view> abbreviations;
    for (const auto& rule : lib.rules) abbreviations.insert(rule.abbreviation);
    // Tries the text from each byte to its end, longest suffix first, so a text of 20 bytes costs
    // 20 hash lookups.
    const auto probe = [&](std::string_view typed) {
      int found = 0;
      for (std::size_t begin = 0; begin < typed.size(); ++begin) found += abbreviations.contains(typed.substr(begin));
      return found;
    };
    // One buffer for all lookups, so no allocation falls into the timing.
    std::vector<char> buf(1 << 20);
    char rule_uuid[40];
    const auto sample = sample_rules(2000);

    stage_result& hit = begin("lookup hit");
    std::size_t right = 0;
    std::map<std::string, std::pair<int, int>> by_kind;
    for (int round = 0; round < 2; ++round) {
      for (const typed_rule* rule : sample) {
        const auto t = clock_type::now();
        const size_t n = find_and_expand_abbreviation(rule->typed.c_str(), "bench", buf.data(), buf.size(), rule_uuid,
                                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        hit.ours.add(seconds_since(t));
        // A result alone is not enough: the rule must be the one the text was generated for. n is
        // tested first, so that a UUID left from the previous lookup can't pass for a hit.
        const bool ok = n > 0 && rule->uuid == rule_uuid;
        right += ok;
        // For each kind, first counts the right answers and second the attempts; the note names
        // only kinds where they differ.
        auto& counts = by_kind[rule->kind];
        counts.first += ok;
        counts.second += 1;
      }
    }
    end(hit);
    int probes = 0;
    for (int round = 0; round < 2; ++round) {
      for (const typed_rule* rule : sample) {
        const auto t = clock_type::now();
        probes += probe(rule->typed);
        hit.reference.add(seconds_since(t));
      }
    }
    hit.note = fmt::format("{}/{} found their rule", right, hit.ours.values.size());
    for (const auto& [kind, counts] : by_kind)
      if (counts.first != counts.second) hit.note += fmt::format("; {} {}/{}", kind, counts.first, counts.second);
    if (right == 0) hit.available = false;

    stage_result& miss = begin("lookup miss");
    // Texts meant to match no rule, half of them with a letter directly before the w: 3 gives
    // "Thanks for the note bwx3", 4 gives "Thanks for the note wx4".
    std::vector<std::string> misses;
    for (std::size_t i = 0; i < sample.size(); ++i)
      misses.push_back(fmt::format("Thanks for the note {}wx{}", i % 2 ? "b" : "", i));
    std::size_t wrong = 0;
    for (int round = 0; round < 2; ++round) {
      for (const auto& typed : misses) {
        const auto t = clock_type::now();
        const size_t n = find_and_expand_abbreviation(typed.c_str(), "bench", buf.data(), buf.size(), rule_uuid,
                                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        miss.ours.add(seconds_since(t));
        wrong += n != 0;
      }
    }
    end(miss);
    for (int round = 0; round < 2; ++round) {
      for (const auto& typed : misses) {
        const auto t = clock_type::now();
        probes += probe(typed);
        miss.reference.add(seconds_since(t));
      }
    }
    miss.note = fmt::format("{} false hits", wrong);
    // Never true, as probes only grows from 0 by small counts. Testing it makes the sum used,
    // which keeps the compiler from dropping the timed probes.
    if (probes < 0) std::abort();
  }

  void search_stage() {
    const std::vector<std::string> queries = {"invoice", "kind regards", "meeting budget", "qabz", "terms",
                                              "dear", "weekend holiday", "nothing like this"};
    stage_result& s = begin("search");
    char uuid[40];
    std::size_t results_bytes = 0;
    // Half the runs, but at least one: 5 runs give 2 rounds, and with 8 queries 16 samples.
    for (int round = 0; round < std::max(1, runs / 2); ++round) {
      for (const auto& query : queries) {
        const auto t = clock_type::now();
        const int rc = create_search_context(query.c_str(), R"({"kind":"quick"})", uuid);
        if (rc != 1) {
          s.available = false;
          s.note = fmt::format("create_search_context returned {}", rc);
          end(s);
          return;
        }
        // The time covers the creation of the context and the fetching of the whole result text, a
        // repeated call for a large result included.
        const std::string result = text_of([&](char* b, size_t n) { return get_search_result(uuid, "{}", b, n); });
        s.ours.add(seconds_since(t));
        if (says_not_available(result)) {
          s.available = false;
          s.note = "get_search_result: " + result;
          end(s);
          return;
        }
        results_bytes += result.size();
      }
    }
    end(s);
    std::size_t found = 0;
    for (int round = 0; round < std::max(1, runs / 2); ++round) {
      for (const auto& query : queries) {
        const auto t = clock_type::now();
        std::vector<std::string_view> words;
        for (std::size_t p = 0; p < query.size();) {
          // At the last word find() returns npos, and the minimum turns it into the end of the
          // query. "kind regards" gives 0 to 4 and 5 to 12; then p is 13 and the loop ends.
          const std::size_t e = std::min(query.find(' ', p), query.size());
          words.push_back(std::string_view(query).substr(p, e - p));
          p = e + 1;
        }
        // Each word is looked for in each text with no early exit, so the cost depends only on the
        // texts and the query.
        for (const auto& text : lib.texts)
          for (const auto& word : words) found += text.find(word) != std::string::npos;
        s.reference.add(seconds_since(t));
      }
    }
    // Divided by the number of rounds, so the figure is for one pass over the queries.
    s.note = fmt::format("{} queries, {} KiB of results", queries.size(), results_bytes / std::max(1, runs / 2) / 1024);
    if (found == 0) s.note += "; the scan found nothing";
  }

  void save_stage() {
    std::vector<std::string> uuids;
    for (const typed_rule* rule : sample_rules(100)) uuids.push_back(rule->uuid);
    // Filled only once uuids is complete, because a growing vector may move its strings and leave
    // these pointers dangling.
    std::vector<const char*> pointers;
    for (const auto& u : uuids) pointers.push_back(u.c_str());
    std::string document =
        text_of([&](char* b, size_t n) { return get_model_data_for_uuids(pointers.data(), pointers.size(), b, n); });
    std::string source = "from get_model_data_for_uuids";
    if (says_not_available(document)) {
      // The same records as the generator wrote them.
      std::ifstream file(lib.root / "save.json");
      document.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
      source = "from the generator (get_model_data_for_uuids not available)";
    }
    boost::system::error_code ec;
    boost::json::value doc = boost::json::parse(document, ec);
    stage_result& s = begin("save 100");
    // The document comes from the library or from a file, so its shape is checked before the loop
    // below relies on "sets".
    if (ec || !doc.is_object() || !doc.as_object().contains("sets")) {
      s.available = false;
      s.note = "get_model_data_for_uuids: " + document.substr(0, 200);
      end(s);
      return;
    }
    std::size_t changed = 0;
    std::string failure;
    for (int run = 0; run < runs; ++run) {
      // Each run stamps the rules anew and changes their descriptions.
      std::int64_t k = 0;
      doc.as_object()["timestamp"] = iso_now_plus_ms(0);
      // Starts again for each run, so the note gives the rules of one document and not the sum
      // over the runs.
      changed = 0;
      for (auto& set : doc.as_object()["sets"].as_array()) {
        boost::json::value* rules = set.as_object().if_contains("rules");
        if (!rules || !rules->is_array()) continue;
        for (auto& rule : rules->as_array()) {
          auto& object = rule.as_object();
          // k adds 1, 2, 3 and so on milliseconds, which sets the rules of one document apart in
          // time even though they are stamped almost at once.
          object["timestamp"] = iso_now_plus_ms(++k);
          object["description"] = fmt::format("changed in run {}", run);
          ++changed;
        }
      }
      // Serialised before the clock starts, so only the save and the fetching of its answer are
      // timed.
      const std::string input = boost::json::serialize(doc);
      const auto t = clock_type::now();
      const std::string result = text_of([&](char* b, size_t n) { return save_quillomat_model(input.c_str(), b, n); });
      s.ours.add(seconds_since(t));
      // An answer that isn't JSON by its first character is kept for the note. The later runs
      // still go on, and the last such answer is the one shown.
      if (!result.starts_with("{") && !result.starts_with("[")) failure = result.substr(0, 200);
    }
    end(s);
    // Created after end(), in the library's own folder. The table is set up before the timing, so
    // the samples hold just the transactions.
    scratch_db scratch(lib.root / "scratch-save.sqlite");
    for (int run = 0; run < runs; ++run) {
      const auto t = clock_type::now();
      scratch.write_rows(100, run);
      s.reference.add(seconds_since(t));
    }
    // Linux lets an open file be removed: the name disappears now, and the connection closes when
    // scratch goes out of scope.
    fs::remove(lib.root / "scratch-save.sqlite");
    s.note = fmt::format("{} rules in the document {}", changed, source);
    if (!failure.empty()) s.note += "; save said: " + failure;
    if (changed != uuids.size()) s.available = changed > 0;
  }

  void sync_stage() {
    update_quillomat_model();  // takes up what the saves wrote
    stage_result& s = begin("sync");
    int changes = 0;
    for (int run = 0; run < runs * 2; ++run) {
      const auto t = clock_type::now();
      // Counts the runs that return 1. The note reports them, since a run that took up a change
      // did more than the idle check meant here.
      changes += update_quillomat_model() == 1;
      s.ours.add(seconds_since(t));
    }
    end(s);
    const auto files = database_files(lib.root);
    std::uintmax_t touched = 0;
    for (int run = 0; run < runs * 2; ++run) {
      const auto t = clock_type::now();
      for (const auto& file : files) {
        std::error_code ec;
        // Summing the results keeps the calls in use. For a file that can't be read the time is
        // the type's minimum, not 0, and adds 1, while the size comes back as the largest value
        // and wraps the sum back to where it was. So 0 at the end means that no file could be
        // read.
        touched += fs::last_write_time(file, ec).time_since_epoch().count() != 0;
        touched += fs::file_size(file, ec);
      }
      s.reference.add(seconds_since(t));
    }
    s.note = fmt::format("{} files; {} runs found a change", files.size(), changes);
    if (touched == 0) s.note += "; no file could be read";
  }

  void import_stage() {
    stage_result& s = begin("import 1k");
    const fs::path csv = lib.root / "import.csv";
    std::string failure;
    // The run number is part of the abbreviations, such as imp1x7, so each run brings in new ones
    // instead of repeating the last import.
    for (int run = 0; run < std::max(1, runs / 2); ++run) {
      {
        // The inner block closes the stream, and so writes out the buffered lines, before the
        // import opens the file. The text is quoted because it contains the separator.
        std::ofstream out(csv);
        for (int i = 0; i < 1000; ++i)
          out << fmt::format("imp{}x{},\"Imported text {} of run {}, with a comma\"\n", run, i, i, run);
      }
      const auto t = clock_type::now();
      const std::string result = text_of([&](char* b, size_t n) {
        return import_csv_file(csv.c_str(), R"({"value_separator":"comma","has_header":false})", b, n);
      });
      s.ours.add(seconds_since(t));
      if (says_not_available(result)) {
        s.available = false;
        s.note = "import_csv_file: " + result;
        end(s);
        fs::remove(csv);
        return;
      }
      if (!result.starts_with("{")) failure = result.substr(0, 200);
    }
    end(s);
    fs::remove(csv);
    scratch_db scratch(lib.root / "scratch-import.sqlite");
    for (int run = 0; run < std::max(1, runs / 2); ++run) {
      const auto t = clock_type::now();
      scratch.write_rows(1000, run);
      s.reference.add(seconds_since(t));
    }
    fs::remove(lib.root / "scratch-import.sqlite");
    if (!failure.empty()) s.note = "import said: " + failure;
  }

  // Joins the last shut-down to those timed between initialisations. Peak and resident memory
  // describe this last one only.
  void shutdown_stage() {
    stage_result& s = begin("shut-down");
    const auto t = clock_type::now();
    shut_down_quillomat();
    shutdowns.add(seconds_since(t));
    s.ours = shutdowns;
    end(s);
    for (int run = 0; run < runs; ++run) {
      std::vector<sqlite3*> connections;
      // Opening and reading stay outside the timing, so only the closing of connections that have
      // read all their rows is measured.
      bare_sqlite_load(database_files(lib.root), &connections);
      const auto t2 = clock_type::now();
      for (sqlite3* db : connections) sqlite3_close(db);
      s.reference.add(seconds_since(t2));
    }
  }
};

// One line a stage, tab-separated, for the parent.
void print_stage(const stage_result& s) {
  // The field order is a contract with run_size, which reads the fields by position: name at 1,
  // flag at 2, numbers from 3 to 9, note at 10. The note comes last and must hold no tab or line
  // break, or it would be cut short there.
  std::printf("STAGE\t%s\t%d\t%.9g\t%.9g\t%.9g\t%.9g\t%llu\t%llu\t%llu\t%s\n", s.name.c_str(), s.available ? 1 : 0,
              s.ours.median(), s.ours.worst(), s.reference.median(), s.reference.worst(),
              static_cast<unsigned long long>(s.peak), static_cast<unsigned long long>(s.resident),
              static_cast<unsigned long long>(s.reference_bytes), s.note.c_str());
}

// The order matters: init has to succeed first, sync follows the saves, and shut-down ends the use
// of the library. If init fails, only its line is printed and the exit status is 1.
int run_child(const fs::path& root, int runs) {
  set_log_level("error", "warning");
  const library lib = read_library(root);
  if (lib.rules.empty()) {
    std::fprintf(stderr, "no rules in %s\n", root.c_str());
    return 1;
  }
  // Filled by position, so this list has to follow the order of the fields in child_run.
  child_run run{lib, runs, {}, {}, {}};
  run.init_stage();
  if (!run.stages.back().available) {
    print_stage(run.stages.back());
    return 1;
  }
  run.lookup_stages();
  run.search_stage();
  run.save_stage();
  run.sync_stage();
  run.import_stage();
  run.shutdown_stage();
  for (const auto& stage : run.stages) print_stage(stage);
  std::fflush(stdout);
  return 0;
}

// ---- The parent: generation, one child a size, the table ----------------------------------

struct parsed_stage {
  // The parent's copy of a STAGE line: times in seconds, memory in bytes, only median and worst
  // instead of the single samples.
  std::string name;
  bool available = false;
  double median = 0, worst = 0, ref_median = 0, ref_worst = 0;
  double peak = 0, resident = 0, ref_bytes = 0;
  std::string note;
};

// Starts this program again in child mode and collects its lines through a pipe. Returns nothing
// if the pipe can't be made, or if the child fails without having reported a stage.
std::optional<std::vector<parsed_stage>> run_size(const fs::path& self, const fs::path& root, int runs) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    const std::string runs_text = std::to_string(runs);
    execl(self.c_str(), self.c_str(), "--child", root.c_str(), runs_text.c_str(), static_cast<char*>(nullptr));
    // Reached only when exec fails. _exit leaves without flushing the output buffers copied from
    // the parent, whose text would otherwise appear twice.
    _exit(127);
  }
  // While the parent holds a write end open, read() never reports the end of the data, and the
  // loop below would hang.
  close(pipe_fds[1]);
  std::string output;
  char chunk[4096];
  // The pipe is emptied before waitpid(): a child with more output than the pipe holds would block
  // in its write while the parent waited for it to exit.
  for (ssize_t n; (n = read(pipe_fds[0], chunk, sizeof chunk)) > 0;) output.append(chunk, static_cast<std::size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  std::vector<parsed_stage> stages;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    // Other output of the child is passed on to the terminal as it is.
    if (!line.starts_with("STAGE\t")) {
      std::printf("%s\n", line.c_str());
      continue;
    }
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    if (f.size() < 10) continue;
    parsed_stage s;
    s.name = f[1];
    s.available = f[2] == "1";
    s.median = std::stod(f[3]);
    s.worst = std::stod(f[4]);
    s.ref_median = std::stod(f[5]);
    s.ref_worst = std::stod(f[6]);
    s.peak = std::stod(f[7]);
    s.resident = std::stod(f[8]);
    s.ref_bytes = std::stod(f[9]);
    // An empty note leaves a line that ends in a tab, for which getline yields no further field,
    // so ten fields are complete too.
    s.note = f.size() > 10 ? f[10] : "";
    stages.push_back(s);
  }
  // WEXITSTATUS has a meaning only after a normal exit, hence the order of the tests. Stages
  // already reported are still returned, so a failed init shows up in the table.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::printf("the run on %s failed (status %d)\n", root.c_str(), status);
    if (stages.empty()) return std::nullopt;
  }
  return stages;
}

// 0.00025 gives "250.00 us" and 0.05 gives "50.00 ms"; zero, which stands for no samples, gives a
// dash.
std::string duration_text(double seconds) {
  if (seconds <= 0) return "-";
  if (seconds < 1e-3) return fmt::format("{:.2f} us", seconds * 1e6);
  if (seconds < 1) return fmt::format("{:.2f} ms", seconds * 1e3);
  return fmt::format("{:.3f} s", seconds);
}
std::string mb_text(double bytes) { return bytes > 0 ? fmt::format("{:.1f}", bytes / (1024.0 * 1024.0)) : "-"; }
// Both values must be above 0, which also rules out a division by zero: 3 and 2 give "1.5x".
std::string ratio_text(double a, double b) { return a > 0 && b > 0 ? fmt::format("{:.1f}x", a / b) : "-"; }

// The file named complete marks a finished library. A folder without it, as an interrupted
// generation would leave, is generated again.
bool ensure_generated(const fs::path& generator, const fs::path& root, std::int64_t size) {
  if (fs::exists(root / "complete")) return true;
  std::printf("generating %lld rules in %s ...\n", static_cast<long long>(size), root.c_str());
  std::fflush(stdout);
  const auto t = clock_type::now();
  // The single quotes keep a path with spaces together in the shell.
  const std::string command = fmt::format("'{}' {} '{}'", generator.string(), size, root.string());
  if (std::system(command.c_str()) != 0 || !fs::exists(root / "complete")) {
    std::printf("generation failed\n");
    return false;
  }
  std::printf("generated in %.1f s\n", seconds_since(t));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before the options, as this is how run_size starts the child: the root folder, then
  // the number of runs.
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return run_child(argv[2], std::atoi(argv[3]));

  std::vector<std::int64_t> sizes = {10000, 100000, 200000};
  int runs = 5;
  fs::path cache = "/tmp/quillomat-scale-cache";
  // Resolves to the path of the running binary, so the restart works from whatever folder and the
  // generator is looked for beside it.
  const fs::path self = fs::canonical("/proc/self/exe");
  fs::path generator = self.parent_path() / "quillomat_scale_generate";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--sizes") {
      sizes.clear();
      std::istringstream list(argv[i + 1]);
      for (std::string item; std::getline(list, item, ',');) sizes.push_back(std::atoll(item.c_str()));
    } else if (option == "--runs") {
      // Text that isn't a number is read as 0 and becomes 1, so the stages get at least one
      // sample.
      runs = std::max(1, std::atoi(argv[i + 1]));
    } else if (option == "--cache") {
      cache = argv[i + 1];
    } else if (option == "--generator") {
      generator = argv[i + 1];
    } else {
      std::fprintf(stderr, "usage: %s [--sizes 10000,100000,200000] [--runs N] [--cache DIR] [--generator PATH]\n",
                   argv[0]);
      return 2;
    }
  }

  // Ordered by size, so begin() is the smallest and rbegin() the largest, in whatever order
  // --sizes named them.
  std::map<std::int64_t, std::vector<parsed_stage>> results;
  for (std::int64_t size : sizes) {
    const fs::path root = cache / std::to_string(size);
    if (!ensure_generated(generator, root, size)) return 1;
    auto stages = run_size(self, root, runs);
    if (!stages) return 1;
    results[size] = std::move(*stages);

    std::printf("\n%lld rules (%d runs)\n", static_cast<long long>(size), runs);
    std::printf("%-12s %11s %11s | %11s %11s %9s | %8s %8s %8s | %s\n", "stage", "median", "worst", "ref median",
                "ref worst", "ratio", "peak MB", "RSS MB", "ref MB", "note");
    for (const auto& s : results[size]) {
      if (!s.available) {
        std::printf("%-12s %-60s | %s\n", s.name.c_str(), "not available", s.note.c_str());
        continue;
      }
      std::printf("%-12s %11s %11s | %11s %11s %9s | %8s %8s %8s | %s\n", s.name.c_str(),
                  duration_text(s.median).c_str(), duration_text(s.worst).c_str(), duration_text(s.ref_median).c_str(),
                  duration_text(s.ref_worst).c_str(), ratio_text(s.median, s.ref_median).c_str(),
                  mb_text(s.peak).c_str(), mb_text(s.resident).c_str(), mb_text(s.ref_bytes).c_str(), s.note.c_str());
    }
    std::fflush(stdout);
  }

  if (results.size() >= 2) {
    const auto& first = results.begin()->second;
    const auto& last = results.rbegin()->second;
    std::printf("\ngrowth %lld -> %lld rules (median time; the reference's beside it)\n",
                static_cast<long long>(results.begin()->first), static_cast<long long>(results.rbegin()->first));
    for (const auto& s : first) {
      // Matched by name and not by position, since a child that broke off may have reported fewer
      // stages.
      const auto other = std::find_if(last.begin(), last.end(), [&](const parsed_stage& p) { return p.name == s.name; });
      if (other == last.end() || !s.available || !other->available) {
        std::printf("%-12s not available\n", s.name.c_str());
        continue;
      }
      std::printf("%-12s time %8s (ref %8s)   RSS %8s   peak %8s\n", s.name.c_str(),
                  ratio_text(other->median, s.median).c_str(), ratio_text(other->ref_median, s.ref_median).c_str(),
                  ratio_text(other->resident, s.resident).c_str(), ratio_text(other->peak, s.peak).c_str());
    }
  }

  // The goals, where the sizes they name were measured.
  const auto stage_at = [&](std::int64_t size, const std::string& name) -> const parsed_stage* {
    // Null stands for a size that wasn't run as well as for a stage that is missing or not
    // available. The pointers stay valid because results no longer changes.
    auto found = results.find(size);
    if (found == results.end()) return nullptr;
    for (const auto& s : found->second)
      if (s.name == name && s.available) return &s;
    return nullptr;
  };
  std::printf("\ngoals\n");
  // A null stage prints "not measured", whatever met says.
  const auto goal = [](const char* what, const parsed_stage* s, bool met) {
    if (s == nullptr) std::printf("  %-46s not measured\n", what);
    else std::printf("  %-46s %s\n", what, met ? "met" : "MISSED");
  };
  // The goals say MB but are compared in units of 1024 * 1024 bytes, as in the table.
  const constexpr double mib = 1024.0 * 1024.0;
  // Without a measurement this prints no line at all, unlike the search goal below, which then
  // reads "not measured".
  if (auto s = stage_at(100000, "init")) goal("RSS after init, 100k rules < 150 MB", s, s->resident < 150 * mib);
  if (auto s = stage_at(200000, "init")) goal("RSS after init, 200k rules < 300 MB", s, s->resident < 300 * mib);
  if (auto s = stage_at(100000, "init")) goal("init, 100k rules < 1 s", s, s->median < 1.0);
  for (const char* name : {"lookup hit", "lookup miss"})
    for (const auto& [size, stages] : results)
      if (auto s = stage_at(size, name))
        goal(fmt::format("{} median < 2 us at {}", name, size).c_str(), s, s->median < 2e-6);
  // The second argument is evaluated even when the stage is missing, so it tests the pointer
  // before reading the median.
  goal("search, 100k rules < 50 ms", stage_at(100000, "search"),
       stage_at(100000, "search") && stage_at(100000, "search")->median < 0.05);
  if (results.size() >= 2) {
    for (const char* name : {"lookup hit", "lookup miss", "save 100", "sync"}) {
      const parsed_stage* a = stage_at(results.begin()->first, name);
      const parsed_stage* b = stage_at(results.rbegin()->first, name);
      // Compares the largest size with the smallest and needs both. The limit is strict: from 3
      // us, 5.9 us is met and 6 us is missed.
      goal(fmt::format("{} flat within 2x", name).c_str(), a && b ? b : nullptr, a && b && b->median < 2 * a->median);
    }
  }
  // A missed goal is only printed; it doesn't change the exit status.
  return 0;
}
