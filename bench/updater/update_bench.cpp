// The time an install of a 64 MiB package takes on loopback: from the start
// of the install to its `installing` event (download over TLS, signature
// check), and on to the installer's start (private file written and synced).
// Run: ninja -C build bench-updater
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "testing/fake_cloud/fake_cloud.hpp"
#include "updater/feed.hpp"
#include "updater/signing_for_tests.hpp"
#include "updater/updater.hpp"

using namespace vrel::updater;
using Clock = std::chrono::steady_clock;

int main() {
  const auto folder = testing::fresh_folder("vrel-update-bench");
  const auto key = testing::make_key(folder);
  auto tls = vrel::fake_cloud::make_loopback_certificate(folder.string());
  if (!tls) return std::fprintf(stderr, "%s\n", tls.error().c_str()), 1;
  auto cloud = vrel::fake_cloud::FakeCloud::start_tls(*tls);
  if (!cloud) return std::fprintf(stderr, "%s\n", cloud.error().c_str()), 1;

  const std::string package(kMaxPackageBytes, 'x');
  // The file exists only to be signed; the server answers with the string in memory.
  testing::write_file(folder / "package.run", package);
  const std::string signature = testing::sign(key, folder / "package.run");
  // Offers 0.2.0 to a program that will report 0.1.0, under the first of this build's platform
  // keys, with the signature made above.
  const std::string feed =
      nlohmann::json{{"version", "0.2.0"},
                     {"platforms",
                      {{std::string(platform_keys()[0]),
                        {{"url", (*cloud)->origin() + "/p.run"}, {"signature", signature}}}}}}
          .dump();
  (*cloud)->on_outside_api("GET", "/latest.json", [feed](vrel::fake_cloud::Exchange& e) {
    e.send(vrel::fake_cloud::Reply::text(200, "application/json", feed));
  });
  (*cloud)->on_outside_api("GET", "/p.run", [&package](vrel::fake_cloud::Exchange& e) {
    // The handler refers to the package instead of holding its own copy, so the string must
    // outlive every request the server answers.
    e.send(vrel::fake_cloud::Reply::text(200, "application/octet-stream", package));
  });

  UpdaterFacility facility;
  facility.settings.feed_url = (*cloud)->origin() + "/latest.json";
  facility.settings.public_key = key.public_base64;
  // The server's own certificate is passed as an extra authority, so the client can verify the TLS
  // connection to loopback.
  facility.settings.extra_ca_file = tls->certificate_file;
  facility.settings.cache_dir = (folder / "cache").string();
  Clock::time_point started_at;
  // Takes the place of launching the installer: it notes the time and reports success, so nothing
  // is executed and the install can run to its end.
  facility.start_installer = [&](const std::string&, const std::vector<std::string>&) {
    started_at = Clock::now();
    return vrel::Result<void, std::string>();
  };

  std::vector<double> to_installing, to_start;
  for (int run = 0; run < 5; ++run) {
    AppUpdateState state;
    // Each run starts from a fresh state, and the check must come first to fill it for the
    // install. It stays outside the timed span.
    if (!check_for_update(state, facility, "0.1.0")) return std::fprintf(stderr, "check failed\n"), 1;
    Clock::time_point installing_at;
    std::size_t events = 0;
    const auto begin = Clock::now();
    auto installed = install_update(state, facility, [&](const nlohmann::ordered_json& event) {
      ++events;
      // Other events are only counted. Both times are measured from the same begin, so the second
      // figure includes the first.
      if (event["event"] == "installing") installing_at = Clock::now();
    });
    if (!installed) return std::fprintf(stderr, "install failed: %s\n", installed.error().code.c_str()), 1;
    to_installing.push_back(std::chrono::duration<double, std::milli>(installing_at - begin).count());
    to_start.push_back(std::chrono::duration<double, std::milli>(started_at - begin).count());
    // Clears what the run left in the cache, so that the next one cannot profit from it; this
    // happens after both times are taken.
    std::filesystem::remove_all(folder / "cache");
    std::printf("run %d: installing after %.0f ms, installer started after %.0f ms (%zu events)\n", run + 1,
                to_installing.back(), to_start.back(), events);
  }
  std::sort(to_installing.begin(), to_installing.end());
  std::sort(to_start.begin(), to_start.end());
  // With five sorted values, index 2 is the median; a different number of runs needs a different
  // index.
  std::printf("64 MiB on loopback, median of 5: %.0f ms to installing, %.0f ms to the installer's start\n",
              to_installing[2], to_start[2]);
  (*cloud)->stop();
  std::filesystem::remove_all(folder);
  return 0;
}
