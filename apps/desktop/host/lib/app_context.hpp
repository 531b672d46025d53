#pragma once
// Everything the program knows about itself, fixed when it is built: its
// identity, its one window, the updater block, the window's permissions, the
// window icon and the embedded front-end. Built once at start-up (on the
// start-up thread) and never changed; safe to read from any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "lib/asset_table.hpp"
#include "lib/permission_table.hpp"

namespace vrel {

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;  // without the "-"
  std::string build;        // without the "+"

  // "MAJOR.MINOR.PATCH[-PRE][+BUILD]"; nothing when `text` is not of that form.
  static std::optional<SemanticVersion> parse(std::string_view text);
  // The standard text form ("0.1.0").
  std::string to_string() const;
};

struct PackageIdentity {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct RgbaColor {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct WindowSettings {
  std::string label;
  bool create_at_start = true;
  std::string url;  // the page, a key of the asset table without its "/"
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = false;
  bool shadow = true;
  bool fullscreen = false, maximized = false;
  bool visible = true, focused = true, focusable = true;
  bool transparent = false;
  bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  std::string theme;  // "light"
  RgbaColor background;
  bool drag_drop_enabled = true;
  bool use_https_scheme = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool incognito = false;
};

struct ApplicationConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  // The update facility's block: {"endpoints": [...], "pubkey": "..."}.
  nlohmann::ordered_json updater;
  std::string frontend_dist;  // relative to the host's project folder
  std::string dev_url;        // development builds only
  std::vector<std::string> bundle_icons;
};

struct ApplicationContext {
  ApplicationConfig config;
  AssetTable assets;
  // 32 x 32 straight RGBA, row by row (4,096 bytes).
  std::span<const std::uint8_t> window_icon;
  PackageIdentity package;
  PermissionTable permissions;
};

// Assembles the context around `assets`. Fails only when a built-in value
// does not parse (the version text or the development address).
Result<ApplicationContext, std::string> build_app_context(AssetTable assets);

}  // namespace vrel
