// The pass over existing files on a tree of 100,000 entries, beside `find` walking the same tree.
// Every video in the tree is older than the activation time, so the pass walks, filters and reads
// metadata but sends nothing.

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "core/dir_walk.hpp"
#include "engine/classify.hpp"
#include "engine/watcher.hpp"

namespace {

using namespace qorv_vantora;
namespace fs = std::filesystem;

constexpr int kFolders = 1'000;
constexpr int kPerFolder = 99;  // plus the folder itself: 100,000 entries

struct Tree {
  fs::path root;
  Tree() {
    root = fs::temp_directory_path() / ("qv-scan-bench-" + std::to_string(::getpid()));
    for (int d = 0; d < kFolders; ++d) {
      const fs::path dir = root / ("2024-05-17 14-03-" + std::to_string(d % 60) + " meeting " + std::to_string(d));
      fs::create_directories(dir);
      for (int f = 0; f < kPerFolder; ++f) {
        // A third are videos, the rest other files.
        const char* ext = f % 3 == 0 ? ".mp4" : f % 3 == 1 ? ".txt" : ".json";
        std::ofstream(dir / ("file-" + std::to_string(f) + ext)) << "x";
      }
    }
  }
  ~Tree() { fs::remove_all(root); }
};

Tree& tree() {
  static Tree t;
  return t;
}

class NoDesktop : public AppHandle {
  void notify(std::string_view, std::string_view) override {}
  void emit(std::string_view, std::string_view) override {}
};

void scan(benchmark::State& s, const std::shared_ptr<state::AppState>& state) {
  const watcher::Task task{std::make_shared<NoDesktop>(), state, tree().root, "token", watcher::Settings::product(), {}};
  for (auto _ : s) watcher::scan_existing(task, {});
}

// Every video is older than the activation time.
void BM_ScanExisting(benchmark::State& s) {
  auto state = state::AppState::load(tree().root / "no-state.json");
  state->persisted.write([](PersistedState& p) { p.activated_at_ms = INT64_MAX; });
  scan(s, state);
}
BENCHMARK(BM_ScanExisting)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every video is newer than the activation time and already in the history: what each start of the
// watcher meets once everything was sent.
void BM_ScanExistingAllSent(benchmark::State& s) {
  auto state = state::AppState::load(tree().root / "no-state.json");
  state->persisted.write([](PersistedState& p) {
    p.activated_at_ms = 0;
    walk_tree(tree().root, [&](const WalkEntry& e) {
      struct stat st {};
      if (watcher::is_video(e.path) && ::stat(std::string(e.path).c_str(), &st) == 0) {
        const int64_t ms = watcher::epoch_ms(st.st_mtim);
        p.uploaded[watcher::file_key(std::filesystem::path(e.path), static_cast<uint64_t>(st.st_size), ms)] = {};
      }
      return true;
    });
  });
  scan(s, state);
}
BENCHMARK(BM_ScanExistingAllSent)->Unit(benchmark::kMillisecond)->UseRealTime();

// The walk and the name filters alone, without the metadata reads of the videos.
void BM_WalkOnly(benchmark::State& s) {
  size_t videos = 0;
  for (auto _ : s) {
    walk_tree(tree().root, [&](const WalkEntry& e) {
      videos += watcher::is_video(e.path) && !watcher::is_hidden_or_underscore(e.path);
      return true;
    });
  }
  benchmark::DoNotOptimize(videos);
}
BENCHMARK(BM_WalkOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Find(benchmark::State& s) {
  const std::string cmd = "find '" + tree().root.string() + "' > /dev/null";
  for (auto _ : s) {
    if (std::system(cmd.c_str()) != 0) s.SkipWithError("find failed");
  }
}
BENCHMARK(BM_Find)->Unit(benchmark::kMillisecond)->UseRealTime();

// find's work with the same per-video metadata reads the pass does.
void BM_FindStatVideos(benchmark::State& s) {
  const std::string cmd = "find '" + tree().root.string() + "' -name '*.mp4' -printf '%s %T@\\n' > /dev/null";
  for (auto _ : s) {
    if (std::system(cmd.c_str()) != 0) s.SkipWithError("find failed");
  }
}
BENCHMARK(BM_FindStatVideos)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
