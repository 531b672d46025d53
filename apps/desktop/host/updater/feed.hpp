#pragma once
// The update feed: a JSON record naming the newest release, its notes, its
// time and, per platform, where its installer lies and its signature. The
// pieces are kept apart so each can be tested on its own.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "updater/semver.hpp"

namespace vrel::updater {

inline constexpr std::size_t kMaxNotesScalars = 4000;
inline constexpr std::size_t kMaxFeedNesting = 32;

struct FeedEntry {
  std::string url;
  std::string signature;
};

struct Feed {
  Version version;
  std::optional<std::string> notes;
  std::optional<std::string> date;  // already in the page's text form
  // Either the platform table (key, entry) or the top-level entry.
  std::vector<std::pair<std::string, FeedEntry>> platforms;
  std::optional<FeedEntry> top_level;
};

// Reads a feed body. The error says what was wrong (for logs and tests only;
// the page sees one message for every unreadable feed).
Result<Feed, std::string> parse_feed(std::string_view body);

// The platform keys this build looks for, in order.
std::span<const std::string_view> platform_keys();

// The entry for this build: the first of `keys` in the table, else the
// top-level entry when there is no table.
std::optional<FeedEntry> select_entry(const Feed& feed, std::span<const std::string_view> keys);

// An RFC 3339 date-time ("2026-07-14T09:05:00Z") as the page shows it
// ("2026-07-14 9:05:00.0 +00:00:00"), in the text's own offset.
std::optional<std::string> format_feed_date(std::string_view rfc3339);

// The first `max` Unicode scalar values of valid UTF-8 text.
std::string first_scalars(std::string_view text, std::size_t max);

// Leading and trailing Unicode White_Space removed (text is UTF-8).
std::string_view trim_white_space(std::string_view text);

// A leading "v" (any number of them) removed.
std::string_view strip_v(std::string_view text);

}  // namespace vrel::updater
