#pragma once
// The account's knowledge bases (GET /knowledge/v1/bases) and searching them
// (POST /knowledge/v1/search): the records read strictly from the service and
// written anew for the page, and the search's own checks of the page's
// request.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/auth/authorized_call.hpp"
#include "cloud/client/cloud_client.hpp"

namespace vrel::cloud {

inline constexpr const char* kKnowledgeBasesPath = "/knowledge/v1/bases";
inline constexpr const char* kKnowledgeSearchPath = "/knowledge/v1/search";
inline constexpr std::chrono::milliseconds kKnowledgeSearchTimeout{90'000};

struct AiKnowledgeBase {
  std::string id;
  std::string name;
  std::string description;
  std::string status;
  std::string owner_type;
  std::string owner_label;
  std::string permission_role;
  std::uint64_t revision = 0;
  std::uint64_t document_count = 0;
  std::uint64_t chunk_count = 0;
  std::optional<std::string> updated_at;
};

struct AiKnowledgeBaseList {
  std::vector<AiKnowledgeBase> items;
  std::optional<std::string> sync_cursor;
  std::optional<std::string> access_fingerprint;
  std::optional<std::string> message;
};

struct CloudKnowledgeSearchItem {
  std::string knowledge_base_id;
  std::string knowledge_base_name;
  std::optional<std::string> document_id;
  std::string document_name;
  std::optional<std::string> version_id;
  std::optional<std::string> chunk_id;
  std::string text;
  std::optional<double> score;  // finite only; anything else reads as absent
  std::optional<std::string> source_reference;
  std::optional<std::uint64_t> page;
  std::optional<std::uint64_t> slide;
  std::optional<std::string> sheet;
  std::optional<std::string> section;
  std::string citation_id;
};

struct CloudKnowledgeSearchResponse {
  std::string query;
  std::string request_id;
  bool degraded = false;
  std::vector<std::string> warnings;
  std::vector<CloudKnowledgeSearchItem> results;
};

// The page's request.
struct AiKnowledgeSearchRequest {
  std::string query;
  std::vector<std::string> knowledge_base_ids;
  std::uint8_t limit = 6;
};

// The body sent to the service, built only from a request that passed the
// checks.
struct CloudKnowledgeSearchRequest {
  std::string query;  // trimmed
  std::vector<std::string> knowledge_base_ids;
  std::uint32_t limit = 6;  // clamped to 1..12
};

void from_json(const nlohmann::json& value, AiKnowledgeBaseList& list);
void from_json(const nlohmann::json& value, CloudKnowledgeSearchResponse& response);
// apiVersion, query, knowledgeBaseIds, limit, minScore 0.0, searchMode.
void to_json(nlohmann::ordered_json& out, const CloudKnowledgeSearchRequest& request);

nlohmann::ordered_json to_page_json(const AiKnowledgeBaseList& list);
// {query, requestId, degraded, warnings, items}
nlohmann::ordered_json to_page_json(const CloudKnowledgeSearchResponse& response);

// Reads the page's `request`; the error is the reader's message for the
// command layer's argument refusal.
Result<AiKnowledgeSearchRequest, std::string> read_knowledge_search_request(const nlohmann::ordered_json& value);
// The search's checks; the body to send, or the CloudError to answer.
Result<CloudKnowledgeSearchRequest, CloudError> check_knowledge_search(const AiKnowledgeSearchRequest& request);

// Blocking; call them from a task.
Result<AiKnowledgeBaseList, CloudError> fetch_knowledge_bases(const CloudClient& client,
                                                              const AccessTokenSource& tokens);
// Checks first: nothing is asked for or sent for a request that fails them.
Result<CloudKnowledgeSearchResponse, CloudError> search_knowledge(const CloudClient& client,
                                                                  const AccessTokenSource& tokens,
                                                                  const AiKnowledgeSearchRequest& request);

}  // namespace vrel::cloud
