/*
 * Tests how the embedded time zone archive is unpacked into a "tzdata" folder below a cache
 * folder, and how TZDIR is pointed at it. Plain tests cover the check of archive entry names and
 * the embedded release. The fixture tests then install into a temporary cache, either through
 * expand_time_zone_data with the built-in archive or through install_time_zone_data with small
 * zips made on the spot. They compare the folder's names, its version file and the log with what
 * was there before. TZDIR belongs to the whole process, so the fixture saves and restores it, and
 * the last tests change it while other threads look up zones.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <absl/time/time.h>
#include <gtest/gtest.h>

#include "core/QuillomatCoreLifecycle.h"
#include "core/QuillomatCoreTimeZones.h"
#include "foundation/DateUtilsTimeZones.h"
#include "quillomat/quillomat.h"
#include "support/LogCapture.h"
#include "support/TestFiles.h"
#include "support/ZipSupport.h"

namespace quillomat {
namespace {

namespace fs = std::filesystem;
using internal::time_zone_installation;

// A kept name loses its leading "tzdata/" and a trailing slash, so "tzdata/Europe/" gives
// "Europe". Two dots inside a longer name, as in "a..b", are no parent step and stay allowed.
TEST(TimeZoneEntryPath, OnlyTheRestBelowALeadingTzdataFolder) {
  const std::pair<const char*, const char*> kept[] = {
      {"tzdata/UTC", "UTC"},
      {"tzdata/Europe/Paris", "Europe/Paris"},
      {"tzdata/America/Argentina/Buenos_Aires", "America/Argentina/Buenos_Aires"},
      {"tzdata/Europe/", "Europe"},
      {"tzdata/a..b", "a..b"},
  };
  for (const auto& [name, rest] : kept) {
    SCOPED_TRACE(name);
    EXPECT_EQ(internal::time_zone_entry_path(name), std::optional<fs::path>(rest));
  }
  // The last name is built with its length of 10, seven characters for "tzdata/" and three for the
  // rest. Without the length the string would end at the null character and test plain "tzdata/a".
  const std::string refused[] = {"tzdata/",        "tzdata",         "UTC",           "/etc/x",
                                 "tzdata//etc/x",  "tzdata/../../x", "x/tzdata/../y", "tzdata/a/../b",
                                 "tzdata/./x",     "tzdata/x/.",     "tzdata/a//b",   "tzdata/a\\b",
                                 "tzdata-build/tzdata/UTC",          "xtzdata/UTC",   std::string("tzdata/a\0b", 10)};
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(internal::time_zone_entry_path(name));
  }
}

TEST(TimeZoneArchive, TheBuildMachinesReleaseIsEmbedded) {
  // The first line of the system's tzdata.zi carries the release, so this passes only where the
  // installed zone data has the same release as the archive. If the file is missing, first stays
  // empty and the comparison fails.
  std::ifstream zi("/usr/share/zoneinfo/tzdata.zi");
  std::string first;
  std::getline(zi, first);
  EXPECT_EQ("# version " + std::string(internal::built_in_time_zone_version()), first);
  EXPECT_GT(internal::built_in_time_zone_archive().size(), 100000u);
}

// A base folder with "cache" below it, TZDIR restored afterwards.
class TimeZoneInstall : public test::BaseDirectoryTest {
 protected:
  void SetUp() override {
    BaseDirectoryTest::SetUp();
    cache_ = base_ / "cache";
    fs::create_directories(cache_);
    // Copied into a string because later setenv calls may invalidate the pointer from getenv.
    if (const char* tzdir = std::getenv("TZDIR")) saved_tzdir_ = tzdir;
  }
  void TearDown() override {
    BaseDirectoryTest::TearDown();
    if (saved_tzdir_) {
      setenv("TZDIR", saved_tzdir_->c_str(), 1);
    } else {
      // No saved value means TZDIR was absent before the test, which is not the same as being set
      // to an empty string.
      unsetenv("TZDIR");
    }
  }

  fs::path folder() const { return cache_ / "tzdata"; }

  // An installed folder of some release with a file that only an unchanged folder keeps.
  void install_old(const std::optional<std::string>& version) {
    fs::create_directories(folder());
    std::ofstream(folder() / "marker") << "old";
    // The line break means that the version has to be read without it to match. With nullopt the
    // folder has no version file at all.
    if (version) std::ofstream(folder() / "version") << *version << "\n";
  }

  // Gives files and folders as paths relative to root, with forward slashes. Comparing two such
  // sets shows added or missing entries, but not changed contents.
  std::set<std::string> names_below(const fs::path& root) const {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      names.insert(fs::relative(entry.path(), root).generic_string());
    }
    return names;
  }

  fs::path cache_;
  std::optional<std::string> saved_tzdir_;
};

TEST_F(TimeZoneInstall, FreshCacheGetsEveryZoneAndTzdir) {
  test::LogCapture log;
  ASSERT_TRUE(expand_time_zone_data(cache_));
  EXPECT_EQ(internal::installed_time_zone_version(folder()), std::string(internal::built_in_time_zone_version()));
  EXPECT_STREQ(std::getenv("TZDIR"), folder().c_str());
  EXPECT_TRUE(log.contains("QuillomatCore expanded "));
  EXPECT_TRUE(log.contains(fmt::format("files to the time zone database version {} in {}.",
                                       internal::built_in_time_zone_version(), folder().string())));
  for (std::string_view name : time_zone_names) {
    SCOPED_TRACE(name);
    const fs::path file = folder() / std::string(name);
    ASSERT_TRUE(fs::is_regular_file(file));
    absl::TimeZone zone;
    // The "file:" prefix with an absolute path loads this very file, so the check does not depend
    // on TZDIR.
    EXPECT_TRUE(absl::LoadTimeZone("file:" + file.string(), &zone));
  }
  // Nothing but the installed folder is left in the cache.
  EXPECT_EQ(names_below(cache_).count("tzdata"), 1u);
  for (const auto& entry : fs::directory_iterator(cache_)) EXPECT_EQ(entry.path().filename(), "tzdata");
}

TEST_F(TimeZoneInstall, TheSameReleaseIsUsedAsItIs) {
  // The folder claims the built-in release but holds only the marker and the version file. If UTC
  // is still absent afterwards, nothing was unpacked.
  install_old(std::string(internal::built_in_time_zone_version()));
  setenv("TZDIR", folder().c_str(), 1);
  const char* before = std::getenv("TZDIR");
  test::LogCapture log;
  ASSERT_TRUE(expand_time_zone_data(cache_));
  EXPECT_TRUE(fs::exists(folder() / "marker"));
  EXPECT_FALSE(fs::exists(folder() / "UTC"));
  EXPECT_TRUE(log.contains(fmt::format("QuillomatCore using the existing time zone database version {} in {}",
                                       internal::built_in_time_zone_version(), folder().string())));
  // Unchanged, so not set again: the environment's string is the same one.
  EXPECT_EQ(std::getenv("TZDIR"), before);
}

TEST_F(TimeZoneInstall, AnotherOrNoReleaseIsReplacedWhole) {
  const std::string built_in(internal::built_in_time_zone_version());
  // Only an exact match counts as the same release. An older one, a seemingly newer one, the right
  // one with a trailing space or letter, and a missing version file all lead to a replacement.
  const std::optional<std::string> versions[] = {"2001a", "9999z", built_in + " ", built_in + "x", std::nullopt};
  for (const auto& version : versions) {
    SCOPED_TRACE(version.value_or("(no version file)"));
    fs::remove_all(folder());
    install_old(version);
    test::LogCapture log;
    ASSERT_TRUE(expand_time_zone_data(cache_));
    // The marker is not in the archive, so its absence shows that the folder was swapped and not
    // merged into.
    EXPECT_FALSE(fs::exists(folder() / "marker"));
    EXPECT_TRUE(fs::is_regular_file(folder() / "Europe" / "Paris"));
    EXPECT_EQ(internal::installed_time_zone_version(folder()), built_in);
    EXPECT_TRUE(log.contains("files from the existing time zone database"));
  }
}

TEST_F(TimeZoneInstall, CraftedArchivesFailAndNothingLandsOutside) {
  struct Case {
    const char* label;
    test::ZipSpec entry;
  };
  // The modes are Unix file types with permissions: 0100644 is a regular file, 0120777 a symbolic
  // link and 040755 a folder.
  const Case cases[] = {
      {"parent steps", {"tzdata/../../escape-a", 0100644, "x"}},
      {"prefix then parent", {"x/tzdata/../escape-b", 0100644, "x"}},
      {"absolute", {(fs::temp_directory_path() / "quillomat-tz-escape-c").string(), 0100644, "x"}},
      {"tzdata in a prefix", {"tzdata-build/tzdata/UTC", 0100644, "x"}},
      {"link", {"tzdata/link", 0120777, "/etc/passwd"}},
      {"empty rest", {"tzdata/", 040755, ""}},
      {"dot", {"tzdata/./x", 0100644, "x"}},
      {"backslash", {"tzdata/..\\..\\escape-d", 0100644, "x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(folder());
    install_old("2001a");
    const auto before = names_below(base_);
    // The bad entry stands between two good ones, so one refused name must fail the whole install,
    // including the entry that came before it.
    const std::string archive = test::make_zip({{"tzdata/UTC", 0100644, "TZif"}, c.entry, {"tzdata/Z", 0100644, "z"}});
    // A marker value: a failed install must not touch TZDIR.
    setenv("TZDIR", "/unchanged", 1);
    test::LogCapture log;
    EXPECT_EQ(internal::install_time_zone_data(cache_, archive, "2099a"), time_zone_installation::failed);
    EXPECT_TRUE(log.contains("expanding the time zone database file"));
    // The old folder stays as it was, no staging folder is left, nothing appeared elsewhere.
    EXPECT_EQ(names_below(base_), before);
    // This target lies outside base_, so the comparison of names above would not notice it.
    EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "quillomat-tz-escape-c"));
    EXPECT_STREQ(std::getenv("TZDIR"), "/unchanged");
  }
}

TEST_F(TimeZoneInstall, FolderEntriesAndNestedFiles) {
  const std::string archive = test::make_zip({{"tzdata/", 040755, ""},
                                              {"tzdata/Europe/", 040755, ""},
                                              {"tzdata/Europe/Paris", 0100644, "paris"},
                                              {"tzdata/Etc/Deep/UTC", 0100644, ""},
                                              {"tzdata/version", 0100644, "ignored\n"}});
  // "tzdata/" alone names no folder below the installed one.
  EXPECT_EQ(internal::install_time_zone_data(cache_, archive, "2099a"), time_zone_installation::failed);
  // The same archive without the bare "tzdata/" entry, which shows that this entry alone caused
  // the failure.
  const std::string good = test::make_zip({{"tzdata/Europe/", 040755, ""},
                                           {"tzdata/Europe/Paris", 0100644, "paris"},
                                           {"tzdata/Etc/Deep/UTC", 0100644, ""},
                                           {"tzdata/version", 0100644, "ignored\n"}});
  // "Etc/Deep" has no folder entries of its own, so its parents have to be created for the file.
  // The version passed in wins over the archive's own version file, as the check for "2099a"
  // shows.
  ASSERT_EQ(internal::install_time_zone_data(cache_, good, "2099a"), time_zone_installation::expanded);
  EXPECT_EQ(names_below(folder()), (std::set<std::string>{"Europe", "Europe/Paris", "Etc", "Etc/Deep", "Etc/Deep/UTC",
                                                         "version"}));
  EXPECT_EQ(internal::installed_time_zone_version(folder()), "2099a");
  // The release now matches the installed one, so the second call unpacks nothing.
  EXPECT_EQ(internal::install_time_zone_data(cache_, good, "2099a"), time_zone_installation::existing);
}

TEST_F(TimeZoneInstall, UnusableCacheOrArchiveIsLoggedAndLeavesTzdir) {
  setenv("TZDIR", "/unchanged", 1);
  {
    // A file where the cache folder should be: nothing can be created below it.
    const fs::path file_cache = base_ / "file-cache";
    std::ofstream(file_cache) << "not a folder";
    test::LogCapture log;
    EXPECT_FALSE(expand_time_zone_data(file_cache));
    EXPECT_TRUE(log.contains("create directory"));
    EXPECT_STREQ(std::getenv("TZDIR"), "/unchanged");
  }
  {
    install_old("2001a");
    test::LogCapture log;
    // The text is no zip archive, so the install fails and the old folder keeps its marker and
    // version.
    EXPECT_EQ(internal::install_time_zone_data(cache_, "no zip", "2099a"), time_zone_installation::failed);
    EXPECT_TRUE(fs::exists(folder() / "marker"));
    EXPECT_EQ(names_below(cache_), (std::set<std::string>{"tzdata", "tzdata/marker", "tzdata/version"}));
  }
}

TEST_F(TimeZoneInstall, StaleLeftoversGoYoungOnesStay) {
  const fs::path stale = cache_ / "tzdata.staging-0000000000000001";
  const fs::path young = cache_ / "tzdata.old-0000000000000002";
  fs::create_directories(stale / "Europe");
  fs::create_directories(young);
  // Set back only after "Europe" was created inside, because adding an entry renews a folder's
  // time. Two hours counts as abandoned, while the folder made just now may belong to an installer
  // still at work.
  fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(2));
  const std::string archive = test::make_zip({{"tzdata/UTC", 0100644, "utc"}});
  ASSERT_EQ(internal::install_time_zone_data(cache_, archive, "2099a"), time_zone_installation::expanded);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(young));
}

TEST_F(TimeZoneInstall, ConcurrentInstallersLeaveOneCompleteFolder) {
  std::vector<test::ZipSpec> entries;
  // Two hundred files make each install long enough for the threads to overlap.
  for (int i = 0; i < 200; ++i) entries.push_back({"tzdata/Zone/" + std::to_string(i), 0100644, std::string(500, 'z')});
  const std::string archive = test::make_zip(entries);
  install_old("2001a");
  std::vector<std::thread> threads;
  // Starts as failed, so a thread that never stored a result would be noticed.
  std::vector<time_zone_installation> results(4, time_zone_installation::failed);
  for (std::size_t i = 0; i < results.size(); ++i) {
    // Each thread writes only its own element and the vector is not resized meanwhile, so no lock
    // is needed.
    threads.emplace_back([&, i] { results[i] = internal::install_time_zone_data(cache_, archive, "2099a"); });
  }
  for (auto& t : threads) t.join();
  // Both expanded and existing are fine, as a late thread may find the folder already complete.
  for (auto result : results) EXPECT_NE(result, time_zone_installation::failed);
  EXPECT_EQ(internal::installed_time_zone_version(folder()), "2099a");
  EXPECT_EQ(names_below(folder()).size(), 1u + 1u + 200u);  // Zone, version and the files
  for (const auto& entry : fs::directory_iterator(cache_)) EXPECT_EQ(entry.path().filename(), "tzdata");
}

TEST_F(TimeZoneInstall, ZoneLookupsOnThreadsWhileTzdirChanges) {
  const fs::path other_cache = base_ / "other-cache";
  fs::create_directories(other_cache);
  // Both caches are filled first, so the switcher finds the release in place and mainly moves
  // TZDIR back and forth.
  ASSERT_TRUE(expand_time_zone_data(cache_));
  ASSERT_TRUE(expand_time_zone_data(other_cache));
  std::atomic<bool> done{false};
  std::thread switcher([&] {
    for (int i = 0; i < 300; ++i) expand_time_zone_data(i % 2 ? cache_ : other_cache);
    done = true;
  });
  std::vector<std::thread> readers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      auto it = time_zone_names.begin();
      // The readers start at names 0, 50, 100 and 150, so they look up different zones at the same
      // time. The list must have more than 150 names.
      std::advance(it, t * 50);
      while (!done) {
        const absl::TimeZone zone = lookup_time_zone(*it);
        // The returned zone must carry the name that was asked for, even if TZDIR moved during the
        // lookup.
        if (zone.name() != *it) ++wrong;
        if (++it == time_zone_names.end()) it = time_zone_names.begin();
      }
    });
  }
  switcher.join();
  for (auto& r : readers) r.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(TimeZoneInstall, InitialisationInstallsAndPointsTzdirWhileThreadsLookUpZones) {
  const fs::path bases[] = {base_ / "one", base_ / "two"};
  for (const auto& base : bases) fs::create_directories(base);
  ASSERT_EQ(set_quillomat_base_dirs_without_synced_dirs(bases[0].c_str()), 0);
  // Initialisation puts the cache below "AppData/cache" in the base folder, and the zone folder
  // goes there.
  const fs::path installed = bases[0] / "AppData" / "cache" / "tzdata";
  EXPECT_STREQ(std::getenv("TZDIR"), installed.c_str());
  EXPECT_EQ(internal::installed_time_zone_version(installed), std::string(internal::built_in_time_zone_version()));

  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::thread initialiser([&] {
    // Starts with the second base, since the first is already in use, and changes base on each
    // pass. The tenth pass ends on the first again.
    for (int i = 1; i <= 10; ++i) {
      if (set_quillomat_base_dirs_without_synced_dirs(bases[i % 2].c_str()) != 0) ++failures;
    }
    done = true;
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&, t] {
      // Starts at names 0, 100 and 200, which needs a list of more than 200.
      auto it = std::next(time_zone_names.begin(), 100 * t);
      while (!done) {
        if (lookup_time_zone(*it).name() != *it) ++failures;
        if (++it == time_zone_names.end()) it = time_zone_names.begin();
      }
    });
  }
  initialiser.join();
  for (auto& r : readers) r.join();
  EXPECT_EQ(failures.load(), 0);
  // Runs after all threads are joined, so no reader is still looking up zones when the core stops
  // and the hooks are reset.
  shut_down_quillomat();
  internal::restore_default_lifecycle_hooks();
}

}  // namespace
}  // namespace quillomat
