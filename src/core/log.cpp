#include "core/log.hpp"

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <mutex>
#include <string>

namespace qorv_vantora::log {
namespace {

std::shared_ptr<spdlog::sinks::dist_sink_mt> outputs() {
  static const auto sinks = [] {
    auto dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
    dist->add_sink(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    dist->set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%l] %v");
    return dist;
  }();
  return sinks;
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

void add_file(const std::filesystem::path& file) {
  try {
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(file.string());
    sink->set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%l] %v");
    outputs()->add_sink(std::move(sink));
  } catch (const spdlog::spdlog_ex&) {
  }
}

void flush() { outputs()->flush(); }

void add_sink(spdlog::sink_ptr sink) { outputs()->add_sink(std::move(sink)); }
void remove_sink(const spdlog::sink_ptr& sink) { outputs()->remove_sink(sink); }

}  // namespace qorv_vantora::log
