#pragma once
// Parsing a JSON body that the page sent. The page is outside input: a body
// nested without bound would make every later copy, comparison or dump of
// the value recurse as deep as the page likes and overflow the stack, so
// nesting is refused while parsing, before any deep value exists.
#include <cstdint>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace vrel {

// The same bound the cloud client puts on cloud answers; no command's
// arguments come near it.
inline constexpr int kMaxPageJsonDepth = 128;

// One JSON value of any type, or the reader's message. Arrays and objects
// nested more than kMaxPageJsonDepth levels deep are refused.
template <class Json>
Result<Json, std::string> parse_page_json(std::span<const std::uint8_t> body) {
  using Event = typename Json::parse_event_t;
  bool too_deep = false;
  // `depth` counts the containers around the one starting: 0 for the
  // outermost. Past the bound everything is dropped unbuilt; the parser
  // itself keeps no recursion of its own.
  auto watch = [&too_deep](int depth, Event event, Json&) {
    if (too_deep) return false;
    if ((event == Event::object_start || event == Event::array_start) && depth >= kMaxPageJsonDepth) {
      too_deep = true;
      return false;
    }
    return true;
  };
  Json value;
  try {
    value = Json::parse(body.begin(), body.end(), watch);
  } catch (const nlohmann::json::exception& e) {
    return unexpected(std::string(e.what()));
  }
  if (too_deep)
    return unexpected("the JSON value is nested deeper than " + std::to_string(kMaxPageJsonDepth) + " levels");
  if (value.is_discarded()) return unexpected(std::string("the JSON value could not be read"));
  return value;
}

}  // namespace vrel
