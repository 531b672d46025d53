/*
 * Turns the text of an update feed into a `Feed`, or into an error text naming the first thing
 * found wrong. `parse_feed` bounds the nesting, parses the JSON, then reads version, notes, date
 * and finally either the platform table or a single top-level entry, and it stops at the first
 * failure. `select_entry` then picks from that result, usually with the keys from `platform_keys`.
 * The functions share no changing state. Cutting and trimming text both step through UTF-8 with
 * `decode_at`, and `trim_white_space` and `strip_v` return views into the caller's text, which
 * must outlive them.
 */
#include "updater/feed.hpp"

#include <array>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace vrel::updater {
namespace {

// Depth of brackets outside strings, counted before the parser builds anything.
bool nesting_within(std::string_view body, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : body) {
    if (in_string) {
      // The character after a backslash is passed over, so `\"` does not end the string while the
      // quote in `\\"` does.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The `depth > 0` test keeps the unsigned counter from wrapping on a stray closer; such a
      // body is left for the parser to refuse.
      --depth;
    }
  }
  return true;
}

// Absent and null both succeed with an empty optional, and only another type is an error. Callers
// therefore test twice: the result first, then the optional inside it.
Result<std::optional<std::string>, std::string> optional_text(const nlohmann::json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return unexpected(std::string(key) + " is not a text");
  return std::optional<std::string>(it->get<std::string>());
}

Result<FeedEntry, std::string> read_entry(const nlohmann::json& value, const std::string& where) {
  if (!value.is_object()) return unexpected(where + " is not a record");
  FeedEntry entry;
  // Each key is paired with a pointer into `entry`, so one loop checks and fills both fields. Both
  // are required.
  for (auto [key, out] : {std::pair{"url", &entry.url}, std::pair{"signature", &entry.signature}}) {
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return unexpected(where + "." + key + " is missing or not a text");
    *out = it->get<std::string>();
  }
  return entry;
}

