/*
 * Carries an update from the feed to a running installer in two separate calls that meet in
 * `AppUpdateState`. A check asks the feed and stores what it found as the pending update; an
 * install takes that update out, downloads it into memory, verifies its signature, waits for the
 * page's word, and only then writes and starts the installer. Both take the busy hold first, so
 * they exclude each other, while the overview can be read at any time. An install that fails after
 * taking the update puts it back.
 */
#include "updater/updater.hpp"

#include <limits>

#include "common/random_id.hpp"
#include "updater/feed.hpp"
#include "updater/https_get.hpp"
#include "updater/installer_file.hpp"
#include "updater/minisign.hpp"
#include "updater/semver.hpp"

namespace vrel::updater {
namespace {

using Json = nlohmann::ordered_json;

// An absent text stays in the object as null instead of dropping its key; an empty text stays an
// empty string.
Json nullable(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Tests only that both settings hold something after trimming. A malformed URL or key still counts
// as configured here and is refused later by `check_for_update`.
bool configured(const UpdateSettings& settings) {
  return !trim_white_space(settings.feed_url).empty() && !trim_white_space(settings.public_key).empty();
}

// Compares against the room left above `a`, because `a + b` itself could wrap. With `a` two below
// the maximum and `b` 5, 5 > 2 holds and the result is the maximum.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

Json length_json(std::optional<std::uint64_t> length) { return length ? Json(*length) : Json(nullptr); }

// Success has two forms: an empty optional means the feed offers nothing newer, a filled one is
// the update to store. Transport and parse failures all become `request_failed`.
Result<std::optional<AvailableUpdate>, UpdateCommandError> ask_feed(const UpdaterFacility& facility,
                                                                   const std::string& feed_url,
                                                                   const std::string& current_version) {
  HttpsGet get;
  get.url = feed_url;
  get.accept = "application/json";
  get.user_agent = updater_user_agent(current_version);
  get.timeout = facility.settings.check_timeout;
  get.max_body = kMaxFeedBytes;
  get.refuse_announced_over_max = true;
  get.extra_ca_file = facility.settings.extra_ca_file;
  auto answer = https_get(get);
  if (!answer) return unexpected(UpdateCommandError::request_failed());
  // Status 204 carries no body, so it has to be answered before the parser sees an empty text.
  if (answer->status == 204) return std::optional<AvailableUpdate>();

  auto feed = parse_feed(answer->body);
  if (!feed) return unexpected(UpdateCommandError::request_failed());
  auto running = Version::parse(current_version);
  if (!running) return unexpected(UpdateCommandError::request_failed());
  // The order is strict: a running 1.2.0 gets nothing from a feed at 1.2.0 or 1.1.9, but is
  // offered 1.2.1.
  if (!(*running < feed->version)) return std::optional<AvailableUpdate>();

  // Looked up only once the feed is known to be newer, so a feed lacking this platform is no error
  // for an up-to-date program.
  auto entry = select_entry(*feed, platform_keys());
  if (!entry) return unexpected(UpdateCommandError::request_failed());
  // The package URL comes from the feed, not the settings, so it needs its own HTTPS check.
  switch (check_update_url(entry->url)) {
    case UrlCheck::ok: break;
    case UrlCheck::unparsable: return unexpected(UpdateCommandError::request_failed());
    case UrlCheck::not_https: return unexpected(UpdateCommandError::configuration_invalid(kUrlNotHttps));
  }
  // Holds what the later install needs from this check, including the timeout; the key and the
  // extra CA file are read from the facility again at install time.
  AvailableUpdate update;
  update.version = feed->version.to_string();
  update.current_version = current_version;
  update.date = feed->date;
  update.notes = feed->notes;
  update.download_url = entry->url;
  update.signature = entry->signature;
  update.download_timeout = facility.settings.download_timeout;
  return std::optional<AvailableUpdate>(std::move(update));
}

// Downloads and verifies; the bytes are kept only when the signature holds.
Result<std::string, UpdateCommandError> fetch_verified(const AvailableUpdate& update,
                                                                    const UpdaterFacility& facility,
                                                                    const EventSink& send) {
  auto key = parse_public_key(std::string(trim_white_space(facility.settings.public_key)));
  if (!key) return unexpected(UpdateCommandError::request_failed());

  HttpsGet get;
  get.url = update.download_url;
  get.accept = "application/octet-stream";
  get.user_agent = updater_user_agent(update.current_version);
  get.timeout = update.download_timeout;
  get.max_body = kMaxPackageBytes;
  get.extra_ca_file = facility.settings.extra_ca_file;
  // Makes `started` go out once, just before the first progress event. A body without chunks sends
  // neither.
  bool started = false;
  std::uint64_t downloaded = 0;
  auto on_chunk = [&](std::string_view chunk, std::optional<std::uint64_t> content_length) {
    if (!started) {
      started = true;
      send(Json{{"event", "started"}, {"data", {{"contentLength", length_json(content_length)}}}});
    }
    // Added before sending, so the event's total includes its own chunk: chunks of 1000 and 500
    // bytes report 1000, then 1500.
    downloaded = saturating_add(downloaded, chunk.size());
    send(Json{{"event", "progress"},
              {"data",
               {{"chunkLength", chunk.size()}, {"downloaded", downloaded}, {"contentLength", length_json(content_length)}}}});
  };
  auto answer = https_get(get, on_chunk);
  if (!answer) {
    // Too large wins over everything else: the rest was never looked at.
    return unexpected(answer.error() == GetFailure::too_large ? UpdateCommandError::package_too_large()
                                                              : UpdateCommandError::request_failed());
  }
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(answer->body.data()), answer->body.size());
  // The signature covers the whole body, so nothing can be accepted until the transfer is
  // complete.
  if (!verify_minisign(bytes, update.signature, *key)) return unexpected(UpdateCommandError::request_failed());
  // A member of a local is not moved implicitly; without `std::move` up to 64 MiB would be copied.
  return std::move(answer->body);
}

}  // namespace

std::string updater_user_agent(const std::string& current_version) { return "VrelOffice-Updater/" + current_version; }

// Takes no busy hold, which lets `check_for_update` call it while holding one itself.
Result<Json, UpdateCommandError> build_app_update_overview(AppUpdateState& state, const UpdateSettings& settings,
                                                          const std::string& current_version) {
  // The fields are copied into JSON inside the callback, so no reference to the pending update
  // outlives it.
  auto pending = state.with_pending([](std::optional<AvailableUpdate>& pending) -> Json {
    if (!pending) return Json(nullptr);
    return Json{{"version", pending->version},
                {"currentVersion", pending->current_version},
                {"date", nullable(pending->date)},
                {"notes", nullable(pending->notes)}};
  });
  if (!pending) return unexpected(pending.error());
  return Json{{"currentVersion", current_version}, {"configured", configured(settings)}, {"pending", std::move(*pending)}};
}

Result<Json, UpdateCommandError> check_for_update(AppUpdateState& state, const UpdaterFacility& facility,
                                                 const std::string& current_version) {
  // A local, so the hold lasts through the request, the store and the overview built at the end.
  BusyHold hold(state);
  if (!hold.held()) return unexpected(UpdateCommandError::busy());
  const std::string feed_url(trim_white_space(facility.settings.feed_url));
  const std::string public_key(trim_white_space(facility.settings.public_key));
  // Comes before the format checks, so a blank setting reports `not_configured` and not an invalid
  // configuration.
  if (feed_url.empty() || public_key.empty()) return unexpected(UpdateCommandError::not_configured());
  switch (check_update_url(feed_url)) {
    case UrlCheck::ok: break;
    case UrlCheck::unparsable: return unexpected(UpdateCommandError::configuration_invalid(kFeedUrlUnparsable));
    case UrlCheck::not_https: return unexpected(UpdateCommandError::configuration_invalid(kUrlNotHttps));
  }
  // A key that cannot verify anything is refused before any request.
  if (!parse_public_key(public_key)) return unexpected(UpdateCommandError::configuration_invalid(kSigningConfigInvalid));

  auto found = ask_feed(facility, feed_url, current_version);
  if (!found) return unexpected(found.error());
  // Assigned even when the feed had nothing, which clears an update found earlier. A failed check
  // has already returned and leaves the earlier one in place.
  auto stored = state.with_pending([&](std::optional<AvailableUpdate>& pending) { pending = std::move(*found); });
  if (!stored) return unexpected(stored.error());
  return build_app_update_overview(state, facility.settings, current_version);
}

Result<void, UpdateCommandError> install_update(AppUpdateState& state, const UpdaterFacility& facility,
                                                const EventSink& send) {
  BusyHold hold(state);
  if (!hold.held()) return unexpected(UpdateCommandError::busy());
  // Read before the long download, so the word awaited later is tied to the page value from the
  // start of the install.
  const std::uint64_t page = state.page();
  auto taken = state.with_pending([](std::optional<AvailableUpdate>& pending) {
    std::optional<AvailableUpdate> out = std::move(pending);
    // Moving from an optional leaves it engaged with a moved-from value; without the reset the
    // state would still seem to hold an update.
    pending.reset();
    return out;
  });
  if (!taken) return unexpected(taken.error());
  if (!*taken) return unexpected(UpdateCommandError::not_available());
  AvailableUpdate update = std::move(**taken);

  // Every failure from here on puts the update back, so the user can retry.
  auto fail = [&](UpdateCommandError error) -> Result<void, UpdateCommandError> {
    // Moves `update` away, so each use of `fail` must be followed by leaving the function. If the
    // restore fails, its error replaces the original one.
    auto restored = state.with_pending([&](std::optional<AvailableUpdate>& pending) { pending = std::move(update); });
    if (!restored) return unexpected(restored.error());
    return unexpected(std::move(error));
  };

  auto bytes = fetch_verified(update, facility, send);
  if (!bytes) return fail(bytes.error());
  // The transfer already stops past the limit; this keeps the rule in one sight.
  if (bytes->size() > kMaxPackageBytes) return fail(UpdateCommandError::package_too_large());
  send(Json{{"event", "finished"}});
  // Ready for the word before the page can hear `installing` and answer;
  // the answer must carry the confirmation only this channel delivers.
  const std::string confirmation = random_uuid_v4();
  state.await_word(confirmation, page);
  send(Json{{"event", "installing"}, {"data", Json{{"confirmation", confirmation}}}});
  // Three outcomes: no value when no word came in time, false for a refusal, true to go on.
  const std::optional<bool> word = state.take_word(facility.settings.confirm_timeout);
  if (!word) return fail(UpdateCommandError::install_unanswered());
  if (!*word) return fail(UpdateCommandError::install_not_confirmed());

  // Written only after a yes, so a refused or unanswered install leaves no installer file behind.
  auto written = write_installer(updates_cache_dir(facility.settings.cache_dir),
                                 std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  if (!written) return fail(UpdateCommandError::install_failed());
  // `clear` alone keeps the capacity; the shrink request asks for the package's memory back before
  // the installer starts.
  bytes->clear();
  bytes->shrink_to_fit();
  // The program's own arguments follow `--args`: for a single argument `a.docx` the list is
  // `--update --args a.docx`.
  std::vector<std::string> args{"--update", "--args"};
  if (facility.program_arguments) {
    for (auto& arg : facility.program_arguments()) args.push_back(std::move(arg));
  }
  // An unset launcher counts as a failed start, because calling an empty `std::function` would
  // throw.
  auto started = facility.start_installer ? facility.start_installer(written->file.string(), args)
                                          : Result<void, std::string>(unexpected(std::string("no installer start")));
  if (!started) {
    // The file goes before the update is put back; a retry downloads and verifies afresh.
    remove_installer(*written);
    return fail(UpdateCommandError::install_failed());
  }
  return {};
}

}  // namespace vrel::updater
