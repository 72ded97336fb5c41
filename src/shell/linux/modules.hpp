#pragma once
// The shell's built-in modules on Linux, one factory each. The desktop services they reach (file
// chooser, default URL handler, process replacement) stand behind small interfaces, so that tests
// put fakes in their place. Every module is called on the main thread.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/http.hpp"
#include "shell/channel.hpp"
#include "shell/config.hpp"
#include "shell/context.hpp"
#include "shell/manifest.hpp"

typedef struct _GtkWindow GtkWindow;

namespace qorv_vantora::linux_desktop {

// ---------------------------------------------------------------------------------------------
// "dialog": `open` (one folder), `message`; `save` is not supported.

class DialogBackend {
 public:
  // The chosen folder's path, none when the user cancelled, or why no path can be given.
  using FolderChosen = std::function<void(Result<std::optional<std::string>>)>;
  enum class MessageKind { info, warning, error };
  struct Message {
    MessageKind kind = MessageKind::info;
    std::string title;  // empty: none
    std::string text;
  };

  virtual ~DialogBackend() = default;
  // Shows a folder chooser and returns at once; `done` is called once, when it closes.
  virtual void choose_folder(FolderChosen done) = 0;
  // Shows a message with one OK button and returns at once; `done` gets whether OK was pressed.
  virtual void show_message(Message message, std::function<void(bool ok)> done) = 0;
};

// GtkFileChooserNative and GtkMessageDialog, transient for the window `parent` gives (may be null).
std::unique_ptr<DialogBackend> make_gtk_dialogs(std::function<GtkWindow*()> parent);
std::unique_ptr<shell::Module> make_dialog_module(std::unique_ptr<DialogBackend> backend);

// ---------------------------------------------------------------------------------------------
// The core modules, whose commands the manifest's default grant admits. "app" and "window" carry
// out a few; the others (kUnsupportedCoreModules) are registered so that every call gets "not
// supported" rather than "not found".

struct AppFacts {
  std::string name;           // the product name of the configuration
  std::string version;        // the version of the configuration
  std::string identifier;     // the identifier of the configuration
  std::string shell_version;  // the program's own version
};
AppFacts app_facts(const shell::AppContext& context);
// "app": `name`, `version`, `identifier` and `shell_version` answer the facts as JSON strings.
std::unique_ptr<shell::Module> make_app_module(AppFacts facts);

// The title of the window with this label as the user sees it; none when no such window exists.
using WindowTitle = std::function<std::optional<std::string>(std::string_view label)>;
// "window": `title` answers the calling window's title.
std::unique_ptr<shell::Module> make_window_module(WindowTitle title);

inline constexpr std::string_view kUnsupportedCoreModules[] = {"event",     "image", "menu",   "path",
                                                               "resources", "tray",  "webview"};
// A module of this name that answers every command "not supported".
std::unique_ptr<shell::Module> make_unsupported_module(std::string name);

// ---------------------------------------------------------------------------------------------
// "fs" and "store": registered; every call is answered "not supported".

std::unique_ptr<shell::Module> make_fs_module();
std::unique_ptr<shell::Module> make_store_module();

// ---------------------------------------------------------------------------------------------
// "notification": `notify` and `show` post a notification; the other commands are not supported.

using ShowNotification = std::function<void(std::string_view title, std::string_view body)>;
// Without `show`, notifications go through the desktop's notification server (DesktopNotifier).
std::unique_ptr<shell::Module> make_notification_module(ShowNotification show = {});

// ---------------------------------------------------------------------------------------------
// "autostart": start at login as an XDG autostart entry that launches this executable without
// arguments. Enabled means: the entry exists and is not marked Hidden=true.

struct AutostartEntry {
  std::filesystem::path file;     // the .desktop file
  std::filesystem::path program;  // what it launches
};

// $XDG_CONFIG_HOME/autostart/qorv-vantora.desktop launching this executable.
Result<AutostartEntry> user_autostart_entry();
// The entry's text; fails for a program path that a desktop entry cannot carry (not UTF-8, or
// holding a control character other than tab, line feed and carriage return).
Result<std::string> autostart_entry_text(const std::filesystem::path& program);

Status autostart_enable(const AutostartEntry& entry);
Status autostart_disable(const AutostartEntry& entry);
Result<bool> autostart_is_enabled(const AutostartEntry& entry);

// The same for the user's entry: what "set_autostart" and "get_status" call.
Status autostart_enable();
Status autostart_disable();
Result<bool> autostart_is_enabled();

// `enable`, `disable`, `is_enabled` on `entry` (default: the user's).
std::unique_ptr<shell::Module> make_autostart_module(std::optional<AutostartEntry> entry = std::nullopt);

// ---------------------------------------------------------------------------------------------
// "opener": `open_url` within the manifest's global URL scope; `reveal_item_in_dir` is not
// supported.

class UrlLauncher {
 public:
  virtual ~UrlLauncher() = default;
  // Hands the URL to its handler and returns at once; `done` is called once with the outcome.
  virtual void open(std::string url, std::function<void(Status)> done) = 0;
};

// The desktop's default handler for the URL's scheme (g_app_info_launch_default_for_uri_async).
std::unique_ptr<UrlLauncher> make_system_url_launcher();
// `manifest` must outlive the module.
std::unique_ptr<shell::Module> make_opener_module(const shell::acl::Manifest& manifest,
                                                  std::unique_ptr<UrlLauncher> launcher);

// ---------------------------------------------------------------------------------------------
// "process": `exit` with a code, `restart` by running this executable again.

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // Ends the process with `code`; returns only from a fake.
  virtual void exit(int code) = 0;
  // Replaces the process with `program` run with exactly `argv`; returns only on failure (or from
  // a fake), with the reason.
  virtual Error exec(const std::filesystem::path& program, const std::vector<std::string>& argv) = 0;
};

