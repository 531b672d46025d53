/*
 * Checks version parsing and ordering, the date format, the cutting and trimming of text, and the
 * reading of whole feeds down to the entry chosen for this build. Most tests walk a table in which
 * a null expectation means the input must be refused, and they stream the case into the failure
 * message so the failing row can be found. Feed bodies are written as raw JSON or built as a JSON
 * value and dumped, so they pass through `parse_feed` as text. The tests share no state; the one
 * common helper builds a platform entry.
 */
#include "updater/feed.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using namespace vrel::updater;

// Accepted text must come back unchanged from `to_string`, build metadata included. The two
// longest rows sit on either side of the 64-bit limit: 18446744073709551615 is 2^64 - 1 and is
// accepted, one more is refused.
TEST(Version, ParsesStrictSemanticVersionsOnly) {
  const struct {
    const char* text;
    const char* canonical;  // null: refused
  } cases[] = {
      {"1.2.3", "1.2.3"},
      {"0.1.0", "0.1.0"},
      {"1.2.3-rc.1", "1.2.3-rc.1"},
      {"1.2.3-0.3.7", "1.2.3-0.3.7"},
      {"1.2.3-x-y-z.--", "1.2.3-x-y-z.--"},
      {"1.2.3+b1", "1.2.3+b1"},
      {"1.2.3+001", "1.2.3+001"},  // leading zeros allowed in build metadata
      {"1.2.3-rc.1+exp.sha.5114f85", "1.2.3-rc.1+exp.sha.5114f85"},
      {"18446744073709551615.0.0", "18446744073709551615.0.0"},
      {"18446744073709551616.0.0", nullptr},
      {"1.2", nullptr},
      {"1.2.3.4", nullptr},
      {"01.2.3", nullptr},
      {"1.02.3", nullptr},
      {"1.2.3-01", nullptr},  // numeric pre-release with a leading zero
      {"1.2.3-", nullptr},
      {"1.2.3+", nullptr},
      {"1.2.3-a..b", nullptr},
      {"1.2.3-a_b", nullptr},
      {" 1.2.3", nullptr},
      {"1.2.3 ", nullptr},
      {"v1.2.3", nullptr},  // the feed strips its "v"s before parsing
      {"+1.2.3", nullptr},
      {"-1.2.3", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto v = Version::parse(c.text);
    if (!c.canonical) {
      EXPECT_FALSE(v) << c.text;
    } else {
      // ASSERT leaves the test at once, so the empty result is not dereferenced on the next line;
      // the remaining rows are then not run.
      ASSERT_TRUE(v) << c.text;
      EXPECT_EQ(v->to_string(), c.canonical);
    }
  }
}

// Numeric identifiers compare as numbers, so beta.2 is below beta.11. Build metadata takes part in
// the order as well, unlike in SemVer precedence: 1.0.0 is below 1.0.0+b1, which is below
// 1.0.0+b1.1. A new entry must go in at its exact place, because only neighbours are compared.
TEST(Version, OrdersByNumbersThenPreReleaseThenBuildMetadata) {
  // Each strictly below the next.
  const char* ascending[] = {
      "0.9.9",      "1.0.0-alpha",   "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
      "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",  "1.0.0",            "1.0.0+b1",
      "1.0.0+b1.1", "1.0.0+b2",      "1.0.1",         "1.2.0",            "1.10.0",
      "2.0.0",
  };
  // Sixteen versions give fifteen pairs; the `i + 1` bound keeps the second index inside the
  // array.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = Version::parse(ascending[i]), b = Version::parse(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
    EXPECT_TRUE(*a < *b) << ascending[i] << " < " << ascending[i + 1];
    // The reverse check catches a comparison that answers "less" both ways round.
    EXPECT_FALSE(*b < *a) << ascending[i + 1] << " < " << ascending[i];
  }
  // As text "10" would sort before "5", so this row shows that numeric build identifiers are
  // compared by value.
  EXPECT_EQ(compare(*Version::parse("1.0.0+5"), *Version::parse("1.0.0+10")), std::strong_ordering::less);
  // Equal values with different leading zeros are still not equal: the shorter spelling comes
  // first.
  EXPECT_EQ(compare(*Version::parse("1.0.0+1"), *Version::parse("1.0.0+01")), std::strong_ordering::less);
  EXPECT_EQ(compare(*Version::parse("1.2.0"), *Version::parse("1.2.0")), std::strong_ordering::equal);
}