// Reads exactly `count` ASCII digits, with no sign or space: "2026" goes 2, 20, 202, 2026. `out`
// may be changed even when the result is false.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
  if (at + count > text.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

// `month` must already be 1 to 12, since it indexes the table. 2024 and 2000 are leap years, 1900
// is not.
int days_in_month(int year, int month) {
  static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

// Only for 0 to 99: 5 gives "05".
std::string two(int n) { return std::string(1, static_cast<char>('0' + n / 10)) + static_cast<char>('0' + n % 10); }

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The scalar at `at` and its length; a bad byte counts as one unit that is not space.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at) {
  const auto b = static_cast<unsigned char>(text[at]);
  // The lead byte's high bits give the length: 0xE4 >> 4 is 14, so three bytes. A continuation
  // byte in lead position matches nothing and gives 0.
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  // The length returned is at least 1 even for bad input, so loops that advance by it come to an
  // end.
  if (len == 0 || at + len > text.size()) return {0xFFFD, 1};
  // Keeps the lead byte's payload bits; each further byte adds six. E4 B8 AD gives 0x4, then
  // 0x138, then 0x4E2D.
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t i = 1; i < len; ++i) {
    const auto n = static_cast<unsigned char>(text[at + i]);
    if ((n & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (n & 0x3F);
  }
  return {c, len};
}

// Where the scalar ending at `end` starts.
std::size_t start_of_last(std::string_view text, std::size_t end) {
  // `end` must be at least 1. The walk back passes at most three continuation bytes, the most a
  // scalar can have.
  std::size_t at = end - 1;
  while (at > 0 && end - at < 4 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  // If the sequence found does not end exactly at `end`, the last byte is taken as a unit by
  // itself.
  return decode_at(text, at).second == end - at ? at : end - 1;
}

}  // namespace

Result<Feed, std::string> parse_feed(std::string_view body) {
  if (!nesting_within(body, kMaxFeedNesting)) return unexpected(std::string("the feed is nested too deeply"));
  // With exceptions off, a syntax error or invalid UTF-8 comes back as a discarded value, so
  // strings read below are valid UTF-8.
  auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded()) return unexpected(std::string("the feed is not JSON"));
  if (!json.is_object()) return unexpected(std::string("the feed is not a record"));

  Feed feed;
  // `name` stands in for `version` only when `version` is absent.
  auto version_it = json.find("version");
  if (version_it == json.end()) version_it = json.find("name");
  if (version_it == json.end() || !version_it->is_string())
    return unexpected(std::string("the feed has no version text"));
  // The stripped view points into `json`, which lives until the function returns.
  auto version = Version::parse(strip_v(version_it->get_ref<const std::string&>()));
  if (!version) return unexpected("the version \"" + version_it->get<std::string>() + "\" is not a semantic version");
  feed.version = std::move(*version);

  auto notes = optional_text(json, "notes");
  if (!notes) return unexpected(notes.error());
  if (*notes) feed.notes = first_scalars(**notes, kMaxNotesScalars);

  auto date = optional_text(json, "pub_date");
  if (!date) return unexpected(date.error());
  if (*date) {
    feed.date = format_feed_date(**date);
    if (!feed.date) return unexpected("pub_date \"" + **date + "\" is not an RFC 3339 date-time");
  }

  auto platforms = json.find("platforms");
  // A null table counts as absent, but an empty one is still a table: the top-level entry is then
  // not read, and `select_entry` finds nothing.
  if (platforms != json.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return unexpected(std::string("platforms is not a record"));
    for (const auto& [key, value] : platforms->items()) {
      // Entries for other platforms are checked too, so one malformed entry refuses the whole
      // feed.
      auto entry = read_entry(value, "platforms." + key);
      if (!entry) return unexpected(entry.error());
      feed.platforms.emplace_back(key, std::move(*entry));
    }
  } else {
    auto entry = read_entry(json, "the feed");
    if (!entry) return unexpected(entry.error());
    feed.top_level = std::move(*entry);
  }
  return feed;
}

// The order is the preference: `select_entry` tries the "-run" key first. The span refers to
// static storage and stays valid.
std::span<const std::string_view> platform_keys() {
#if defined(__x86_64__)
  static constexpr std::array<std::string_view, 2> kKeys{"linux-x86_64-run", "linux-x86_64"};
#elif defined(__aarch64__)
  static constexpr std::array<std::string_view, 2> kKeys{"linux-aarch64-run", "linux-aarch64"};
#else
#error "no update platform key for this architecture"
#endif
  return kKeys;
}

std::optional<FeedEntry> select_entry(const Feed& feed, std::span<const std::string_view> keys) {
  if (feed.top_level) return feed.top_level;
  // Keys form the outer loop, so their order decides and not the order of the table.
  for (std::string_view key : keys)
    for (const auto& [name, entry] : feed.platforms)
      if (name == key) return entry;
  return std::nullopt;
}

std::optional<std::string> format_feed_date(std::string_view t) {
  int year, month, day, hour, minute, second;
  // Twenty characters are the 19 of date and time plus at least one for the zone, which makes the
  // fixed indexes up to `t[19]` valid. Once this passes, all six numbers have been set.
  if (t.size() < 20 || !digits(t, 0, 4, year) || t[4] != '-' || !digits(t, 5, 2, month) || t[7] != '-' ||
      !digits(t, 8, 2, day) || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || !digits(t, 11, 2, hour) ||
      t[13] != ':' || !digits(t, 14, 2, minute) || t[16] != ':' || !digits(t, 17, 2, second))
    return std::nullopt;
  // The month range is tested before `days_in_month` uses it as an index.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 59)
    return std::nullopt;
  std::size_t at = 19;
  std::string fraction;
  if (t[at] == '.') {
    ++at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') fraction += t[at++];
    if (fraction.empty() || fraction.size() > 9) return std::nullopt;
  }
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  // Trailing zeros go but one digit stays: ".120" becomes "12", ".000" becomes "0", and no
  // fraction also gives "0".
  if (fraction.empty()) fraction = "0";
  if (at >= t.size()) return std::nullopt;
  char sign = '+';
  int offset_hours = 0, offset_minutes = 0;
  if (t[at] == 'Z' || t[at] == 'z') {
    ++at;
  } else if (t[at] == '+' || t[at] == '-') {
    sign = t[at];
    if (!digits(t, at + 1, 2, offset_hours) || at + 3 >= t.size() || t[at + 3] != ':' ||
        !digits(t, at + 4, 2, offset_minutes) || offset_hours > 23 || offset_minutes > 59)
      return std::nullopt;
    at += 6;
    // A zero offset is shown with a plus, even when written "-00:00".
    if (offset_hours == 0 && offset_minutes == 0) sign = '+';
  } else {
    return std::nullopt;
  }
  if (at != t.size()) return std::nullopt;
  // The date is copied as it stands and the hour loses its leading zero, while minutes, seconds
  // and offset keep two digits.
  return std::string(t.substr(0, 10)) + " " + std::to_string(hour) + ":" + two(minute) + ":" + two(second) + "." +
         fraction + " " + sign + two(offset_hours) + ":" + two(offset_minutes) + ":00";
}

std::string first_scalars(std::string_view text, std::size_t max) {
  std::size_t at = 0, count = 0;
  // Advancing by whole scalars means the cut never splits a character of valid text.
  while (at < text.size() && count < max) {
    at += decode_at(text, at).second;
    ++count;
  }
  return std::string(text.substr(0, at));
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    auto [c, len] = decode_at(text, 0);
    if (!is_white_space(c)) break;
    text.remove_prefix(len);
  }
  while (!text.empty()) {
    std::size_t start = start_of_last(text, text.size());
    if (!is_white_space(decode_at(text, start).first)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

std::string_view strip_v(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return text;
}

}  // namespace vrel::updater