// What the application does around an exit or a restart, on the main thread. The shell calls the
// application only through these.
struct ProcessHooks {
  // Before the background tasks are stopped and awaited, which may take a while (a finish request
  // already sent is waited for): the application lets go of its window and tray icon at once.
  std::function<void()> letting_go;
  // After a restart whose exec failed: the process goes on, its tasks stopped, and the application
  // takes up its work and shows itself again.
  std::function<void()> restart_failed;
};

// exit: `letting_go`, then quit_process. exec: when the program may be run, `letting_go`, stops the
// background tasks, flushes the log, then execv; the descriptors this process opened close-on-exec
// (the single-instance lock among them) are released on the way. An exec that fails calls
// `restart_failed` before it returns.
std::unique_ptr<ProcessLauncher> make_system_process_launcher(ProcessHooks hooks = {});
std::unique_ptr<shell::Module> make_process_module(std::unique_ptr<ProcessLauncher> launcher);

// The running executable's path, read from /proc/self/exe the first time it is asked for and kept:
// an update installed later replaces the file at that path, and a restart must start the new one.
Result<std::filesystem::path> own_executable();

// ---------------------------------------------------------------------------------------------
// "updater": `check` asks the endpoints for a release above the running version and answers null
// or {"id", "version", "body" (the release notes), "date"}. `download_and_install` {"id",
// "on_event"} downloads the update that check offered under that id, sends "Started"
// {"contentLength"}, "Progress" {"chunkLength"} and "Finished" on the channel `on_event`, checks the
// file's signature and installs the executable it holds over this one, once it is seen to be an ELF
// program of the running executable's class, byte order and machine; `download` and `install` do
// the two halves. The work runs on workers of the module's own, which give the answers.

// The largest update file that is downloaded: a longer one is refused by its Content-Length, or
// stopped once more than this arrived, so that no answer fills the cache folder.
inline constexpr uint64_t kMaxUpdateDownload = 512 * 1024 * 1024;

struct UpdaterOptions {
  shell::UpdaterSettings settings;  // the endpoints and the public key
  std::string current_version;      // fills {{current_version}}; an offer must be above it
  std::string target = std::string(shell::kUpdaterTarget);  // fills {{target}}
  // The release's platform key, "linux-x86_64".
  std::string platform;
  // The API's client settings; a check has their whole-exchange limit.
  http::Config http;
  // A download has no whole-exchange limit: it fails once nothing arrived for this long.
  std::chrono::seconds stall_limit{30};
  std::filesystem::path executable;    // what an install replaces
  std::filesystem::path download_dir;  // where downloads are kept, in unnamed files
};

// "linux-" and the architecture this program is built for, as uname(2) names machines: x86_64,
// i686, aarch64, armv7l, riscv64, ppc64le, ppc64, s390x or loongarch64.
std::string updater_platform();
// As the agent runs it: the context's updater settings and version, the API's client settings,
// this executable (fixed at start) and $XDG_CACHE_HOME/<identifier> for the downloads.
Result<UpdaterOptions> system_updater_options(const shell::AppContext& context);
// Without options, every call is answered with the reason.
std::unique_ptr<shell::Module> make_updater_module(Result<UpdaterOptions> options);

// ---------------------------------------------------------------------------------------------
// "log": the logging set-up. Records of level information and above go to standard output and to
// qorv-vantora.log in the per-user logs directory (0600, rotated by size: log::kFileBytes,
// log::kFiles). The page cannot call the module.

// $XDG_STATE_HOME/<identifier>
Result<std::filesystem::path> log_directory();
// Creates the logs directory with mode 0700, or sets an existing one to it, and adds the log file
// to the outputs. Fails when either cannot be done: the logs then go to standard output only.
Status start_log_file();
// Starts the log file and gives the module. A log file that cannot be started is reported once, on
// standard error.
std::unique_ptr<shell::Module> make_log_module();

}  // namespace qorv_vantora::linux_desktop
