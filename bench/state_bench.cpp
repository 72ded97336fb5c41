// State file with a large history: load, save, and the reader beside nlohmann::json on the same text.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/file_io.hpp"
#include "engine/state.hpp"

namespace {

using namespace qorv_vantora;
namespace fs = std::filesystem;

// Sets how many records are built and how many BM_LoadState expects back. Each record has its own
// clip number, so no two keys collide and the map holds exactly this many.
constexpr int kHistory = 50'000;

PersistedState big_state() {
  PersistedState p;
  p.watch_folder = "/home/user/Видео/Записи экрана";
  p.activated_at_ms = 1'700'000'000'000;
  for (int i = 0; i < kHistory; ++i) {
    const std::string path = "/home/user/Видео/Записи экрана/2024-05-17 14-03-59 Встреча/clip-" + std::to_string(i) + ".mp4";
    const auto size = static_cast<uint64_t>(100'000'000 + i);
    const int64_t mtime = 1'700'000'000'000 + i;
    // The key joins path, size and modification time with "::". For i = 7 it ends in
    // "clip-7.mp4::100000007::1700000000007", and the record repeats the same three values as
    // fields.
    p.uploaded[path + "::" + std::to_string(size) + "::" + std::to_string(mtime)] =
        UploadedRecord{path, size, mtime, "vid_" + std::to_string(i), "https://play.vantora.app/v/" + std::to_string(i),
                       "2024-05-17 14:03 Встреча", mtime + 60'000};
  }
  return p;
}

// Holds one history in two forms: as a file for the load benchmark, and as text for the parsers
// and for the byte counts. The process id in the folder name keeps parallel runs apart.
struct Fixture {
  fs::path dir;
  std::string text;
  Fixture() {
    dir = fs::temp_directory_path() / ("qv-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    text = json::to_json_pretty(big_state());
    (void)file_io::replace_file(dir / "state.json", dir / "state.json.tmp", text);
  }
  ~Fixture() { fs::remove_all(dir); }
};

Fixture& fixture() {
  // Built on the first call and kept until the process exits. Benchmarks call this before their
  // timed loop, so building the records is not measured.
  static Fixture f;
  return f;
}

void BM_LoadState(benchmark::State& s) {
  auto& f = fixture();
  for (auto _ : s) {
    auto app = state::AppState::load(f.dir / "state.json");
    // A load that dropped records would do less work and look faster, so the count is checked on
    // each pass.
    if (app->persisted.get().uploaded.size() != kHistory) s.SkipWithError("load lost records");
    benchmark::DoNotOptimize(app);
  }
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * f.text.size()));
}
BENCHMARK(BM_LoadState)->Unit(benchmark::kMillisecond);

void BM_SaveState(benchmark::State& s) {
  auto& f = fixture();
  // Uses another file name than state.json, which BM_LoadState reads.
  auto app = state::AppState::load(f.dir / "save-target.json");
  app->persisted.set(big_state());
  for (auto _ : s) {
    if (!app->save_persisted()) s.SkipWithError("save failed");
  }
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * f.text.size()));
}
BENCHMARK(BM_SaveState)->Unit(benchmark::kMillisecond);

void BM_ReadRecords(benchmark::State& s) {
  auto& f = fixture();
  for (auto _ : s) {
    // Starts from text already in memory, so unlike BM_LoadState it reads no file.
    auto p = json::from_json<PersistedState>(f.text);
    benchmark::DoNotOptimize(p);
  }
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * f.text.size()));
}
BENCHMARK(BM_ReadRecords)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& s) {
  auto& f = fixture();
  for (auto _ : s) {
    // Builds a generic JSON tree rather than typed records, from the same text as BM_ReadRecords.
    auto j = nlohmann::json::parse(f.text);
    benchmark::DoNotOptimize(j);
  }
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * f.text.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

void BM_WritePretty(benchmark::State& s) {
  const auto p = big_state();
  for (auto _ : s) benchmark::DoNotOptimize(json::to_json_pretty(p));
}
BENCHMARK(BM_WritePretty)->Unit(benchmark::kMillisecond);

void BM_NlohmannDumpPretty(benchmark::State& s) {
  // Parsed once ahead of the loop, so only the dump, indented by 2, is timed.
  const auto j = nlohmann::json::parse(fixture().text);
  for (auto _ : s) benchmark::DoNotOptimize(j.dump(2));
}
BENCHMARK(BM_NlohmannDumpPretty)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
