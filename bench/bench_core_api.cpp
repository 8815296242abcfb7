// The two-call protocol of a held result (ask with a null buffer, then fetch) of a 1 KiB text,
// beside one call of the implementation and a copy into the caller's buffer.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/QuillomatCoreApi.h"
#include "core/QuillomatCoreContext.h"

namespace {

using namespace quillomat;

const std::string& result_text() {
  static const std::string text = [] {
    std::string t;
    for (int i = 0; t.size() < 1024; ++i) t += "{\"rule\":" + std::to_string(i) + ",\"text\":\"Hello there\"},";
    t.resize(1024);
    return t;
  }();
  return text;
}

// The implementation: builds its 1 KiB result anew, as a command does.
std::string implementation() { return std::string(result_text()); }

void mark_initialised(bool on) {
  auto& context = internal::core_context();
  std::lock_guard lock(context.core_mutex);
  internal::reset_core_context(context);
  context.initialized = on ? 1 : 0;
}

void BM_HeldResultPair(benchmark::State& state) {
  mark_initialised(true);
  std::vector<char> buf(result_text().size() + 1);
  const std::string input = R"({"kind":"get_all_quillomat_hosts","payload":{}})";
  for (auto _ : state) {
    const std::size_t n = internal::held_command_export("handle_command", {input}, nullptr, 0, implementation);
    internal::held_command_export("handle_command", {input}, buf.data(), n, implementation);
    benchmark::DoNotOptimize(buf.data());
  }
  mark_initialised(false);
}
BENCHMARK(BM_HeldResultPair);

void BM_ImplementationCallAndCopy(benchmark::State& state) {
  std::vector<char> buf(result_text().size() + 1);
  for (auto _ : state) {
    const std::string text = implementation();
    std::memcpy(buf.data(), text.c_str(), text.size() + 1);
    benchmark::DoNotOptimize(buf.data());
  }
}
BENCHMARK(BM_ImplementationCallAndCopy);

}  // namespace
