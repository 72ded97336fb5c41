// Runs uploader::tus_upload once for scripts/bench-upload.sh: sends FILE to an existing upload at
// ENDPOINT with the product's client settings (and, for HTTPS, the test server's CA).
//   bench_tus_upload ENDPOINT FILE [CA_PEM_FILE]

#include <cstdio>
#include <filesystem>

#include "core/file_io.hpp"
#include "engine/api.hpp"
#include "engine/uploader.hpp"

int main(int argc, char** argv) {
  using namespace qorv_vantora;
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ENDPOINT FILE [CA_PEM_FILE]\n", argv[0]);
    return 2;
  }
  auto config = api::http_config();
  if (argc > 3) {
    auto pem = file_io::read_whole_file(argv[3]);
    if (!pem) {
      std::fprintf(stderr, "%s\n", pem.error().message().c_str());
      return 2;
    }
    config.roots_pem = *pem;
  }
  const http::Client client(config);
  const std::filesystem::path file = argv[2];
  const auto r =
      uploader::tus_upload(client, argv[1], file, std::filesystem::file_size(file), {}, std::stop_token{});
  if (!r) {
    std::fprintf(stderr, "upload failed: %s\n", r.error().message().c_str());
    return 1;
  }
  return 0;
}
