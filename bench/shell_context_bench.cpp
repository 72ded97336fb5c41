// The start-up cost of the application context: configuration, product, icon and the permission
// manifest resolved from the catalogues and the grant.

#include <benchmark/benchmark.h>

#include "shell/context.hpp"

namespace {

void BM_BuildContext(benchmark::State& s) {
  for (auto _ : s) {
    auto context = qorv_vantora::run::inner(qorv_vantora::shell::StoredFrontEnd{});
    if (!context) s.SkipWithError(context.error().message().c_str());
    benchmark::DoNotOptimize(context);
  }
}
BENCHMARK(BM_BuildContext)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
