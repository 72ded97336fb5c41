// The stored front end: decompressing the main script per request, and the table search alone.

#include <benchmark/benchmark.h>

#include <algorithm>

#include "shell/stored_front_end.hpp"

namespace {

using qorv_vantora::shell::StoredFile;
using qorv_vantora::shell::StoredFrontEnd;

std::string_view path_of(std::string_view prefix, std::string_view suffix) {
  for (const auto& f : StoredFrontEnd().list())
    if (f.path.starts_with(prefix) && f.path.ends_with(suffix)) return f.path;
  return {};
}

void lookup_bench(benchmark::State& s, std::string_view path) {
  const StoredFrontEnd front_end;
  const auto size = front_end.lookup(path).value_or("").size();
  if (size == 0) s.SkipWithError("file not stored");
  for (auto _ : s) benchmark::DoNotOptimize(front_end.lookup(path));
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * size));
  s.counters["bytes"] = static_cast<double>(size);
}

void BM_LookupMainScript(benchmark::State& s) { lookup_bench(s, path_of("/assets/index-", ".js")); }
BENCHMARK(BM_LookupMainScript);

void BM_LookupMainScriptMap(benchmark::State& s) { lookup_bench(s, path_of("/assets/index-", ".js.map")); }
BENCHMARK(BM_LookupMainScriptMap);

void BM_LookupPage(benchmark::State& s) { lookup_bench(s, "/index.html"); }
BENCHMARK(BM_LookupPage);

// A path that is not stored: the binary search over the table without any decompression.
void BM_LookupMissing(benchmark::State& s) {
  const StoredFrontEnd front_end;
  for (auto _ : s) benchmark::DoNotOptimize(front_end.lookup("/assets/index-00000000.js"));
}
BENCHMARK(BM_LookupMissing);

}  // namespace

BENCHMARK_MAIN();
