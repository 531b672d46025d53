/*
 * Carries knowledge base data between the service's JSON, typed records and the page's JSON.
 * Incoming service JSON is read strictly: a StrictJsonError from one bad element leaves the
 * from_json overloads uncaught, so no list is quietly shortened. A search runs from
 * read_knowledge_search_request through check_knowledge_search to the POST in search_knowledge,
 * and to_page_json then shapes the answer. Nothing here keeps state between calls. Page output
 * uses ordered_json, so keys appear in the order the code assigns them.
 */
#include "cloud/commands/knowledge.hpp"

#include <cmath>

#include "cloud/commands/strict_json.hpp"
#include "common/text.hpp"

namespace vrel::cloud {

using namespace strict;
using Json = nlohmann::json;
using Out = nlohmann::ordered_json;

namespace {

// The character limits count code points, not bytes. The Chinese refusal text in
// check_knowledge_search spells out 2000, so change the two together.
constexpr std::size_t kMaxQueryCharacters = 2'000;
constexpr std::size_t kMaxIds = 32;
constexpr std::size_t kMaxIdCharacters = 200;

// Counts UTF-8 code points by skipping continuation bytes, those of the form 10xxxxxx. "知识" is six
// bytes, two of them lead bytes, so it counts as 2. The encoding is not validated, and a letter
// with a separate combining mark counts as 2.
std::size_t code_points(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xc0u) != 0x80u ? 1 : 0;
  return n;
}

AiKnowledgeBase read_base(const Json& value) {
  object(value, "knowledge base");
  AiKnowledgeBase base;
  base.id = required_text(value, "id");
  base.name = required_text(value, "name");
  base.description = defaulted_text(value, "description");
  base.status = required_text(value, "status");
  base.owner_type = required_text(value, "ownerType");
  base.owner_label = defaulted_text(value, "ownerLabel");
  base.permission_role = required_text(value, "permissionRole");
  base.revision = unsigned_integer(required(value, "revision"));
  base.document_count = unsigned_integer(required(value, "documentCount"));
  base.chunk_count = unsigned_integer(required(value, "chunkCount"));
  base.updated_at = nullable_text(value, "updatedAt");
  return base;
}

// Reads one hit. The ids of the document, version and chunk are optional, while the knowledge base
// id is required.
CloudKnowledgeSearchItem read_item(const Json& value) {
  object(value, "search hit");
  CloudKnowledgeSearchItem item;
  item.knowledge_base_id = required_text(value, "knowledgeBaseId");
  item.knowledge_base_name = defaulted_text(value, "knowledgeBaseName");
  item.document_id = nullable_text(value, "documentId");
  item.document_name = defaulted_text(value, "documentName");
  item.version_id = nullable_text(value, "versionId");
  item.chunk_id = nullable_text(value, "chunkId");
  item.text = defaulted_text(value, "text");
  // A missing or null score leaves the field empty, and so does a number that is not finite. A
  // value of another type, such as the string "0.9", throws and so fails the whole response.
  if (const Json* score = find(value, "score"); score != nullptr && !score->is_null()) {
    if (!score->is_number()) throw StrictJsonError("score is not a number");
    const double number = score->get<double>();
    if (std::isfinite(number)) item.score = number;
  }
  item.source_reference = nullable_text(value, "sourceReference");
  item.page = nullable_unsigned(value, "page");
  item.slide = nullable_unsigned(value, "slide");
  item.sheet = nullable_text(value, "sheet");
  item.section = nullable_text(value, "section");
  item.citation_id = defaulted_text(value, "citationId");
  return item;
}

// Each key is written even when its optional is empty, so the page sees a stable set of keys in
// this order.
Out base_json(const AiKnowledgeBase& base) {
  Out out = Out::object();
  out["id"] = base.id;
  out["name"] = base.name;
  out["description"] = base.description;
  out["status"] = base.status;
  out["ownerType"] = base.owner_type;
  out["ownerLabel"] = base.owner_label;
  out["permissionRole"] = base.permission_role;
  out["revision"] = base.revision;
  out["documentCount"] = base.document_count;
  out["chunkCount"] = base.chunk_count;
  out["updatedAt"] = or_null(base.updated_at);
  return out;
}

// The finite test on score repeats the one in read_item because the field is public and could be
// filled some other way.
Out item_json(const CloudKnowledgeSearchItem& item) {
  Out out = Out::object();
  out["knowledgeBaseId"] = item.knowledge_base_id;
  out["knowledgeBaseName"] = item.knowledge_base_name;
  out["documentId"] = or_null(item.document_id);
  out["documentName"] = item.document_name;
  out["versionId"] = or_null(item.version_id);
  out["chunkId"] = or_null(item.chunk_id);
  out["text"] = item.text;
  // A double: an integer score goes out as 1.0, not 1.
  out["score"] = item.score && std::isfinite(*item.score) ? Out(*item.score) : Out(nullptr);
  out["sourceReference"] = or_null(item.source_reference);
  out["page"] = or_null(item.page);
  out["slide"] = or_null(item.slide);
  out["sheet"] = or_null(item.sheet);
  out["section"] = or_null(item.section);
  out["citationId"] = item.citation_id;
  return out;
}

}  // namespace

// nlohmann::json finds this overload by argument-dependent lookup, so it must stay in the
// namespace of AiKnowledgeBaseList.
void from_json(const Json& value, AiKnowledgeBaseList& list) {
  object(value, "knowledge base list");
  const Json& items = required(value, "items");
  if (!items.is_array()) throw StrictJsonError("items is not a list");
  // Clearing first keeps a reused list from holding old entries. If a later element throws, the
  // list is left partly filled and must not be used.
  list.items.clear();
  for (const auto& item : items) list.items.push_back(read_base(item));
  list.sync_cursor = nullable_text(value, "syncCursor");
  list.access_fingerprint = nullable_text(value, "accessFingerprint");
  list.message = nullable_text(value, "message");
}