// The clock time is never shifted to another zone: 23:59:59+08:00 is still shown as 23:59:59. The
// refused rows cover impossible dates, 29 February in a common year, an empty or ten-digit
// fraction, a missing zone, an offset without its colon, and a trailing space.
TEST(FeedDate, TheFeedsTimeInItsOwnOffset) {
  const struct {
    const char* feed;
    const char* shown;  // null: refused
  } cases[] = {
      {"2026-07-14T09:05:00Z", "2026-07-14 9:05:00.0 +00:00:00"},
      {"2026-07-14t09:05:00z", "2026-07-14 9:05:00.0 +00:00:00"},
      {"2026-07-14T00:00:00Z", "2026-07-14 0:00:00.0 +00:00:00"},
      {"2026-07-14T23:59:59+08:00", "2026-07-14 23:59:59.0 +08:00:00"},
      {"2026-07-14T09:05:00-05:30", "2026-07-14 9:05:00.0 -05:30:00"},
      {"2026-07-14T09:05:00-00:00", "2026-07-14 9:05:00.0 +00:00:00"},
      {"2026-07-14T09:05:00.120Z", "2026-07-14 9:05:00.12 +00:00:00"},
      {"2026-07-14T09:05:00.000Z", "2026-07-14 9:05:00.0 +00:00:00"},
      {"2026-07-14T09:05:00.123456789+01:00", "2026-07-14 9:05:00.123456789 +01:00:00"},
      {"2024-02-29T12:00:00Z", "2024-02-29 12:00:00.0 +00:00:00"},
      {"2026-02-29T12:00:00Z", nullptr},
      {"2026-04-31T12:00:00Z", nullptr},
      {"2026-13-01T12:00:00Z", nullptr},
      {"2026-07-14T24:00:00Z", nullptr},
      {"2026-07-14T09:60:00Z", nullptr},
      {"2026-07-14T09:05:00", nullptr},
      {"2026-07-14T09:05:00.Z", nullptr},
      {"2026-07-14T09:05:00.1234567890Z", nullptr},
      {"2026-07-14T09:05:00+0800", nullptr},
      {"2026-07-14T09:05:00+24:00", nullptr},
      {"2026-07-14T9:05:00Z", nullptr},
      {"2026-07-14", nullptr},
      {"2026-07-14T09:05:00Z ", nullptr},
      {"tomorrow", nullptr},
  };
  for (const auto& c : cases) {
    auto shown = format_feed_date(c.feed);
    if (!c.shown) {
      EXPECT_FALSE(shown) << c.feed;
    } else {
      ASSERT_TRUE(shown) << c.feed;
      EXPECT_EQ(*shown, c.shown) << c.feed;
    }
  }
}

TEST(FeedNotes, CutAtFourThousandScalarValuesWhateverTheirWidth) {
  std::string mixed;
  // Each round adds four scalars of one, two, three and four bytes, ten bytes in all, so 1,000
  // rounds make exactly 4,000 scalars. Counting bytes or UTF-16 units instead would cut the text
  // too early and fail below.
  for (int i = 0; i < 1000; ++i) mixed += "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";  // a é 中 😀
  ASSERT_EQ(mixed.size(), 10'000u);
  // Text exactly at the limit is returned whole.
  EXPECT_EQ(first_scalars(mixed, 4000), mixed);
  const std::string over = mixed + "\xF0\x9F\x98\x80";  // the 4,001st: outside the BMP
  // The extra scalar is dropped with all four of its bytes, leaving no partial sequence at the
  // end.
  EXPECT_EQ(first_scalars(over, 4000), mixed);
  EXPECT_EQ(first_scalars("", 4000), "");

  // The same limit is checked through `parse_feed`, where overlong notes are shortened and not
  // refused. Without a platform table the record needs its own `url` and `signature` to be
  // accepted.
  nlohmann::json feed = {{"version", "1.0.0"}, {"notes", over}, {"url", "https://x/y"}, {"signature", "s"}};
  auto parsed = parse_feed(feed.dump());
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->notes, mixed);
}

TEST(Trim, UnicodeWhiteSpaceOnBothEnds) {
  // Only the ends are trimmed; the space between x and y stays.
  EXPECT_EQ(trim_white_space(" \t\r\n x y \n"), "x y");
  // The spaces at the end have different widths, three bytes and then two going backwards, so the
  // backward step has to find the start of each one.
  EXPECT_EQ(trim_white_space("\xE3\x80\x80" "key" "\xC2\xA0\xE2\x80\xA8"), "key");  // U+3000, U+00A0, U+2028
  // Text made only of white space is used up from the front, and the trim from the back has
  // nothing left to do.
  EXPECT_EQ(trim_white_space("\xC2\x85\xE2\x80\x8A\xE1\x9A\x80"), "");  // U+0085, U+200A, U+1680
  EXPECT_EQ(trim_white_space("\xE2\x80\x8B" "k"), "\xE2\x80\x8B" "k");   // U+200B is not White_Space
  // The last byte, 0xAD, is a continuation byte. The trim must decode the whole three-byte
  // character and keep it.
  EXPECT_EQ(trim_white_space("k\xE4\xB8\xAD"), "k\xE4\xB8\xAD");
  EXPECT_EQ(trim_white_space(""), "");
}

// Every entry has the same signature, so the cases tell entries apart by `url` alone.
nlohmann::json entry(const char* url) { return {{"url", url}, {"signature", "sig"}}; }

