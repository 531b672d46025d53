// vrel-update-install-probe FEED_URL PUBLIC_KEY CA_FILE CACHE_DIR [ARGS...]:
// a test program that runs a real check and a real install through the
// update commands, with the platform's detached installer start, and ends
// with the status the install asks for (0 once the installer runs). Never
// installed; the tests start it as a subprocess.
#include <cstdio>
#include <future>
#include <string>

#include "lib/app_context.hpp"
#include "lib/app_commands.hpp"
#include "lib/command_dispatch.hpp"
#include "common/command/task_runtime.hpp"
#include "updater/commands/update_commands.hpp"

namespace {

// Shows nothing; agrees to the installer's start as a page with nothing
// unsaved does.
class SilentPage : public vrel::PageLink {
 public:
  explicit SilentPage(std::shared_ptr<vrel::updater::AppUpdateState> state) : state_(std::move(state)) {}
  void evaluate(std::string script) override {
    static const std::string kMark = R"({"event":"installing","data":{"confirmation":")";
    const auto at = script.find(kMark);
    if (at == std::string::npos) return;
    const auto start = at + kMark.size();
    state_->give_word(true, script.substr(start, script.find('"', start) - start));
  }
  bool alive() const override { return true; }
  std::string window_label() const override { return "main"; }

 private:
  std::shared_ptr<vrel::updater::AppUpdateState> state_;
};

std::shared_ptr<vrel::updater::AppUpdateState> update_state;

vrel::CommandReply call(vrel::AppHandle& app, const std::string& name, const std::string& body) {
  vrel::CommandCall c;
  c.name = name;
  c.body = std::vector<std::uint8_t>(body.begin(), body.end());
  c.page = std::make_shared<SilentPage>(update_state);
  auto answered = std::make_shared<std::promise<vrel::CommandReply>>();
  auto future = answered->get_future();
  vrel::ReplyFn reply = [answered](vrel::CommandReply r) { answered->set_value(std::move(r)); };
  static const vrel::CommandTable table = *vrel::application_command_table();
  vrel::command_dispatch(table, app, c, reply);
  return future.get();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: vrel-update-install-probe FEED_URL PUBLIC_KEY CA_FILE CACHE_DIR [ARGS...]\n");
    return 2;
  }
  vrel::AppHandle app;
  auto context = vrel::build_app_context(vrel::AssetTable{});
  if (!context) return 3;
  app.context = std::make_shared<const vrel::ApplicationContext>(std::move(*context));
  app.version = app.context->package.version.to_string();
  app.tasks = vrel::TaskRuntime::create();
  update_state = std::make_shared<vrel::updater::AppUpdateState>();
  app.states.manage(update_state);
  auto facility = vrel::updater::make_built_in_facility();
  facility->settings.feed_url = argv[1];
  facility->settings.public_key = argv[2];
  facility->settings.extra_ca_file = argv[3];
  facility->settings.cache_dir = argv[4];
  app.states.manage(facility);
  std::promise<int> exit_status;
  app.exit = [&exit_status](int status) { exit_status.set_value(status); };

  auto checked = call(app, "app_update_check", "{}");
  std::printf("check: %s\n", checked.json.c_str());
  if (checked.kind != vrel::CommandReply::Kind::json) return 4;
  auto installed = call(app, "app_update_install", R"({"onEvent":"__CHANNEL__:1"})");
  if (installed.kind != vrel::CommandReply::Kind::json) {
    std::printf("install: %s\n", installed.json.c_str());
    return 5;
  }
  const int status = exit_status.get_future().get();
  app.tasks->shutdown();
  std::fflush(nullptr);
  return status;
}
