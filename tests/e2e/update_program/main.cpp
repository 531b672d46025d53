// vrel-office-update-e2e: the real program with its update channel taken from
// the environment, for the end-to-end update test only. It is never built
// into vrel-office (a test checks that the variable names are absent there):
// an installed program takes its channel from its build settings alone.
#include <cstdlib>
#include <string_view>
#include <vector>

#include "lib/run.hpp"
#include "updater/commands/update_commands.hpp"

namespace {

std::string from_env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto facility = vrel::updater::make_built_in_facility();
  facility->settings.feed_url = from_env("VREL_E2E_UPDATE_FEED_URL");
  facility->settings.public_key = from_env("VREL_E2E_UPDATE_PUBLIC_KEY");
  facility->settings.extra_ca_file = from_env("VREL_E2E_UPDATE_CA_FILE");
  vrel::run(args, facility);
}
