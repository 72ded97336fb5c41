// "updater": the module's commands and the state between them. Checking, downloading and
// installing are update_check, update_download and update_install: `check` asks the update endpoint
// for a newer release, `download` fetches the update file it offers into an unnamed file in the
// per-user cache folder and checks the file's signature against the configured key, and only then
// `install` unpacks the executable it holds beside this one and renames it into place.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/http.hpp"
#include "core/log.hpp"
#include "core/log_targets.hpp"
#include "core/worker_pool.hpp"
#include "engine/api.hpp"
#include "shell/linux/automation.hpp"
#include "shell/linux/modules.hpp"
#include "shell/linux/modules_common.hpp"
#include "shell/linux/update_check.hpp"
#include "shell/linux/update_download.hpp"
#include "shell/linux/update_install.hpp"
#include "shell/linux/xdg_dirs.hpp"
#include "shell/update_manifest.hpp"
#include "shell/update_signature.hpp"

namespace qorv_vantora::linux_desktop {
namespace {

struct DownloadArgs {
  uint64_t id = 0;
  std::optional<std::string> on_event;  // a channel for the progress events
};

struct InstallArgs {
  uint64_t id = 0;
};

}  // namespace
}  // namespace qorv_vantora::linux_desktop

QV_JSON_RECORD(qorv_vantora::linux_desktop::DownloadArgs, qorv_vantora::json::field("id", &R::id),
               qorv_vantora::json::field("on_event", &R::on_event));
QV_JSON_RECORD(qorv_vantora::linux_desktop::InstallArgs, qorv_vantora::json::field("id", &R::id));

namespace qorv_vantora::linux_desktop {
namespace {

constexpr std::string_view kBusy = "an update is already being downloaded or installed";

const std::shared_ptr<spdlog::logger>& logger() {
  return log::logger<log_target::kUpdater>();
}

struct Shared {
  UpdaterOptions options;
  Result<shell::Version> running;
  Result<shell::MinisignKey> key;

  std::mutex mutex;
  uint64_t last_id = 0;
  std::map<uint64_t, shell::UpdateRelease> offers;  // what check offered, by id
  std::map<uint64_t, UniqueFd> downloads;           // verified downloads waiting for install
  bool busy = false;                                // a download or an install runs

  // One download or install at a time. Under the lock: what `take` makes of the entry `id` of
  // `entries`, with `busy` set for the job that takes it; fails with `missing` when there is no such
  // entry, and with kBusy while another job runs.
  template <class Entries, class Take>
  auto claim(Entries& entries, uint64_t id, std::string missing, Take take)
      -> Result<std::invoke_result_t<Take, typename Entries::iterator>> {
    std::lock_guard lock(mutex);
    const auto found = entries.find(id);
    if (found == entries.end()) return fail(std::move(missing));
    if (busy) return fail(std::string(kBusy));
    busy = true;
    return take(found);
  }
};

// Clears `busy` when released, and however the job that holds it ends, also when it never runs.
class BusyGuard {
 public:
  explicit BusyGuard(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  BusyGuard(BusyGuard&& o) noexcept : shared_(std::move(o.shared_)) {}
  BusyGuard& operator=(BusyGuard&&) = delete;
  ~BusyGuard() { release(); }
  void release() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->busy = false;
    shared_.reset();
  }

 private:
  std::shared_ptr<Shared> shared_;
};

// A running version that does not read fails every check.
Result<std::optional<shell::UpdateRelease>> check_offers(const Shared& shared, std::stop_token stop) {
  if (!shared.running) return std::unexpected(shared.running.error());
  return check_for_update(shared.options, *shared.running, stop);
}

// A configured key that does not read fails every download.
Result<UniqueFd> download_offer(const Shared& shared, const shell::UpdateRelease& release,
                                DownloadEvents& events, std::stop_token stop) {
  if (!shared.key) return std::unexpected(shared.key.error());
  return download_verified(shared.options, *shared.key, release, events, stop);
}

// Answers null or the failure's text; a stopped job's call is left to its dropped responder.
void answer_with(shell::Responder& answer, const Status& outcome) {
  if (outcome) return answer.resolve("null");
  if (!outcome.error().is_stopped()) answer.reject(text_of(outcome.error()));
}

class UpdaterModule : public shell::Module {
 public:
  explicit UpdaterModule(Result<UpdaterOptions> options) {
    if (!options) {
      unusable_ = options.error();
      logger()->warn("updates are off: {}", text_of(*unusable_));
      return;
    }
    shared_ = std::make_shared<Shared>(std::move(*options), shell::Version{}, shell::MinisignKey{});
    shared_->running = shell::parse_version(shared_->options.current_version);
    shared_->key = shell::read_public_key(shared_->options.settings.pubkey);
    const auto& o = shared_->options;
    logger()->info(
        "running version {} on {}; updates from {}", o.current_version, o.platform,
        o.settings.endpoints.empty() ? "nowhere" : http::url_for_log(o.settings.endpoints.front()));
  }

