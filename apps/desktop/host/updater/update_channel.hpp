#pragma once
// The update channel this build was made with: the feed URL and the Base64
// of the minisign public key that signs its installers. Both are build
// settings (VREL_UPDATE_FEED_URL, VREL_UPDATE_PUBLIC_KEY) and empty unless a
// release build passes them; an empty channel reports itself as not
// configured instead of pretending that the network failed.
#include <string_view>

namespace vrel::updater {

std::string_view built_in_feed_url();
std::string_view built_in_public_key();

}  // namespace vrel::updater
