// "autostart": start at login through an XDG autostart entry, which the session starts when the
// user logs in.

#include <glib.h>

#include <memory>
#include <string>
#include <system_error>

#include "build_info.hpp"
#include "core/file_io.hpp"
#include "core/text.hpp"
#include "shell/linux/glib_handles.hpp"
#include "shell/linux/modules.hpp"
#include "shell/linux/modules_common.hpp"
#include "shell/linux/xdg_dirs.hpp"

namespace qorv_vantora::linux_desktop {
namespace {

constexpr std::string_view kEntryName = "qorv-vantora.desktop";

struct KeyFileFree {
  void operator()(GKeyFile* k) const { g_key_file_free(k); }
};

// The program as the Exec key's one argument. The desktop-entry format quotes an argument in
// double quotes, with `"`, "`", "$" and "\" escaped by a backslash inside them; the key's value is
// then escaped once more as a string (every backslash doubled, line breaks and tabs as \n, \t, \r),
// and "%" is written "%%" since it starts a field code.
Result<std::string> exec_argument(const std::string& program) {
  if (!text::is_valid_utf8(program)) {
    return fail("the program's path cannot go into a start-at-login entry: it is not valid UTF-8");
  }
  std::string out = "\"";
  for (const char c : program) {
    switch (c) {
      case '"':
      case '`':
      case '$':
        out += "\\\\";
        out += c;
        break;
      case '\\':
        out += "\\\\\\\\";
        break;
      case '%':
        out += "%%";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          return fail(
              "the program's path cannot go into a start-at-login entry: it holds a control character");
        }
        out += c;
    }
  }
  out += '"';
  return out;
}

std::string entry_error(std::string_view what, const std::filesystem::path& file, std::string_view reason) {
  return std::string(what) + " the start-at-login entry " + file.string() + ": " + std::string(reason);
}

class AutostartModule : public shell::Module {
 public:
  explicit AutostartModule(std::optional<AutostartEntry> entry) : entry_(std::move(entry)) {}

  std::string_view name() const override { return "autostart"; }

  void call(std::string_view command, shell::Call call, shell::Responder responder) override {
    if (command != "enable" && command != "disable" && command != "is_enabled") {
      return responder.reject(shell::command_not_found(call.command));
    }
    auto entry = entry_ ? Result<AutostartEntry>(*entry_) : user_autostart_entry();
    if (!entry) return responder.reject(entry.error().message());
    if (command == "is_enabled") {
      auto enabled = autostart_is_enabled(*entry);
      if (!enabled) return responder.reject(enabled.error().message());
      return responder.resolve(*enabled ? "true" : "false");
    }
    auto done = command == "enable" ? autostart_enable(*entry) : autostart_disable(*entry);
    if (!done) return responder.reject(done.error().message());
    responder.resolve("null");
  }

 private:
  std::optional<AutostartEntry> entry_;
};

}  // namespace

Result<AutostartEntry> user_autostart_entry() {
  auto config = xdg::config_home();
  if (!config) return std::unexpected(config.error());
  auto program = own_executable();
  if (!program) return std::unexpected(program.error());
  return AutostartEntry{*config / "autostart" / kEntryName, *program};
}

Result<std::string> autostart_entry_text(const std::filesystem::path& program) {
  auto exec = exec_argument(program.string());
  if (!exec) return std::unexpected(exec.error());
  // As in the installed entry: the window's showing ends the launch's startup notification, and its
  // class is the identifier, the installed entry's name.
  const std::string id(build_info::kIdentifier);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Ostrel × Vantora\n"
         "Exec=" +
         *exec +
         "\n"
         "Icon=" +
         id +
         "\n"
         "Terminal=false\n"
         "StartupNotify=true\n"
         "StartupWMClass=" +
         id +
         "\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Status autostart_enable(const AutostartEntry& entry) {
  auto text = autostart_entry_text(entry.program);
  if (!text) return std::unexpected(text.error());
  std::error_code ec;
  std::filesystem::create_directories(entry.file.parent_path(), ec);
  if (ec) return fail(entry_error("cannot write", entry.file, file_io::os_error_text(ec.value())));
  auto temp = entry.file;
  temp += ".tmp";
  // Written whole or not at all: a session never sees half an entry.
  if (auto written = file_io::replace_file(entry.file, temp, *text); !written) {
    return fail(entry_error("cannot write", entry.file, written.error().message()));
  }
  return {};
}

Status autostart_disable(const AutostartEntry& entry) {
  std::error_code ec;
  std::filesystem::remove(entry.file, ec);
  if (ec) return fail(entry_error("cannot remove", entry.file, file_io::os_error_text(ec.value())));
  return {};
}

Result<bool> autostart_is_enabled(const AutostartEntry& entry) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(entry.file, ec);
  if (status.type() == std::filesystem::file_type::not_found) return false;
  if (ec) return fail(entry_error("cannot read", entry.file, file_io::os_error_text(ec.value())));
  std::unique_ptr<GKeyFile, KeyFileFree> keys(g_key_file_new());
  GErrorOwner error;
  if (!g_key_file_load_from_file(keys.get(), entry.file.c_str(), G_KEY_FILE_NONE, error.out())) {
    return fail(entry_error("cannot read", entry.file, error.get()->message));
  }
  // A missing or unreadable Hidden key leaves the entry in force, as the session reads it.
  const bool hidden =
      g_key_file_get_boolean(keys.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_HIDDEN, nullptr);
  return !hidden;
}

Status autostart_enable() {
  auto entry = user_autostart_entry();
  if (!entry) return std::unexpected(entry.error());
  return autostart_enable(*entry);
}

Status autostart_disable() {
  auto entry = user_autostart_entry();
  if (!entry) return std::unexpected(entry.error());
  return autostart_disable(*entry);
}

Result<bool> autostart_is_enabled() {
  auto entry = user_autostart_entry();
  if (!entry) return std::unexpected(entry.error());
  return autostart_is_enabled(*entry);
}

std::unique_ptr<shell::Module> make_autostart_module(std::optional<AutostartEntry> entry) {
  // Fixes the executable's path now, before an update can replace the file.
  (void)own_executable();
  return std::make_unique<AutostartModule>(std::move(entry));
}

}  // namespace qorv_vantora::linux_desktop