  std::string_view name() const override { return "updater"; }

  void call(std::string_view command, shell::Call call, shell::Responder responder) override {
    const bool known = command == "check" || command == "download" || command == "install" ||
                       command == "download_and_install";
    if (!known) return responder.reject(shell::command_not_found(call.command));
    if (unusable_) return responder.reject(text_of(*unusable_));
    if (command == "check") return check(call, std::move(responder));
    if (command == "install") return install(call, std::move(responder));
    download(call, std::move(responder), command == "download_and_install");
  }

 private:
  void check(const shell::Call& call, shell::Responder responder) {
    // No options are taken; the arguments must still be an object.
    if (auto read = modules::read_args_object(call, {}, nullptr); !read)
      return responder.reject(text_of(read.error()));
    workers_.submit([shared = shared_, answer = std::move(responder)](std::stop_token stop) mutable {
      auto offered = check_offers(*shared, stop);
      if (!offered) {
        if (offered.error().is_stopped()) return;
        logger()->warn("checking for updates: {}", text_of(offered.error()));
        return answer.reject(text_of(offered.error()));
      }
      if (!*offered) {
        logger()->info("no update");
        return answer.resolve("null");
      }
      const shell::UpdateRelease& release = **offered;
      uint64_t id = 0;
      {
        std::lock_guard lock(shared->mutex);
        id = ++shared->last_id;
        shared->offers.insert_or_assign(id, release);
      }
      logger()->info("update {} offered", shell::to_string(release.version));
      json::Writer w;
      w.begin_object();
      w.key("id");
      w.integer(id);
      w.key("version");
      w.string(shell::to_string(release.version));
      w.key("body");
      json::write_value(w, release.notes);
      w.key("date");
      json::write_value(w, release.pub_date);
      w.end_object();
      answer.resolve(w.take());
    });
  }

  void download(const shell::Call& call, shell::Responder responder, bool then_install) {
    auto args = modules::read_args<DownloadArgs>(call);
    if (!args) return responder.reject(args.error().message());
    std::optional<uint64_t> channel;
    if (args->on_event) {
      channel = shell::parse_channel_ref(*args->on_event);
      if (!channel)
        return responder.reject("invalid args for command " + call.command + ": `on_event` is not a channel");
    }
    auto release = shared_->claim(shared_->offers, args->id,
                                  "no update with id " + std::to_string(args->id) + " was offered",
                                  [](auto found) { return found->second; });
    if (!release) return responder.reject(release.error().message());
    BusyGuard busy(shared_);
    if (then_install) {
      if (auto folder = check_install_folder(shared_->options.executable); !folder)
        return responder.reject(text_of(folder.error()));
    }
    workers_.submit([shared = shared_, busy = std::move(busy), release = std::move(*release), id = args->id,
                     events = DownloadEvents(call.page, channel), then_install,
                     answer = std::move(responder)](std::stop_token stop) mutable {
      const std::string version = shell::to_string(release.version);
      auto file = download_offer(*shared, release, events, stop);
      Status outcome;
      if (!file) {
        outcome = std::unexpected(file.error());
        if (!file.error().is_stopped())
          logger()->warn("update {} not installed: {}", version, text_of(file.error()));
      } else if (then_install) {
        outcome = install_logged(*shared, file->get(), version);
      } else {
        std::lock_guard lock(shared->mutex);
        shared->downloads.insert_or_assign(id, std::move(*file));
      }
      // Free before the answer: the page may go on at once.
      busy.release();
      answer_with(answer, outcome);
    });
  }

