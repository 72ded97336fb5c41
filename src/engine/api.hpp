#pragma once
// The backend API client: the one road from the agent to the backend. Each operation sends exactly
// one request and waits for its answer; nothing is retried. Operations take the base URL (the
// product passes build_info::kApiBase) and a stop token; a stop ends the wait with Error::stopped().
// An answer's body is read up to http::kMaxBodyInMemory: a longer one counts as a body that cannot
// be read, with its size in the failure's cause.

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/http.hpp"
#include "engine/api_records.hpp"

namespace qorv_vantora::api {

// The client settings: the product's user agent (build_info::kUserAgent), 30 s per whole exchange,
// the carried roots.
http::Config http_config();
// A new client with those settings; one per command call or per file.
http::Client http();

// Escapes every byte of the UTF-8 text except ASCII letters, digits and "-._~" as "%XX".
std::string percent_encode_nonce(std::string_view nonce);

Status request_link(const http::Client& client, std::string_view base, std::string email, std::string nonce,
                    std::stop_token stop);
Result<CheckResponse> check(const http::Client& client, std::string_view base, std::string_view nonce,
                            std::stop_token stop);
Result<MeResponse> me(const http::Client& client, std::string_view base, std::string_view token,
                      std::stop_token stop);
Status set_folder(const http::Client& client, std::string_view base, std::string_view token,
                  std::string folder_id, std::string folder_name, std::stop_token stop);
Result<std::vector<VantoraFolder>> list_folders(const http::Client& client, std::string_view base,
                                                std::string_view token, std::stop_token stop);
Result<std::vector<UploadHistoryItem>> list_uploads(const http::Client& client, std::string_view base,
                                                    std::string_view token, std::stop_token stop);
Result<InitResponse> upload_init(const http::Client& client, std::string_view base, std::string_view token,
                                 std::string filename, uint64_t size, int64_t mtime_ms, std::stop_token stop);
Result<DoneResponse> upload_done(const http::Client& client, std::string_view base, std::string_view token,
                                 std::string video_id, std::string title, std::stop_token stop);

}  // namespace qorv_vantora::api
