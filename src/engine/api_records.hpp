/*
 * Defines plain structs for the API's JSON and, below the namespace, the tables that tie each JSON
 * key to a member. The operations in api.cpp fill the request structs and write them with
 * json::to_json, and read answers with json::from_json. A new field needs both its member and its
 * entry in the table.
 */
#pragma once
// The records exchanged with the backend: eight answers read, four request bodies written, and the
// two lists handed on to the window under the backend's own keys.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace qorv_vantora::api {

struct MeResponse {
  std::string email;
  std::string status;
  std::string vantoraParentId;
  // Optional, so a missing name can be told from an empty one; the id above has no such separate
  // state.
  std::optional<std::string> vantoraParentName;
  std::optional<int64_t> activatedAt;
};

// check() also builds this record itself, with only the status set to "pending", "not_found" or
// "expired", so jwt and email must be tested before use.
struct CheckResponse {
  std::string status;
  std::optional<std::string> jwt;
  std::optional<std::string> email;
};

struct InitResponse {
  std::string endpoint;
  std::string videoId;
};

struct DoneResponse {
  std::string playLink;
};

struct VantoraFolder {
  std::string id;
  std::string name;
  std::string path;
  std::string project_id;
  std::string project_name;
};

// The answer wraps its list in an object; list_folders takes the list out and returns that alone.
struct FoldersResponse {
  std::vector<VantoraFolder> folders;
};

struct UploadHistoryItem {
  // The plain integers start at 0 because they would otherwise be indeterminate in a
  // default-initialized item; the optional ones start empty.
  int64_t id = 0;
  std::optional<std::string> title;
  std::optional<int64_t> sizeBytes;
  std::optional<std::string> vantoraVideoId;
  std::optional<std::string> playLink;
  std::string status;
  int64_t createdAt = 0;
  std::optional<int64_t> completedAt;
};

struct UploadsResponse {
  std::vector<UploadHistoryItem> uploads;
};

struct LinkRequest {
  std::string email;
  std::string nonce;
};

// set_folder fills these from its folder_id and folder_name: the chosen folder is sent as the
// parent.
struct FolderRequest {
  std::string parentId;
  std::string parentName;
};

struct InitRequest {
  std::string filename;
  uint64_t size = 0;
  int64_t mtime = 0;
};

struct DoneRequest {
  std::string videoId;
  std::string title;
};

}  // namespace qorv_vantora::api

// The quoted keys are what the backend sees. A member can be renamed freely if its pointer here
// follows, but changing a key changes the exchanged JSON.
QV_JSON_RECORD(qorv_vantora::api::MeResponse, field("email", &R::email), field("status", &R::status),
               field("vantoraParentId", &R::vantoraParentId), field("vantoraParentName", &R::vantoraParentName),
               field("activatedAt", &R::activatedAt));
QV_JSON_RECORD(qorv_vantora::api::CheckResponse, field("status", &R::status), field("jwt", &R::jwt), field("email", &R::email));
QV_JSON_RECORD(qorv_vantora::api::InitResponse, field("endpoint", &R::endpoint), field("videoId", &R::videoId));
QV_JSON_RECORD(qorv_vantora::api::DoneResponse, field("playLink", &R::playLink));
// These keys mix in snake_case, as in "project_id", and must keep that spelling.
QV_JSON_RECORD(qorv_vantora::api::VantoraFolder, field("id", &R::id), field("name", &R::name), field("path", &R::path),
               field("project_id", &R::project_id), field("project_name", &R::project_name));
QV_JSON_RECORD(qorv_vantora::api::FoldersResponse, field("folders", &R::folders));
QV_JSON_RECORD(qorv_vantora::api::UploadHistoryItem, field("id", &R::id), field("title", &R::title), field("sizeBytes", &R::sizeBytes),
               field("vantoraVideoId", &R::vantoraVideoId), field("playLink", &R::playLink), field("status", &R::status),
               field("createdAt", &R::createdAt), field("completedAt", &R::completedAt));
QV_JSON_RECORD(qorv_vantora::api::UploadsResponse, field("uploads", &R::uploads));
QV_JSON_RECORD(qorv_vantora::api::LinkRequest, field("email", &R::email), field("nonce", &R::nonce));
QV_JSON_RECORD(qorv_vantora::api::FolderRequest, field("parentId", &R::parentId), field("parentName", &R::parentName));
QV_JSON_RECORD(qorv_vantora::api::InitRequest, field("filename", &R::filename), field("size", &R::size), field("mtime", &R::mtime));
QV_JSON_RECORD(qorv_vantora::api::DoneRequest, field("videoId", &R::videoId), field("title", &R::title));

