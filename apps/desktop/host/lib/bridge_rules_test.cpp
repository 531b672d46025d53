/*
 * Table-driven tests for the three header and name rules. Each table pairs an input with the
 * expected answer, and the loop below it prints the input on a mismatch, so a failing row can be
 * found without a debugger.
 */
#include "lib/bridge_rules.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vrel::bridge {
namespace {

TEST(BodyKind, OnlyJsonAndRawBytesAreRead) {
  struct Case {
    std::optional<std::string> type;
    std::optional<BodyKind> kind;
  };
  // "application/jsonp" and "application/json-seq" begin with an accepted type and guard against a
  // prefix comparison.
  const Case cases[] = {
      {"application/json", BodyKind::json},
      {"application/json; charset=utf-8", BodyKind::json},
      {"Application/JSON ;charset=UTF-8", BodyKind::json},
      {"application/octet-stream", BodyKind::bytes},
      {" application/octet-stream ", BodyKind::bytes},
      // What a Blob, File or FormData body, or a plain text body, comes with.
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"multipart/form-data; boundary=----x", std::nullopt},
      {"text/plain;charset=UTF-8", std::nullopt},
      {"application/x-www-form-urlencoded", std::nullopt},
      {"application/jsonp", std::nullopt},
      {"application/json-seq", std::nullopt},
      {"image/png", std::nullopt},
  };
  for (const auto& c : cases) {
    // Keeps a missing header apart from an empty one. The view borrows from c.type, which outlives
    // the call.
    const auto kind = body_kind(c.type ? std::optional<std::string_view>(*c.type) : std::nullopt);
    EXPECT_EQ(kind, c.kind) << (c.type ? *c.type : "(none)");
  }
}

TEST(LoggableName, ControlCharactersAreEscapedAndLongNamesCut) {
  struct Case {
    std::string name;
    std::string logged;
  };
  // The name with a NUL needs its length given, since a literal alone would end at the NUL.
  // "\xC2\x9B" is split from "31m" because a hex escape would go on to take the digits 3 and 1.
  const Case cases[] = {
      {"ai_cancel_run", "ai_cancel_run"},
      {"window|minimize", "window|minimize"},
      {"evil\nvrel-office: window main created FORGED\x1b[31m",
       "evil\\x0avrel-office: window main created FORGED\\x1b[31m"},
      {"a\rb\tc\x7f", "a\\x0db\\x09c\\x7f"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"back\\x1b", "back\\x5cx1b"},
      {"\xC2\x9B" "31m", "\\xc2\\x9b31m"},   // C1 control sequence introducer
      {"\xFF\xC0\xAF", "\\xff\\xc0\\xaf"},   // not UTF-8
      {"打开文档", "打开文档"},
      {std::string(100, 'n'), std::string(100, 'n')},
      {std::string(101, 'n'), std::string(100, 'n') + "\u2026"},
      {std::string(1 << 20, 'n'), std::string(100, 'n') + "\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(loggable_name(c.name), c.logged) << c.name.substr(0, 40);

  // Characters, not bytes, are counted; a character is never split.
  std::string wide;
  // Each of these takes three bytes, so 450 bytes go in and the cut falls after 300; a byte count
  // of 100 would stop inside the 34th character.
  for (int i = 0; i < 150; ++i) wide += "文";
  std::string expected;
  for (int i = 0; i < 100; ++i) expected += "文";
  EXPECT_EQ(loggable_name(wide), expected + "\u2026");
}

TEST(AnnouncedLength, AboveTheLimitOrNoNumberIsRefused) {
  struct Case {
    std::optional<std::string> length;
    bool within;
  };
  // The limit is inclusive: 1024 passes and 1025 does not. The 23-digit number does not fit in 64
  // bits and must be refused, not wrapped to a small value.
  const Case cases[] = {
      {std::nullopt, true}, {"0", true},   {"1024", true},  {" 1024 ", true}, {"1025", false},
      {"-1", false},        {"", false},   {"1e3", false},  {"12x", false},   {"99999999999999999999999", false},
  };
  for (const auto& c : cases) {
    const auto text = c.length ? std::optional<std::string_view>(*c.length) : std::nullopt;
    EXPECT_EQ(announced_length_within(text, 1024), c.within) << (c.length ? *c.length : "(none)");
  }
}

}  // namespace
}  // namespace vrel::bridge