void from_json(const Json& value, CloudKnowledgeSearchResponse& response) {
  object(value, "search response");
  response.query = required_text(value, "query");
  response.request_id = required_text(value, "requestId");
  response.degraded = flag(required(value, "degraded"));
  response.warnings = defaulted_texts(value, "warnings");
  response.results.clear();
  // A missing results key means no hits, but a null one is not an array and throws.
  if (const Json* results = find(value, "results")) {
    if (!results->is_array()) throw StrictJsonError("results is not a list");
    for (const auto& item : *results) response.results.push_back(read_item(item));
  }
}

// Only the query, ids and limit come from the request; the version, minimum score and mode are
// fixed here. An empty id list is still sent, as [].
void to_json(Out& out, const CloudKnowledgeSearchRequest& request) {
  out = Out::object();
  out["apiVersion"] = "2026-07-14.v1";
  out["query"] = request.query;
  out["knowledgeBaseIds"] = request.knowledge_base_ids;
  out["limit"] = request.limit;
  out["minScore"] = 0.0;
  out["searchMode"] = "balanced";
}

Out to_page_json(const AiKnowledgeBaseList& list) {
  Out out = Out::object();
  Out items = Out::array();
  for (const auto& base : list.items) items.push_back(base_json(base));
  out["items"] = std::move(items);
  out["syncCursor"] = or_null(list.sync_cursor);
  out["accessFingerprint"] = or_null(list.access_fingerprint);
  out["message"] = or_null(list.message);
  return out;
}

// The service's results go out under items, the same key the knowledge base list uses.
Out to_page_json(const CloudKnowledgeSearchResponse& response) {
  Out out = Out::object();
  out["query"] = response.query;
  out["requestId"] = response.request_id;
  out["degraded"] = response.degraded;
  out["warnings"] = response.warnings;
  Out items = Out::array();
  for (const auto& item : response.results) items.push_back(item_json(item));
  out["items"] = std::move(items);
  return out;
}

// Turns the reader's exception into an error value. Absent keys keep the struct's defaults: no ids
// and a limit of 6. Lengths and counts are left to check_knowledge_search.
Result<AiKnowledgeSearchRequest, std::string> read_knowledge_search_request(const Out& value) {
  try {
    object(value, "request");
    AiKnowledgeSearchRequest request;
    request.query = required_text(value, "query");
    if (const Out* ids = find(value, "knowledgeBaseIds")) request.knowledge_base_ids = texts(*ids);
    if (const Out* limit = find(value, "limit")) {
      // 255 is the largest std::uint8_t. With a higher bound the cast could wrap, turning 256 into
      // 0.
      request.limit = static_cast<std::uint8_t>(unsigned_integer(*limit, 255));
    }
    return request;
  } catch (const StrictJsonError& e) {
    return unexpected(std::string(e.what()));
  }
}

Result<CloudKnowledgeSearchRequest, CloudError> check_knowledge_search(const AiKnowledgeSearchRequest& request) {
  const std::string_view query = text::trim_white_space(request.query);
  const std::size_t characters = code_points(query);
  // Counted after trimming, so a query of blanks gives 0 and is refused; 2000 characters pass and
  // 2001 do not.
  if (characters == 0 || characters > kMaxQueryCharacters) {
    return unexpected(CloudError::protocol("知识库查询必须包含 1 到 2000 个字符。"));
  }
  // An empty selection passes, as do 32 ids; 33 are refused. Duplicates count separately.
  if (request.knowledge_base_ids.size() > kMaxIds) return unexpected(CloudError::protocol("知识库选择无效。"));
  for (const auto& id : request.knowledge_base_ids) {
    // Trimming here only detects blank ids. The id is measured and sent with any surrounding
    // spaces.
    if (text::trim_white_space(id).empty() || code_points(id) > kMaxIdCharacters) {
      return unexpected(CloudError::protocol("知识库选择无效。"));
    }
  }
  CloudKnowledgeSearchRequest body;
  body.query = std::string(query);
  body.knowledge_base_ids = request.knowledge_base_ids;
  // An out-of-range limit is adjusted, not refused: 0 becomes 1, 7 stays 7 and 200 becomes 12.
  body.limit = request.limit == 0 ? 1 : request.limit > 12 ? 12 : request.limit;
  return body;
}

Result<AiKnowledgeBaseList, CloudError> fetch_knowledge_bases(const CloudClient& client,
                                                              const AccessTokenSource& tokens) {
  // The token arrives as an argument, so obtaining it stays with authorized_call.
  return authorized_call<AiKnowledgeBaseList>(tokens, [&](const std::string& token) {
    return client.get_json<AiKnowledgeBaseList>(kKnowledgeBasesPath, token);
  });
}

Result<CloudKnowledgeSearchResponse, CloudError> search_knowledge(const CloudClient& client,
                                                                  const AccessTokenSource& tokens,
                                                                  const AiKnowledgeSearchRequest& request) {
  auto body = check_knowledge_search(request);
  if (!body) return unexpected(std::move(body.error()));
  // The lambda captures body by reference and only reads it, so it must run before this function
  // returns.
  return authorized_call<CloudKnowledgeSearchResponse>(tokens, [&](const std::string& token) {
    return client.post_json_with_timeout<CloudKnowledgeSearchResponse>(kKnowledgeSearchPath, token, *body,
                                                                       kKnowledgeSearchTimeout);
  });
}

}  // namespace vrel::cloud