TEST(FeedPlatforms, ThisBuildTakesItsOwnKeysInOrderAndNoOthers) {
  const auto keys = platform_keys();
  ASSERT_EQ(keys.size(), 2u);
  // The names come from `platform_keys`, so the same rows hold on both supported architectures.
  const std::string run_key(keys[0]), plain_key(keys[1]);
  EXPECT_TRUE(run_key.starts_with("linux-") && run_key.ends_with("-run")) << run_key;
  EXPECT_EQ(run_key, plain_key + "-run");
  const struct {
    const char* name;
    nlohmann::json platforms;
    const char* chosen;  // null: none
  } cases[] = {
      {"both", {{plain_key, entry("https://h/plain")}, {run_key, entry("https://h/run")}}, "https://h/run"},
      {"plain only", {{plain_key, entry("https://h/plain")}}, "https://h/plain"},
      {"windows only",
       {{"windows-x86_64-nsis", entry("https://h/w1")}, {"windows-x86_64", entry("https://h/w2")}},
       nullptr},
      {"darwin and windows", {{"darwin-aarch64", entry("https://h/d")}, {"windows-x86_64", entry("https://h/w")}}, nullptr},
      {"empty table", nlohmann::json::object(), nullptr},
  };
  for (const auto& c : cases) {
    // There is no top-level `url` here, so an entry can only come from the table.
    nlohmann::json feed = {{"version", "2.0.0"}, {"platforms", c.platforms}};
    auto parsed = parse_feed(feed.dump());
    ASSERT_TRUE(parsed) << c.name << ": " << parsed.error();
    // A feed without a matching key still parses; the absence shows only at this step. That keeps
    // "nothing for this platform" apart from "unreadable feed".
    auto chosen = select_entry(*parsed, keys);
    if (!c.chosen) {
      EXPECT_FALSE(chosen) << c.name;
    } else {
      ASSERT_TRUE(chosen) << c.name;
      EXPECT_EQ(chosen->url, c.chosen) << c.name;
    }
  }
}

// Null or unknown fields are tolerated, while a known field of the wrong type refuses the feed. A
// table entry is checked even under a key such as "a" that no build looks for.
TEST(Feed, ReadsTheDocumentedRecordStrictly) {
  const struct {
    const char* name;
    // An owning string, because the deeply nested row is put together at run time. Its 100 arrays
    // inside the record reach depth 101, over the limit of 32; the body is otherwise valid JSON,
    // so only the nesting check can refuse it.
    std::string body;
    const char* version;  // null: refused
  } cases[] = {
      {"version", R"({"version":"1.2.0","url":"https://h/i","signature":"s"})", "1.2.0"},
      {"leading v's", R"({"version":"vv1.2.0","url":"https://h/i","signature":"s"})", "1.2.0"},
      {"name instead", R"({"name":"v1.3.0","url":"https://h/i","signature":"s"})", "1.3.0"},
      {"version wins over name", R"({"name":"9.0.0","version":"1.4.0","url":"https://h/i","signature":"s"})", "1.4.0"},
      {"nulls and unknown keys", R"({"version":"1.0.0","notes":null,"pub_date":null,"platforms":null,"x":[1],"url":"https://h/i","signature":"s"})", "1.0.0"},
      {"no version", R"({"url":"https://h/i","signature":"s"})", nullptr},
      {"version not text", R"({"version":1,"url":"https://h/i","signature":"s"})", nullptr},
      {"not semver", R"({"version":"1.2","url":"https://h/i","signature":"s"})", nullptr},
      {"bad pub_date", R"({"version":"1.0.0","pub_date":"yesterday","url":"https://h/i","signature":"s"})", nullptr},
      {"notes not text", R"({"version":"1.0.0","notes":5,"url":"https://h/i","signature":"s"})", nullptr},
      {"no table, no url", R"({"version":"1.0.0","signature":"s"})", nullptr},
      {"entry without signature", R"({"version":"1.0.0","platforms":{"a":{"url":"https://h/i"}}})", nullptr},
      {"entry not a record", R"({"version":"1.0.0","platforms":{"a":"https://h/i"}})", nullptr},
      {"platforms not a record", R"({"version":"1.0.0","platforms":[]})", nullptr},
      {"not a record", R"(["1.0.0"])", nullptr},
      {"not JSON", "<html>", nullptr},
      {"nested too deeply", std::string(R"({"version":"1.0.0","url":"https://h/i","signature":"s","x":)") +
                                std::string(100, '[') + std::string(100, ']') + "}",
       nullptr},
  };
  for (const auto& c : cases) {
    auto feed = parse_feed(c.body);
    if (!c.version) {
      EXPECT_FALSE(feed) << c.name;
    } else {
      ASSERT_TRUE(feed) << c.name << ": " << feed.error();
      // Compares the parsed version, which shows that leading "v"s are gone and which of `version`
      // and `name` was used.
      EXPECT_EQ(feed->version.to_string(), c.version) << c.name;
    }
  }
}

}  // namespace
