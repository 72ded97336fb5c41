// Saves the state of the given file in a loop, each round with one more history record, until it is
// killed. Used to show that "state.json" always holds a complete snapshot.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/state.hpp"

int main(int argc, char** argv) {
  using namespace qorv_vantora;
  if (argc != 2) return 2;
  auto app = state::AppState::load(argv[1]);
  // Tells the test that saving starts now: start-up time (large under sanitizers) is not counted.
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  for (int64_t round = 0;; ++round) {
    app->persisted.write([&](PersistedState& p) {
      const auto n = static_cast<int64_t>(p.uploaded.size());
      // Records are numbered 0..n-1 and each names the count it was added at, so a loaded file can be
      // checked for being one whole snapshot.
      p.uploaded["key-" + std::to_string(n)] = UploadedRecord{
          "/videos/clip-" + std::to_string(n) + ".mp4", static_cast<uint64_t>(n) * 1000, n, "vid-" + std::to_string(n),
          "https://play.example/" + std::to_string(n), std::string(200, 'x'), n};
      p.activated_at_ms = n + 1;
    });
    if (!app->save_persisted()) return 1;
  }
}
