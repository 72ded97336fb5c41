#pragma once
// What the watcher needs of a file-system notifier: a recursive watch of one folder whose events
// (a kind and one or more full paths, or an error) reach a callback on the notifier's own thread.
// Releasing the notifier stops the reports.

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "core/error.hpp"

namespace qorv_vantora {

struct FsEvent {
  // `watch_lost`: the watched folder itself went away (deleted, moved, unmounted); its one path is the
  // folder as given to watch_recursive, and nothing more is reported after it.
  enum class Kind { create, modify, remove, rename, other, watch_lost };
  Kind kind = Kind::other;
  std::vector<std::filesystem::path> paths;
};

using FsEventCallback = std::function<void(Result<FsEvent>)>;

class FsNotifier {
 public:
  virtual ~FsNotifier() = default;
  // Starts watching `folder` and everything below it. Reported paths start with `folder` as given.
  virtual Status watch_recursive(const std::filesystem::path& folder) = 0;
};

// Creates a notifier that reports to `callback`; the watcher takes one through this so tests can
// hand in their own.
using FsNotifierFactory = std::function<Result<std::unique_ptr<FsNotifier>>(FsEventCallback callback)>;

}  // namespace qorv_vantora
