#pragma once
// The web front end inside the executable: the front end's build output, each file a complete Brotli
// stream looked up by its URL path, and the content-security hashes of its scripts. The tables are
// static data generated at build time (tools/store_front_end); nothing is copied at start, and every
// lookup decompresses its file again.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qorv_vantora::shell {

// One stored file: its URL path ("/index.html", "/assets/...") and its Brotli stream.
struct StoredFile {
  std::string_view path;
  std::span<const std::uint8_t> brotli;
};

// The hashes of one page's inline scripts.
struct PageHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;
};

// The static tables a StoredFrontEnd reads.
struct StoredTables {
  std::span<const StoredFile> files;  // sorted by path, byte by byte
  // Each "'sha256-<Base64>'". The built front end lists them in this fixed order: the opener's piece,
  // the restart's piece, the main script, the file dialog's piece, the updater's piece.
  std::span<const std::string_view> script_hashes;
  std::span<const PageHashes> page_hashes;  // empty in the built front end: its page has no inline script
};

// The tables generated from the front end's build.
extern const StoredTables kBuiltFrontEnd;

// Immutable after construction; lookups may run on any thread without a lock.
class StoredFrontEnd {
 public:
  // The front end built into this executable.
  StoredFrontEnd() : StoredFrontEnd(kBuiltFrontEnd) {}
  // A set over other static tables (tests); `tables.files` must be sorted by path.
  explicit StoredFrontEnd(StoredTables tables);

  // The decompressed bytes of the file whose path matches exactly (leading "/" and case included);
  // nothing for an unknown path or a stream that does not decompress completely.
  std::optional<std::string> lookup(std::string_view path) const;

  // Every (path, Brotli stream) pair, sorted by path.
  std::span<const StoredFile> list() const { return tables_.files; }

  // The page's own inline-script hashes followed by the script hashes in their fixed order.
  std::vector<std::string_view> script_hashes(std::string_view page_path) const;

  // Called once by the shell at start; nothing needs preparing.
  void prepare() const {}

 private:
  StoredTables tables_;
};

}  // namespace qorv_vantora::shell
