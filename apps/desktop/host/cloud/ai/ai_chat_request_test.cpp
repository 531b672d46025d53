/*
 * Exercises the chat request both as a command sent through the dispatcher and by direct calls to
 * the reader, the check and the body builder. The JSON helpers build single messages, parts and
 * tools; a test puts them into a valid request, sends it, and compares the outcome with an exact
 * message or value. App holds a signed-out application, so an accepted run gets a reply first and
 * then ends by itself with a login error event. Its run registry is shared between calls on one
 * App, so tests wait for it to empty.
 */
#include "cloud/ai/ai_chat_request.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "cloud/ai/ai_run_registry.hpp"
#include "cloud/auth/auth_manager.hpp"
#include "common/command/task_runtime.hpp"
#include "testing/ai_support.hpp"
#include "testing/auth_support.hpp"
#include "testing/command_table.hpp"
#include "testing/fake_cloud/fake_cloud.hpp"
#include "testing/fake_page.hpp"

namespace {


using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using Kind = vrel::CommandReply::Kind;

// The application as the command layer sees it, signed out.
class App {
 public:
  // The member initialisers have already run, so registry is non-null when it is handed over.
  // EXPECT stands here because gtest's ASSERT macros return from the function in a way a
  // constructor does not allow.
  App() {
    app.tasks = vrel::TaskRuntime::create();
    app.states.manage(registry);
    auto manager = vrel::cloud::testing::signed_out_manager();
    EXPECT_TRUE(manager);
    if (manager) app.states.manage(manager);
  }
  // The destructor body runs before the members are destroyed, so shutdown is called while the
  // registry, page and sink still exist.
  ~App() { app.tasks->shutdown(); }

  // Sends one call the way the page would, as a name and the bytes of a JSON body, and blocks
  // until the reply arrives. The reply is found by position in the sink, so calls on one App must
  // not overlap.
  vrel::CommandReply answer(std::string name, const Json& body) {
    vrel::CommandCall call;
    call.name = std::move(name);
    const std::string text = body.dump();
    call.body.assign(text.begin(), text.end());
    call.page = page;
    vrel::ReplyFn reply = sink.reply_fn("");
    // Taken before the dispatch because the reply may arrive before command_dispatch returns; a
    // count read afterwards could already include it, and the wait would then be for a second
    // reply.
    const std::size_t before = sink.size();
    EXPECT_TRUE(vrel::command_dispatch(vrel::testing::application_commands(), app, call, reply));
    EXPECT_TRUE(sink.wait_for(before + 1));
    return sink.at(before).reply;
  }

  // Polls for up to 10 seconds, since an accepted run can still be registered when its reply
  // arrives.
  bool registry_empties() {
    return vrel::fake_cloud::FakeCloud::wait_until([&] { return !registry->contains_any(); }, 10s);
  }

