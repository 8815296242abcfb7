// Installing the embedded time-zone database into an empty cache folder, beside `unzip -q` of
// the same archive into an empty folder, and the check that finds it installed already.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/QuillomatCoreTimeZones.h"
#include "foundation/Logger.h"

namespace {

using namespace quillomat;
namespace fs = std::filesystem;

fs::path bench_root() {
  // The folder is emptied once per process, on the first call. Later calls return the same path
  // and leave its contents alone, so the benchmarks can keep their subfolders and the archive
  // there.
  static const fs::path root = [] {
    const fs::path path = fs::temp_directory_path() / "quillomat-bench-tz";
    fs::remove_all(path);
    fs::create_directories(path);
    return path;
  }();
  return root;
}

void quiet() { logger().set_level(spdlog::level::warn); }

void BM_InstallTimeZonesIntoEmptyCache(benchmark::State& state) {
  quiet();
  const fs::path cache = bench_root() / "install";
  for (auto _ : state) {
    state.PauseTiming();
    // Every iteration needs an empty cache: a second installation into the same folder would find
    // the data there and report existing instead of expanded. Emptying it is kept out of the
    // timing.
    fs::remove_all(cache);
    fs::create_directories(cache);
    state.ResumeTiming();
    const auto result = internal::install_time_zone_data(cache, internal::built_in_time_zone_archive(),
                                                         internal::built_in_time_zone_version());
    // Makes sure that a full expansion was timed and not the short path of an installed cache.
    if (result != internal::time_zone_installation::expanded) state.SkipWithError("installation failed");
  }
}
BENCHMARK(BM_InstallTimeZonesIntoEmptyCache)->Unit(benchmark::kMillisecond);

void BM_UnzipReferenceIntoEmptyFolder(benchmark::State& state) {
  const fs::path archive = bench_root() / "tzdata.zip";
  {
    const std::string_view bytes = internal::built_in_time_zone_archive();
    // Binary mode writes the archive's bytes unchanged, and the unnamed stream closes the file at
    // the end of the statement, before unzip opens it.
    std::ofstream(archive, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const fs::path target = bench_root() / "unzip";
  // The -o option overwrites without asking, so unzip cannot stop at a prompt. Its time includes
  // starting the shell and the process.
  const std::string command = "unzip -q -o '" + archive.string() + "' -d '" + target.string() + "'";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(target);
    fs::create_directories(target);
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) state.SkipWithError("unzip failed");
  }
}
BENCHMARK(BM_UnzipReferenceIntoEmptyFolder)->Unit(benchmark::kMillisecond);

void BM_TimeZonesAlreadyInstalled(benchmark::State& state) {
  quiet();
  const fs::path cache = bench_root() / "installed";
  fs::create_directories(cache);
  // The untimed installation that the loop relies on. Its result is not looked at here, since the
  // loop reports an error if the data is not found. On a repeated call of this function the folder
  // may already be filled, which serves as well.
  internal::install_time_zone_data(cache, internal::built_in_time_zone_archive(),
                                   internal::built_in_time_zone_version());
  for (auto _ : state) {
    // Same folder, archive and version as above, so only the check for an existing installation is
    // timed.
    const auto result = internal::install_time_zone_data(cache, internal::built_in_time_zone_archive(),
                                                         internal::built_in_time_zone_version());
    if (result != internal::time_zone_installation::existing) state.SkipWithError("not found installed");
  }
}
BENCHMARK(BM_TimeZonesAlreadyInstalled)->Unit(benchmark::kMicrosecond);

}  // namespace
