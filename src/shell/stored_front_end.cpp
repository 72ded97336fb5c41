/*
 * Finds a file by binary search in a sorted static table and decompresses its Brotli stream into a
 * new string on each lookup. The hash lists are gathered from the same tables as views, so they
 * stay usable only while the text in those tables does.
 */
#include "shell/stored_front_end.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <memory>
#include <new>

namespace qorv_vantora::shell {
namespace {

constexpr size_t kWorkBuffer = 4096;

struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

// The stream's content, or nothing when it is damaged, truncated or followed by further bytes.
std::optional<std::string> decompress(std::span<const std::uint8_t> stream) {
  const std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) throw std::bad_alloc();

  std::string out;
  out.reserve(stream.size());
  std::array<std::uint8_t, kWorkBuffer> chunk;
  // The stream lies in memory already: the decoder reads it in work-buffer-sized slices in place.
  size_t fed = 0;
  const std::uint8_t* next_in = stream.data();
  size_t avail_in = 0;
  for (;;) {
    // Refilled only once the decoder has used up its slice, since it moves next_in and avail_in
    // itself. A stream of 10000 bytes goes in as 4096, 4096 and 1808.
    if (avail_in == 0) {
      avail_in = std::min(kWorkBuffer, stream.size() - fed);
      next_in = stream.data() + fed;
      fed += avail_in;
    }
    std::uint8_t* next_out = chunk.data();
    size_t avail_out = chunk.size();
    const auto result = BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - avail_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // The decoder stops at the end of its stream, so bytes left in the slice or not yet fed
        // are extra ones.
        if (avail_in != 0 || fed != stream.size()) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // Wanting more when everything was fed means a cut-short stream; an empty one ends here
        // too.
        if (fed == stream.size()) return std::nullopt;
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

}  // namespace

StoredFrontEnd::StoredFrontEnd(StoredTables tables) : tables_(tables) {
  assert(std::ranges::is_sorted(tables_.files, {}, &StoredFile::path));
}

std::optional<std::string> StoredFrontEnd::lookup(std::string_view path) const {
  const auto it = std::ranges::lower_bound(tables_.files, path, {}, &StoredFile::path);
  // The search yields the first path not below the wanted one, which may be a different file.
  if (it == tables_.files.end() || it->path != path) return std::nullopt;
  return decompress(it->brotli);
}

std::vector<std::string_view> StoredFrontEnd::script_hashes(std::string_view page_path) const {
  std::vector<std::string_view> out;
  const auto page = std::ranges::find(tables_.page_hashes, page_path, &PageHashes::page);
  if (page != tables_.page_hashes.end()) out.assign(page->hashes.begin(), page->hashes.end());
  out.insert(out.end(), tables_.script_hashes.begin(), tables_.script_hashes.end());
  return out;
}

}  // namespace qorv_vantora::shell