  vrel::AppHandle app;
  std::shared_ptr<vrel::ai::AiRunRegistry> registry = std::make_shared<vrel::ai::AiRunRegistry>();
  std::shared_ptr<vrel::testing::FakePage> page = std::make_shared<vrel::testing::FakePage>();
  vrel::testing::ReplySink sink;
};

Json user(Json content) { return {{"role", "user"}, {"content", std::move(content)}}; }
Json text_part(std::string text) { return {{"type", "text"}, {"text", std::move(text)}}; }
Json image_part(std::string url) { return {{"type", "image_url"}, {"image_url", {{"url", std::move(url)}}}}; }
// The defaults make a call that passes the check, so a row spells out just the argument it means
// to break.
Json tool_call(std::string id, std::string name = "read_document", std::string arguments = "{}") {
  return {{"id", std::move(id)}, {"type", "function"}, {"function", {{"name", std::move(name)}, {"arguments", std::move(arguments)}}}};
}
// Uses the camel spelling toolCalls; content defaults to null, which is accepted as long as there
// is at least one call.
Json assistant_calls(Json calls, Json content = nullptr) {
  return {{"role", "assistant"}, {"content", std::move(content)}, {"toolCalls", std::move(calls)}};
}
// The id has to equal the call's id character for character. The default content is JSON written
// as a string, because a result made of parts is refused.
Json tool_result(std::string id, Json content = "{\"ok\":true}") {
  return {{"role", "tool"}, {"content", std::move(content)}, {"toolCallId", std::move(id)}};
}
Json tool_def(std::string name, Json parameters = Json::object(), std::string description = "读取文档。") {
  return {{"type", "function"},
          {"function", {{"name", std::move(name)}, {"description", std::move(description)}, {"parameters", std::move(parameters)}}}};
}
// Repeats whole units, not bytes: repeat("运", 200) is 200 characters but 600 bytes, which shows
// that a limit counts characters.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}
// The check looks at the prefix, the base64 form and the decoded size, not at the picture, so a
// short payload is enough.
const std::string kPng = "data:image/png;base64,iVBORw0KGgo=";

struct Row {
  const char* name;
  // Edits a fresh valid request in place; an empty function leaves it as it is.
  std::function<void(Json&)> change;
  // "ok", a check's message, or "read" for the command layer's refusal.
  std::string outcome;
};

// Each row names the one outcome expected after its edit to a valid request. Because the check
// stops at its first failure, the exact message shows which rule fired.
TEST(ChatRequestThroughTheCommandLayer, EveryCheckInItsOrder) {
  // Both makers capture by value, so a row's function owns its JSON and stays valid after the
  // argument is gone. messages replaces the whole list and does not append to it.
  auto messages = [](Json list) { return [list](Json& r) { r["messages"] = list; }; };
  auto set = [](const char* key, Json value) { return [key, value](Json& r) { r[key] = value; }; };
  Json sixty_four = Json::array();
  for (int i = 0; i < 64; ++i) sixty_four.push_back(user("q"));
  Json sixty_five = sixty_four;
  sixty_five.push_back(user("q"));
  // One image in each of five messages keeps every message within its limit of eight parts, so the
  // refusal can come only from the total of four images.
  Json five_images = Json::array();
  for (int i = 0; i < 5; ++i) five_images.push_back(user(Json::array({text_part("看图"), image_part(kPng)})));
  Json four_images = five_images;
  four_images.erase(4);
  // Each message sits exactly at its own limit of 80,000; seven make 560,000, over the total of
  // 500,000, so the total is what fails.
  Json too_much_text = Json::array();
  for (int i = 0; i < 7; ++i) too_much_text.push_back(user(std::string(80'000, 'a')));
  // One above the limit of 16. The count is tested before the call ids and before unanswered
  // calls, so the row needs no tool results.
  Json seventeen_calls = Json::array();
  for (int i = 0; i < 17; ++i) seventeen_calls.push_back(tool_call("c" + std::to_string(i)));
  Json seventeen_tools = Json::array();
  for (int i = 0; i < 17; ++i) seventeen_tools.push_back(tool_def("t" + std::to_string(i)));
  // {"type":"object","description":""} is 34 bytes.
  Json limit_parameters = {{"type", "object"}, {"description", std::string(131'072 - 34, 'x')}};
  // 131,039 x characters plus the 34 bytes around them make 131,073, one byte over the limit,
  // while limit_parameters makes exactly 131,072.
  Json big_parameters = {{"type", "object"}, {"description", std::string(131'072 - 33, 'x')}};
  // {"d":""} takes 8 bytes, so each parameters object is 120,008 bytes and within its own limit;
  // five make 600,040, over the total of 524,288.
  Json heavy_tools = Json::array();
  for (int i = 0; i < 5; ++i) heavy_tools.push_back(tool_def("t" + std::to_string(i), {{"d", std::string(120'000, 'x')}}));

  // Many rows come in pairs around a limit, such as 200 and 201 characters for an id or 1 and 0
  // for maxTokens. A row meant to be accepted has to answer its tool calls; a refused one may
  // leave them open when an earlier rule fires first, as in the row with 17 calls. The rows with
  // spaces show what is trimmed for the check: run ids, tool names and image URLs pass with spaces
  // around them, while a tool result id must match its call exactly.
  const Row rows[] = {
      {"valid", nullptr, "ok"},
      {"run id with spaces around", set("runId", " run_1 "), "ok"},
      {"run id with an inner space", set("runId", "run 1"), "runId 无效。"},
      {"run id with an inner no-break space", set("runId", "run\u00a0x"), "runId 无效。"},
      {"run id with a C1 control", set("runId", "run\u0080x"), "runId 无效。"},
      {"run id of 200", set("runId", std::string(200, 'r')), "ok"},
      {"run id of 201", set("runId", std::string(201, 'r')), "runId 无效。"},
      {"run id of 200 CJK", set("runId", repeat("运", 200)), "ok"},
      {"empty conversation id", set("conversationId", ""), "conversationId 无效。"},
      {"blank message id", set("messageId", "\t\u3000"), "messageId 无效。"},
      {"model of spaces", set("model", "   "), "请选择有效的 AI 模型。"},
      {"model of 200 with a space each side", set("model", " " + std::string(200, 'm') + " "), "请选择有效的 AI 模型。"},
      {"model of 200", set("model", std::string(200, 'm')), "ok"},
      {"no messages", messages(Json::array()), "AI 对话消息数量无效。"},
      {"65 messages", messages(sixty_five), "AI 对话消息数量无效。"},
      {"64 messages", messages(sixty_four), "ok"},
      {"role User", messages({{{"role", "User"}, {"content", "q"}}}), "AI 对话消息结构无效。"},
      {"role other", messages({{{"role", "developer"}, {"content", "q"}}}), "AI 对话消息结构无效。"},
      {"user without content", messages({{{"role", "user"}}}), "AI 对话消息缺少内容。"},
      {"user with content null", messages({{{"role", "user"}, {"content", nullptr}}}), "AI 对话消息缺少内容。"},
      {"empty text", messages({user("")}), "AI 对话消息结构无效。"},
      {"spaces only", messages({user("   ")}), "ok"},
      {"80,000 CJK characters", messages({user(repeat("字", 80'000))}), "ok"},
      {"80,001 characters", messages({user(std::string(80'001, 'a'))}), "AI 对话消息结构无效。"},
      {"system with a tool call id", messages({{{"role", "system"}, {"content", "s"}, {"toolCallId", "c"}}}),
       "AI 对话消息结构无效。"},
      {"user with tool calls", messages({{{"role", "user"}, {"content", "s"}, {"toolCalls", {tool_call("c")}}}}),
       "AI 对话消息结构无效。"},
      {"one of two results, last", messages({user("q"), assistant_calls({tool_call("a"), tool_call("b")}), tool_result("a")}),
       "AI 工具调用历史缺少对应的工具结果。"},
      {"one of two results, then user",
       messages({user("q"), assistant_calls({tool_call("a"), tool_call("b")}), tool_result("a"), user("again")}),
       "AI 对话消息结构无效。"},
      {"duplicate call ids", messages({user("q"), assistant_calls({tool_call("a"), tool_call("a")})}), "AI 工具调用 ID 重复。"},
      {"id reused in a later round",
       messages({user("q"), assistant_calls({tool_call("a")}), tool_result("a"), assistant_calls({tool_call("a")}),
                 tool_result("a"), {{"role", "assistant"}, {"content", "完成"}}}),
       "ok"},
      {"result id with spaces", messages({user("q"), assistant_calls({tool_call("a")}), tool_result(" a ")}),
       "工具结果没有对应的工具调用。"},
      {"result without a call", messages({user("q"), tool_result("a")}), "工具结果没有对应的工具调用。"},
      {"tool with calls", messages({user("q"), {{"role", "tool"}, {"content", "x"}, {"toolCalls", {tool_call("a")}}}}),
       "工具结果消息结构无效。"},
      {"tool without id", messages({user("q"), {{"role", "tool"}, {"content", "x"}}}), "工具结果缺少 tool_call_id。"},
      {"tool without content", messages({user("q"), assistant_calls({tool_call("a")}), {{"role", "tool"}, {"tool_call_id", "a"}}}),
       "工具结果缺少内容。"},
      {"tool with parts", messages({user("q"), assistant_calls({tool_call("a")}), tool_result("a", Json::array({text_part("x")}))}),
       "工具结果必须是纯文本 JSON。"},
      {"tool with empty text", messages({user("q"), assistant_calls({tool_call("a")}), tool_result("a", "")}),
       "AI 对话消息结构无效。"},
      {"assistant null content with a call", messages({user("q"), assistant_calls({tool_call("a")}), tool_result("a")}), "ok"},
      {"assistant null content without calls", messages({user("q"), {{"role", "assistant"}, {"content", nullptr}}}),
       "AI 助手消息缺少内容。"},
      {"assistant with a tool call id", messages({user("q"), {{"role", "assistant"}, {"content", "x"}, {"toolCallId", "a"}}}),
       "AI 助手工具调用顺序无效。"},
      {"assistant while results pending",
       messages({user("q"), assistant_calls({tool_call("a")}), {{"role", "assistant"}, {"content", "x"}}}),
       "AI 助手工具调用顺序无效。"},
      {"17 calls", messages({user("q"), assistant_calls(seventeen_calls)}), "AI 助手工具调用过多。"},
      {"bad call id", messages({user("q"), assistant_calls({tool_call("a b")})}), "toolCallId 无效。"},
      {"call type", messages({user("q"), assistant_calls({{{"id", "a"}, {"type", "fn"}, {"function", {{"name", "f"}, {"arguments", "{}"}}}}})}),
       "AI 助手仅支持函数工具调用。"},
      {"call name with a space", messages({user("q"), assistant_calls({tool_call("a", "read doc")})}), "AI 助手工具调用名称无效。"},
      {"call name of 65", messages({user("q"), assistant_calls({tool_call("a", std::string(65, 'n'))})}), "AI 助手工具调用名称无效。"},
      {"call name trimmed of 64", messages({user("q"), assistant_calls({tool_call("a", " " + std::string(64, 'n') + " ")}), tool_result("a")}),
       "ok"},
      {"empty arguments", messages({user("q"), assistant_calls({tool_call("a", "f", "")})}), "AI 助手工具参数文本无效。"},
      {"arguments over 1 MiB", messages({user("q"), assistant_calls({tool_call("a", "f", std::string(1'048'577, 'x'))})}),
       "AI 助手工具参数文本无效。"},
      {"parts empty", messages({user(Json::array())}), "AI 多模态消息结构无效。"},
      {"nine parts", messages({user(Json::array({text_part("1"), text_part("2"), text_part("3"), text_part("4"), text_part("5"),
                                                 text_part("6"), text_part("7"), text_part("8"), text_part("9")}))}),
       "AI 多模态消息结构无效。"},
      {"empty text part", messages({user(Json::array({text_part("")}))}), "AI 多模态文本不能为空。"},
      {"image only", messages({user(Json::array({image_part(kPng)}))}), "AI 多模态消息缺少有效文本。"},
      {"image and text", messages({user(Json::array({text_part("看"), image_part(kPng)}))}), "ok"},
      {"image url with spaces around", messages({user(Json::array({text_part("看"), image_part(" " + kPng + "\n")}))}), "ok"},
      {"jpeg and webp", messages({user(Json::array({text_part("看"), image_part("data:image/jpeg;base64,QUJD"),
                                                    image_part("data:image/webp;base64,QUI=")}))}),
       "ok"},
      {"image in system", messages({{{"role", "system"}, {"content", Json::array({text_part("x"), image_part(kPng)})}}, user("q")}),
       "图片只能放在用户消息中。"},
      {"image in assistant", messages({user("q"), {{"role", "assistant"}, {"content", Json::array({text_part("x"), image_part(kPng)})}}}),
       "图片只能放在用户消息中。"},
      {"MIME type in capitals", messages({user(Json::array({text_part("x"), image_part("data:image/PNG;base64,QUJD")}))}),
       "AI 图片必须是受支持的内嵌数据。"},
      {"gif", messages({user(Json::array({text_part("x"), image_part("data:image/gif;base64,QUJD")}))}),
       "AI 图片必须是受支持的内嵌数据。"},
      {"nothing after the comma", messages({user(Json::array({text_part("x"), image_part("data:image/png;base64,")}))}),
       "AI 图片超过安全大小限制。"},
      {"no padding", messages({user(Json::array({text_part("x"), image_part("data:image/png;base64,QQ")}))}),
       "AI 图片数据无效。"},
      {"leftover bits set", messages({user(Json::array({text_part("x"), image_part("data:image/png;base64,QR==")}))}),
       "AI 图片数据无效。"},
      {"padding inside", messages({user(Json::array({text_part("x"), image_part("data:image/png;base64,QQ==QQ==")}))}),
       "AI 图片数据无效。"},
      {"inner space", messages({user(Json::array({text_part("x"), image_part("data:image/png;base64,QU JD")}))}),
       "AI 图片数据无效。"},
      {"url-safe alphabet", messages({user(Json::array({text_part("x"), image_part("data:image/png;base64,-_-_")}))}),
       "AI 图片数据无效。"},
      {"four images", messages(four_images), "ok"},
      {"five small images", messages(five_images), "AI 图片上下文超过安全大小限制。"},
      {"560,000 characters in all", messages(too_much_text), "AI 对话上下文超过安全大小限制。"},
      {"temperature 2", set("temperature", 2), "ok"},
      {"temperature 0 as an integer", set("temperature", 0), "ok"},
      {"temperature null", set("temperature", nullptr), "ok"},
      {"temperature 2.0000001", set("temperature", 2.0000001), "AI 温度参数无效。"},
      {"temperature -0.1", set("temperature", -0.1), "AI 温度参数无效。"},
      {"temperature as text", set("temperature", "1"), "read"},
      {"maxTokens 1", set("maxTokens", 1), "ok"},
      {"maxTokens 100,000", set("maxTokens", 100'000), "ok"},
      {"maxTokens 0", set("maxTokens", 0), "AI 输出长度参数无效。"},
      {"maxTokens 100,001", set("maxTokens", 100'001), "AI 输出长度参数无效。"},
      {"maxTokens 4294967295", set("maxTokens", 4294967295u), "AI 输出长度参数无效。"},
      {"maxTokens null", set("maxTokens", nullptr), "ok"},
      {"max_tokens is ignored", set("max_tokens", 0), "ok"},
      {"toolChoice auto without tools", set("toolChoice", "auto"), "AI 工具自动选择缺少工具定义。"},
      {"toolChoice AUTO", set("toolChoice", "AUTO"), "AI 工具选择模式无效。"},
      {"toolChoice none", set("toolChoice", "none"), "ok"},
      {"toolChoice null", set("toolChoice", nullptr), "ok"},
      {"none with tools", [&](Json& r) { r["tools"] = {tool_def("a")}; r["toolChoice"] = "none"; }, "ok"},
      {"tools without a choice", set("tools", {tool_def("a")}), "ok"},
      {"17 tools", set("tools", seventeen_tools), "AI 工具数量超过安全限制。"},
      {"tool type", set("tools", {{{"type", "retrieval"}, {"function", {{"name", "a"}, {"description", "d"}, {"parameters", Json::object()}}}}}),
       "AI 仅支持函数工具。"},
      {"names differing by spaces", set("tools", {tool_def("a"), tool_def(" a ")}), "AI 工具名称无效或重复。"},
      {"tool name with a dot", set("tools", {tool_def("a.b")}), "AI 工具名称无效或重复。"},
      {"empty description", set("tools", {tool_def("a", Json::object(), "")}), "AI 工具说明无效。"},
      {"description of 2,001", set("tools", {tool_def("a", Json::object(), repeat("述", 2001))}), "AI 工具说明无效。"},
      {"parameters []", set("tools", {tool_def("a", Json::array())}), "AI 工具参数必须是 JSON Schema 对象。"},
      {"parameters null", set("tools", {tool_def("a", nullptr)}), "AI 工具参数必须是 JSON Schema 对象。"},
      {"parameters of 128 KiB", set("tools", {tool_def("a", limit_parameters)}), "ok"},
      {"parameters over 128 KiB", set("tools", {tool_def("a", big_parameters)}), "AI 工具参数结构超过安全限制。"},
      {"parameters 600,000 bytes in all", set("tools", heavy_tools), "AI 工具参数总量超过安全限制。"},
      // Read errors: the command layer answers, no check runs.
      {"tools null", set("tools", nullptr), "read"},
      {"no runId", [](Json& r) { r.erase("runId"); }, "read"},
      {"runId a number", set("runId", 1), "read"},
      {"both spellings of tool calls",
       messages({user("q"), {{"role", "assistant"}, {"content", "x"}, {"toolCalls", Json::array()}, {"tool_calls", Json::array()}}}),
       "read"},
      {"both spellings of the id", messages({{{"role", "tool"}, {"content", "x"}, {"toolCallId", "a"}, {"tool_call_id", "a"}}}), "read"},
      {"tool calls null", messages({{{"role", "user"}, {"content", "x"}, {"toolCalls", nullptr}}}), "read"},
      {"content a number", messages({user(3)}), "read"},
      {"unknown part type", messages({user(Json::array({{{"type", "audio"}, {"text", "x"}}}))}), "read"},
      {"arguments not a string", messages({user("q"), assistant_calls({{{"id", "a"}, {"type", "function"}, {"function", {{"name", "f"}, {"arguments", Json::object()}}}}})}),
       "read"},
      {"definition without parameters", set("tools", {{{"type", "function"}, {"function", {{"name", "a"}, {"description", "d"}}}}}), "read"},
      {"maxTokens -1", set("maxTokens", -1), "read"},
      {"maxTokens 1.5", set("maxTokens", 1.5), "read"},
      {"maxTokens 1.0", set("maxTokens", 1.0), "read"},
      {"maxTokens 4294967296", set("maxTokens", 4294967296ull), "read"},
  };
  // One App serves the whole table, so its registry and sink carry over from row to row.
  App app;
  for (const auto& row : rows) {
    Json request = vrel::ai::testing::valid_request();
    if (row.change) row.change(request);
    auto reply = app.answer("ai_stream_chat", Json{{"request", request}, {"onEvent", "__CHANNEL__:7"}});
    // Parsed for errors as well as successes, since both carry JSON. The plain json type sorts its
    // keys, so the comparisons below do not depend on key order.
    auto value = nlohmann::json::parse(reply.json);
    if (row.outcome == "ok") {
      EXPECT_EQ(reply.kind, Kind::json) << row.name << ": " << reply.json;
      EXPECT_EQ(value, (nlohmann::json{{"runId", request["runId"]}})) << row.name;
      EXPECT_TRUE(app.registry_empties()) << row.name;
    } else if (row.outcome == "read") {
      EXPECT_EQ(reply.kind, Kind::error) << row.name;
      // A read error is a bare string, not an error object. ASSERT is used because
      // get<std::string>() would throw on another type; a failure here ends the whole table.
      ASSERT_TRUE(value.is_string()) << row.name << ": " << reply.json;
      EXPECT_TRUE(value.get<std::string>().starts_with("invalid args `request` for command `ai_stream_chat`: "))
          << row.name << ": " << value;
    } else {
      EXPECT_EQ(reply.kind, Kind::error) << row.name;
      // Compares the whole object, so a check's refusal must also have no status, kind or request
      // id and be marked as not retryable.
      EXPECT_EQ(value, (nlohmann::json{{"code", "cloud_protocol_error"}, {"message", row.outcome}, {"status", nullptr},
                                       {"kind", nullptr}, {"retryable", false}, {"requestId", nullptr}}))
          << row.name;
    }
  }
}

// The page keeps a model's tool-call id only when the host will take it back
// in the echo; both hold to one table of ids (tests/tool-call-ids.json).
TEST(ChatRequest, ToolCallIdsAreCheckedByTheSharedTable) {
  std::ifstream file(std::filesystem::path(VREL_SOURCE_DIR) / "tests" / "tool-call-ids.json");
  ASSERT_TRUE(file) << "tests/tool-call-ids.json";
  const auto table = nlohmann::ordered_json::parse(file);
  // Guards against a table that parses but holds few or no cases, which the loop would pass
  // without testing anything.
  ASSERT_GT(table.at("cases").size(), 10u);
  for (const auto& row : table.at("cases")) {
    // An id is before, then unit repeated count times, then after. Missing keys default to empty
    // text and 0, so a row with unit "x" and count 201 stands for an id of 201 characters.
    std::string id = row.value("before", std::string());
    id += repeat(row.value("unit", std::string()), row.value("count", std::size_t{0}));
    id += row.value("after", std::string());
    Json request = vrel::ai::testing::valid_request();
    // The same id is in the call and in its result, so an accepted id leaves nothing pending and
    // the check can succeed.
    request["messages"] = {user("q"), assistant_calls({tool_call(id)}), tool_result(id)};
    auto read = vrel::ai::read_ai_stream_chat_request(request);
    ASSERT_TRUE(read) << row.at("name").get<std::string>() << ": " << read.error();
    auto checked = vrel::ai::check_ai_stream_chat_request(*read);
    EXPECT_EQ(static_cast<bool>(checked), row.at("accepted").get<bool>()) << row.at("name").get<std::string>();
    if (!checked) {
      // The message confirms that the id rule refused the request, not another check.
      EXPECT_EQ(checked.error().message, "toolCallId 无效。") << row.at("name").get<std::string>();
    }
  }
}

TEST(ChatRequestThroughTheCommandLayer, ASignedOutRunEndsWithTheLoginErrorEvent) {
  App app;
  // The spaces around run_9 show that the id is checked trimmed but echoed unchanged, in the reply
  // and in the event.
  auto reply = app.answer("ai_stream_chat", Json{{"request", vrel::ai::testing::valid_request(" run_9 ")}, {"onEvent", "__CHANNEL__:7"}});
  EXPECT_EQ(reply.json, R"({"runId":" run_9 "})");
  EXPECT_TRUE(app.registry_empties());
  // The scripts can arrive after the reply, so the test waits for both: the error event and the
  // end of the channel.
  ASSERT_TRUE(vrel::fake_cloud::FakeCloud::wait_until([&] { return app.page->scripts().size() == 2; }, 10s));
  // 7 is the channel from onEvent, and the number after it counts the messages from 0, so the end
  // marker carries 1.
  EXPECT_EQ(app.page->scripts(),
            (std::vector<std::string>{
                R"(window.__VREL_IPC__.__channel(7, 0, {"type":"error","runId":" run_9 ","error":{"code":"account_login_required","message":"请先登录 Vrel 账号。","status":401,"kind":"unauthorized","retryable":false,"requestId":null}}))",
                "window.__VREL_IPC__.__channelEnd(7, 1)"}));
}

// Goes through read, check and build, and compares the whole body as text, so a change in key
// order fails even where the JSON would mean the same.
TEST(ChatRequest, TheUpstreamBodyKeepsTheKeysOrderAndDropsUnknownKeys) {
  Json request = vrel::ai::testing::valid_request();
  // Compare these spaces with those in the function name and image URL below: the model is trimmed
  // in the body, the other two go out as sent.
  request["model"] = " vrel-chat ";
  // Sent as an integer, stored as a double and so written as 0.0.
  request["temperature"] = 0;
  request["maxTokens"] = 800;
  // name in the system message is a key the reader does not ask for, so it is missing from the
  // body. The helpers write camel keys, and the body has tool_calls and tool_call_id.
  request["messages"] = {
      {{"role", "system"}, {"content", "规则"}, {"name", "ignored"}},
      user(Json::array({text_part("看"), image_part(" " + kPng)})),
      assistant_calls({tool_call("c1", " read ", "{\"b\":1}")}),
      tool_result("c1"),
  };
  // strict is dropped because the reader takes just name, description and parameters from a
  // function, while parameters is copied whole with its own key order. No toolChoice is set, hence
  // "auto" in the expected body.
  request["tools"] = {{{"type", "function"},
                       {"function",
                        {{"name", "read"},
                         {"description", "读"},
                         {"strict", true},
                         {"parameters", {{"type", "object"}, {"properties", Json::object()}, {"additionalProperties", false}}}}}}};
  auto read = vrel::ai::read_ai_stream_chat_request(request);
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(vrel::ai::check_ai_stream_chat_request(*read));
  EXPECT_EQ(vrel::ai::chat_completion_body(*read),
            R"({"model":"vrel-chat","messages":[{"role":"system","content":"规则"},)"
            R"({"role":"user","content":[{"type":"text","text":"看"},{"type":"image_url","image_url":{"url":" data:image/png;base64,iVBORw0KGgo="}}]},)"
            R"({"role":"assistant","content":null,"tool_calls":[{"id":"c1","type":"function","function":{"name":" read ","arguments":"{\"b\":1}"}}]},)"
            R"({"role":"tool","content":"{\"ok\":true}","tool_call_id":"c1"}],)"
            R"("temperature":0.0,"max_tokens":800,"stream":true,)"
            R"("tools":[{"type":"function","function":{"name":"read","description":"读","parameters":{"type":"object","properties":{},"additionalProperties":false}}}],)"
            R"("tool_choice":"auto"})");
}

}  // namespace
