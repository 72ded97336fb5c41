// Feeds arbitrary bytes to every record reader. Whatever parses must survive a write and a re-read
// unchanged, in both the compact and the pretty form.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/api_records.hpp"
#include "engine/state.hpp"

namespace {

using namespace qorv_vantora;

template <class T>
void round_trip(std::string_view text) {
  auto first = json::from_json<T>(text);
  if (!first) return;
  const std::string compact = json::to_json(*first);
  auto again = json::from_json<T>(compact);
  if (!again || json::to_json(*again) != compact) std::abort();
  auto pretty = json::from_json<T>(json::to_json_pretty(*first));
  if (!pretty || json::to_json(*pretty) != compact) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<PersistedState>(text);
  round_trip<api::MeResponse>(text);
  round_trip<api::CheckResponse>(text);
  round_trip<api::InitResponse>(text);
  round_trip<api::DoneResponse>(text);
  round_trip<api::FoldersResponse>(text);
  round_trip<api::UploadsResponse>(text);
  return 0;
}
