#include "core/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <mutex>
#include <string>

#include "core/text.hpp"

namespace qorv_vantora::log {
namespace {

constexpr const char* kPattern = "[%Y-%m-%d][%H:%M:%S][%n][%l] %v";

// The record's text with its control characters and stray bytes escaped. It takes the place of
// spdlog's own %v, so every pattern that shows the text shows it escaped.
class EscapedText final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    const std::string_view raw(msg.payload.data(), msg.payload.size());
    std::string escaped;
    text::append_log_escaped(escaped, raw);
    dest.append(escaped.data(), escaped.data() + escaped.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<EscapedText>(); }
};

std::unique_ptr<spdlog::formatter> line_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  formatter->add_flag<EscapedText>('v').set_pattern(kPattern);
  return formatter;
}

std::shared_ptr<spdlog::sinks::dist_sink_mt> outputs() {
  static const auto sinks = [] {
    auto dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
    auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    out->set_formatter(line_formatter());
    dist->add_sink(std::move(out));
    return dist;
  }();
  return sinks;
}

// Every file the sink opens, the current one and each one after a rotation, is the user's alone:
// created 0600 before spdlog opens it (which would create it by the umask), and set to 0600 when it
// was there already. spdlog's fopen leaves the descriptor open across exec; a restart's new image
// opens its own, so this one is closed there.
spdlog::file_event_handlers private_files() {
  spdlog::file_event_handlers handlers;
  handlers.before_open = [](const spdlog::filename_t& name) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  };
  handlers.after_open = [](const spdlog::filename_t&, std::FILE* file) {
    const int fd = ::fileno(file);
    ::fchmod(fd, 0600);
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
  };
  return handlers;
}

}  // namespace

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  const std::string name(target);
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = std::make_shared<spdlog::logger>(name, outputs());
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::info);
  spdlog::register_logger(logger);
  return logger;
}

Status add_file(const std::filesystem::path& file) {
  try {
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file.string(), kFileBytes, kFiles - 1,
                                                                       false, private_files());
    sink->set_formatter(line_formatter());
    outputs()->add_sink(std::move(sink));
    return {};
  } catch (const spdlog::spdlog_ex& e) {
    return fail("cannot open the log file " + file.string(), e.what());
  }
}

void flush() { outputs()->flush(); }

void add_sink(spdlog::sink_ptr sink) { outputs()->add_sink(std::move(sink)); }
void remove_sink(const spdlog::sink_ptr& sink) { outputs()->remove_sink(sink); }

}  // namespace qorv_vantora::log
