/*
 * Pins the built-in configuration, the version parser and the window's permission table to exact
 * values. The configuration test builds a context around an empty asset table, which works because
 * building never looks an asset up. The other two call the parser and the permission builder
 * directly and need no context. A deliberate change to a built-in value, or to the number of
 * grants, has to be made here as well.
 */
#include "lib/app_context.hpp"
#include "updater/update_channel.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ApplicationContext, HoldsTheBuiltInConfiguration) {
  auto built = vrel::build_app_context(vrel::AssetTable{});
  // Stops the test on failure, since the next line dereferences the result.
  ASSERT_TRUE(built.has_value()) << built.error();
  const vrel::ApplicationContext& ctx = *built;
  EXPECT_EQ(ctx.config.product_name, "Vrel Office");
  EXPECT_EQ(ctx.config.identifier, "com.vrel.office");
  EXPECT_EQ(ctx.package.name, "Vrel Office");
  EXPECT_EQ(ctx.package.package_name, "vrel-office-desktop");
  EXPECT_EQ(ctx.package.version.to_string(), "0.1.0");
  EXPECT_EQ(ctx.package.version.major, 0u);
  EXPECT_EQ(ctx.package.version.minor, 1u);
  // 32 x 32 pixels of 4 bytes each.
  EXPECT_EQ(ctx.window_icon.size(), 4096u);

  // Has to stop the test when the count is wrong, because the first window is indexed right after.
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const vrel::WindowSettings& w = ctx.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Vrel Office");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.width, 1280);
  EXPECT_EQ(w.height, 820);
  EXPECT_EQ(w.min_width, 640);
  EXPECT_EQ(w.min_height, 480);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.create_at_start);
  EXPECT_EQ(w.background.r, 247);
  EXPECT_EQ(w.background.g, 247);
  EXPECT_EQ(w.background.b, 245);
  EXPECT_EQ(w.background.a, 255);

  // Exactly two keys, in this order.
  EXPECT_EQ(ctx.config.updater.dump(),
            nlohmann::ordered_json({{"endpoints", {std::string(vrel::updater::built_in_feed_url())}},
                                    {"pubkey", std::string(vrel::updater::built_in_public_key())}})
                .dump());
}

TEST(SemanticVersion, ParsesTheStandardForm) {
  struct Case {
    std::string_view text;
    bool ok;
    std::string_view standard;
  };
  // The refused rows each break one rule: too few numbers, a leading zero, an empty pre-release,
  // an empty middle number, a letter before the major number, and no text at all.
  const Case cases[] = {
      {"0.1.0", true, "0.1.0"},
      {"1.20.3", true, "1.20.3"},
      {"1.0.0-beta.2", true, "1.0.0-beta.2"},
      {"1.0.0+build.7", true, "1.0.0+build.7"},
      {"1.0.0-rc.1+b9", true, "1.0.0-rc.1+b9"},
      {"1.0", false, ""},
      {"01.0.0", false, ""},
      {"1.0.0-", false, ""},
      {"1..0", false, ""},
      {"v1.0.0", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    auto v = vrel::SemanticVersion::parse(c.text);
    EXPECT_EQ(v.has_value(), c.ok) << c.text;
    // Accepted text must come back unchanged, so a part lost or misplaced in parsing shows up
    // here.
    if (v) EXPECT_EQ(v->to_string(), c.standard);
  }
}

// The exact counts make an added or dropped grant fail even when none of the names below is
// affected.
TEST(PermissionTable, GrantsTheWindowItsOwnCommandsOnly) {
  vrel::PermissionTable table = vrel::build_permission_table();
  EXPECT_EQ(table.grants.size(), 98u);
  EXPECT_EQ(table.catalogue_areas.size(), 12u);
  for (std::string_view allowed : {"window|minimize", "window|toggle_maximize", "window|close", "window|destroy",
                                   "window|start_dragging", "window|internal_toggle_maximize", "event|listen",
                                   "event|unlisten", "dialog|open", "window|is_maximized"})
    EXPECT_TRUE(table.allows(allowed, "main")) << allowed;
  // Besides commands that were not granted, this covers near misses: a capital letter and a
  // trailing space show that names are matched exactly.
  for (std::string_view refused : {"window|set_title", "window|set_size", "window|set_decorations", "window|hide",
                                   "dialog|save", "dialog|message", "dialog|ask", "dialog|confirm", "updater|check",
                                   "updater|download_and_install", "webview|create_webview", "window|Minimize",
                                   "window|minimize ", "file_session_open"})
    EXPECT_FALSE(table.allows(refused, "main")) << refused;
  // The same command is granted to "main", so the label alone causes this refusal; in the next
  // line the third argument does.
  EXPECT_FALSE(table.allows("window|minimize", "other"));
  EXPECT_FALSE(table.allows("window|minimize", "main", false));
}

}  // namespace