  void install(const shell::Call& call, shell::Responder responder) {
    auto args = modules::read_args<InstallArgs>(call);
    if (!args) return responder.reject(args.error().message());
    if (auto folder = check_install_folder(shared_->options.executable); !folder)
      return responder.reject(text_of(folder.error()));
    struct Claimed {
      UniqueFd file;
      std::string version;
    };
    auto claimed = shared_->claim(
        shared_->downloads, args->id,
        "the update with id " + std::to_string(args->id) + " has not been downloaded", [&](auto found) {
          Claimed taken{std::move(found->second), shell::to_string(shared_->offers.at(args->id).version)};
          shared_->downloads.erase(found);
          return taken;
        });
    if (!claimed) return responder.reject(claimed.error().message());
    workers_.submit([shared = shared_, busy = BusyGuard(shared_), file = std::move(claimed->file),
                     version = std::move(claimed->version),
                     answer = std::move(responder)](std::stop_token) mutable {
      const Status outcome = install_logged(*shared, file.get(), version);
      busy.release();
      answer_with(answer, outcome);
    });
  }

  static Status install_logged(const Shared& shared, int file, const std::string& version) {
    Status installed = install_executable(shared.options.executable, file);
    if (!installed) {
      logger()->warn("update {} not installed: {}", version, text_of(installed.error()));
    } else {
      logger()->info("update {} installed over {}", version, shared.options.executable.string());
    }
    return installed;
  }

  std::optional<Error> unusable_;
  std::shared_ptr<Shared> shared_;
  WorkerPool workers_{"qv-updater"};
};

// The architecture this program is built for, named as uname(2) names machines. The kernel's own
// machine is not the program's: a 64-bit kernel runs 32-bit programs, and `setarch linux32` changes
// what uname says. An update for another architecture would be refused at every install.
#if defined(__x86_64__) && !defined(__ILP32__)
constexpr std::string_view kBuildMachine = "x86_64";
#elif defined(__i386__)
constexpr std::string_view kBuildMachine = "i686";
#elif defined(__aarch64__) && defined(__AARCH64EL__) && !defined(__ILP32__)
constexpr std::string_view kBuildMachine = "aarch64";
#elif defined(__arm__) && defined(__ARMEL__) && __ARM_ARCH >= 7 && defined(__ARM_PCS_VFP)
// ARMv7 or later, little-endian, hard-float: what the systems whose machine is armv7l run.
constexpr std::string_view kBuildMachine = "armv7l";
#elif defined(__riscv) && __riscv_xlen == 64
constexpr std::string_view kBuildMachine = "riscv64";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr std::string_view kBuildMachine = "ppc64le";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr std::string_view kBuildMachine = "ppc64";
#elif defined(__s390x__)
constexpr std::string_view kBuildMachine = "s390x";
#elif defined(__loongarch__) && __loongarch_grlen == 64
constexpr std::string_view kBuildMachine = "loongarch64";
#else
// A key no release carries would pass for "no update" while updates exist: name the target here.
#error "the updater has no platform key for this target architecture"
#endif

}  // namespace

std::string updater_platform() {
  return "linux-" + std::string(kBuildMachine);
}

Result<UpdaterOptions> system_updater_options(const shell::AppContext& context) {
  const auto entry = context.config.modules.find("updater");
  if (entry == context.config.modules.end()) return fail("the updater has no settings");
  auto settings = json::from_json<shell::UpdaterSettings>(entry->second);
  if (!settings) return fail("invalid updater settings: " + settings.error().message());
  automation::adjust_updater_settings(*settings);
  auto executable = own_executable();
  if (!executable) return std::unexpected(executable.error());
  auto cache = xdg::cache_home();
  if (!cache) return std::unexpected(cache.error());
  return UpdaterOptions{
      .settings = std::move(*settings),
      .current_version = shell::to_string(context.product.version),
      .platform = updater_platform(),
      .http = api::http_config(),
      .executable = std::move(*executable),
      .download_dir = *cache / context.config.identifier,
  };
}

std::unique_ptr<shell::Module> make_updater_module(Result<UpdaterOptions> options) {
  return std::make_unique<UpdaterModule>(std::move(options));
}

}  // namespace qorv_vantora::linux_desktop
