/*
 * Assembles the fixed description of the program from built-in values and the assets handed in.
 * The configuration is filled first, then its version text is parsed and its development address
 * checked, and only then are the identity, assets, icon and permissions added. A value that fails
 * its check ends the build with an error text, so no half-filled context gets out. The version
 * parser works on text alone and can be used by itself.
 */
#include "lib/app_context.hpp"

#include <cctype>
#include <charconv>

#include "updater/update_channel.hpp"

// Defined elsewhere under C linkage, so the names must match exactly. The context's icon span
// points straight at these bytes.
extern "C" const unsigned char vrel_window_icon_rgba[];
extern "C" const unsigned long long vrel_window_icon_rgba_size;

namespace vrel {

namespace {

// Digits only: from_chars takes no sign for an unsigned type, reports overflow through `ec`, and
// must stop at the very end of the text. "0" passes but "01" does not.
bool parse_number(std::string_view text, std::uint64_t& out) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Dot-separated parts, none of them empty, so "beta.2" passes while "beta." and "a..b" fail. The
// cast matters because isalnum is undefined for negative char values.
bool valid_identifiers(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    for (char c : part)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// A check of shape only: something must stand on both sides of "://".
bool plausible_url(std::string_view url) {
  auto scheme_end = url.find("://");
  return scheme_end != std::string_view::npos && scheme_end > 0 && url.size() > scheme_end + 3;
}

}  // namespace

// The build part is cut off first because it may itself hold a "-": in "1.0.0+a-b" the dash
// belongs to the build. "1.0.0-rc.1+b9" gives build "b9", then pre-release "rc.1", then "1.0.0".
std::optional<SemanticVersion> SemanticVersion::parse(std::string_view text) {
  SemanticVersion v;
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(v.build)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(text.substr(dash + 1));
    if (!valid_identifiers(v.pre_release)) return std::nullopt;
    text = text.substr(0, dash);
  }
  auto first = text.find('.');
  auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  if (!parse_number(text.substr(0, first), v.major) || !parse_number(text.substr(first + 1, second - first - 1), v.minor) ||
      !parse_number(text.substr(second + 1), v.patch))
    return std::nullopt;
  return v;
}

// Empty means absent, which holds for parsed versions because parse refuses a bare "-" or "+".
std::string SemanticVersion::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) out += "-" + pre_release;
  if (!build.empty()) out += "+" + build;
  return out;
}

Result<ApplicationContext, std::string> build_app_context(AssetTable assets) {
  ApplicationContext context;
  ApplicationConfig& config = context.config;
  config.product_name = "Vrel Office";
  config.version = "0.1.0";
  config.identifier = "com.vrel.office";
  config.frontend_dist = "../dist";
  config.dev_url = "http://localhost:5173";
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
  // Keys keep the order in which they are added, and the test compares the dumped text.
  config.updater = nlohmann::ordered_json::object();
  // The same build settings the update commands read.
  config.updater["endpoints"] = nlohmann::ordered_json::array({std::string(updater::built_in_feed_url())});
  config.updater["pubkey"] = std::string(updater::built_in_public_key());

  WindowSettings main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Vrel Office";
  main.width = 1280;
  main.height = 820;
  main.min_width = 640;
  main.min_height = 480;
  main.theme = "light";
  main.background = {247, 247, 245, 255};
  config.windows.push_back(std::move(main));

  auto version = SemanticVersion::parse(config.version);
  if (!version) return unexpected("the package version \"" + config.version + "\" does not parse");
  if (!plausible_url(config.dev_url)) return unexpected("the development address \"" + config.dev_url + "\" does not parse");
  context.package = {config.product_name, *version, "", "", "vrel-office-desktop"};
  context.assets = std::move(assets);
  // A view, not a copy; the icon bytes live as long as the program.
  context.window_icon = std::span<const std::uint8_t>(vrel_window_icon_rgba, vrel_window_icon_rgba_size);
  context.permissions = build_permission_table();
  return context;
}

}  // namespace vrel
