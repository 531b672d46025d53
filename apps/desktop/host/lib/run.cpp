#include "lib/run.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cloud/ai/ai_run_registry.hpp"
#include "cloud/auth/auth_manager.hpp"
#include "cloud/client/cloud_client.hpp"
#include "common/command/app_handle.hpp"
#include "common/command/task_runtime.hpp"
#include "file_session/file_session.hpp"
#include "lib/app_commands.hpp"
#include "lib/app_context.hpp"
#include "lib/asset_table.hpp"
#include "lib/bridge_router.hpp"
#include "lib/command_dispatch.hpp"
#include "platform/window_shell.hpp"
#include "updater/app_update_state.hpp"
#include "updater/commands/update_commands.hpp"

namespace vrel {

namespace {

constexpr std::size_t kStartupStackSize = 8 * 1024 * 1024;

// The dialog facility on this platform: the page's alert and confirm call the
// facility's message and confirm commands, which the window is not granted,
// so an alert shows nothing and a confirmation's promise fails.
constexpr std::string_view kDialogFacilityScript = R"js(
(function () {
  const bridge = window.__VREL_IPC__;
  if (!bridge) return;
  window.alert = function (message) {
    bridge.invoke('dialog|message', { message: String(message) }).catch(function () {});
  };
  window.confirm = function (message) {
    return bridge.invoke('dialog|confirm', { message: String(message) });
  };
})();
)js";

// Marks the page as driven by WebDriver, only with --automation: the engine
// module then lists its live instances and their controllers there so that end-to-end tests can
// change a document as the assistant will, without a user-facing way in.
constexpr std::string_view kAutomationMarkScript = R"js(
Object.defineProperty(window, '__VREL_AUTOMATION__', { value: Object.freeze({ engines: new Map(), controllers: new Map() }) });
)js";

// Test-only start-up faults, honoured only together with --automation so that
// an ordinary start can never be made to fail this way.
enum class StartupFault { none, context, cloud_client };

StartupFault startup_fault(bool automation) {
  if (!automation) return StartupFault::none;
  const char* value = std::getenv("VREL_TEST_STARTUP_FAULT");
  if (!value) return StartupFault::none;
  if (std::strcmp(value, "context") == 0) return StartupFault::context;
  if (std::strcmp(value, "cloud-client") == 0) return StartupFault::cloud_client;
  return StartupFault::none;
}

[[noreturn]] void fatal(const std::string& text, int status) {
  std::fprintf(stderr, "%s\n", text.c_str());
  platform::exit_process(status);
}

struct ContextJob {
  StartupFault fault;
  std::optional<Result<ApplicationContext, std::string>> result;
};

// Builds the context on a thread of its own with an 8 MiB stack; the calling
// thread waits for it.
Result<ApplicationContext, std::string> build_context_on_startup_thread(StartupFault fault) {
  ContextJob job{fault, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStartupStackSize);
  pthread_t thread;
  int error = pthread_create(
      &thread, &attr,
      +[](void* p) -> void* {
        auto* job = static_cast<ContextJob*>(p);
        if (job->fault == StartupFault::context)
          job->result = unexpected(std::string("the built-in configuration was refused (test fault)"));
        else
          job->result = build_app_context(embedded_asset_table());
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (error != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(error), 101);
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

// Test-only, with --automation alone: the page without its policy, so that
// the end-to-end tests reach what the host itself does about a page that a
// javascript: address replaced.
bool without_page_policy(bool automation) {
  const char* value = automation ? std::getenv("VREL_TEST_WITHOUT_PAGE_POLICY") : nullptr;
  return value && std::strcmp(value, "1") == 0;
}

platform::SchemeResponse serve(const AssetTable& assets, std::string_view path, bool with_policy) {
  auto asset = serve_asset(assets, path);
  if (!asset) return {404, {}, {}, asset.error().message};
  if (!with_policy) asset->content_security_policy.clear();
  return {200, std::move(asset->media_type), std::move(asset->body), {}, std::move(asset->content_security_policy)};
}

}  // namespace

void run(std::span<const std::string_view> args, std::shared_ptr<updater::UpdaterFacility> updater_facility) {
  const bool automation = std::find(args.begin(), args.end(), "--automation") != args.end();
  const StartupFault fault = startup_fault(automation);
  // Like the start-up faults, a cloud on this machine is for test runs only.
  cloud::honour_loopback_base_url(automation);

  // The managed states, registered empty; the account state follows once
  // the window exists.
  auto app = std::make_shared<AppHandle>();
  app->states.manage(file_session::make_file_session_store());
  app->states.manage(std::make_shared<ai::AiRunRegistry>());
  app->states.manage(std::make_shared<updater::AppUpdateState>());

  // The set-up step: creates the account state (and with it the cloud
  // client) once the window exists; its failure ends the process.
  auto setup = [app, fault]() -> Result<void, std::string> {
    const std::string version = app->context->package.version.to_string();
    auto manager = fault == StartupFault::cloud_client
                       ? Result<std::shared_ptr<cloud::AuthManager>, cloud::CloudError>(
                             unexpected(cloud::CloudError::protocol("无法初始化 Vrel Cloud 网络客户端。")))
                       : cloud::AuthManager::create(version, [tasks = std::weak_ptr(app->tasks)](std::function<void()> job) {
                           auto runtime = tasks.lock();
                           return runtime && runtime->spawn_blocking(std::move(job));
                         });
    if (!manager) return unexpected(manager.error().message);
    app->states.manage(std::move(*manager));
    return {};
  };

  // The dialog facility (its page script), then the updater facility:
  // the update channel of this build and the platform's installer start.
  std::vector<std::string> facility_scripts{std::string(kDialogFacilityScript)};
  if (automation) facility_scripts.emplace_back(kAutomationMarkScript);
  app->states.manage(updater_facility ? std::move(updater_facility) : updater::make_built_in_facility());

  // The command dispatcher over every subsystem's rows; names it does not
  // know get the bridge's text.
  auto merged = application_command_table();
  if (!merged) fatal("failed to set up the commands: " + merged.error(), 101);
  auto commands = std::make_shared<const CommandTable>(std::move(*merged));

  // The application context, built on a thread with a large stack.
  auto context = build_context_on_startup_thread(fault);
  if (!context) fatal("failed to create the application context: " + context.error(), 101);
  app->context = std::make_shared<const ApplicationContext>(std::move(*context));
  app->version = app->context->package.version.to_string();
  app->exit = [](int status) { platform::leave_application(status, false); };
  app->restart = [] { platform::leave_application(0, true); };
  app->tasks = TaskRuntime::create();

  // The event loop.
  if (auto loop = platform::init_event_loop(); !loop) fatal("failed to run Vrel Office: " + loop.error(), 101);

  // When the loop is ready: the window, then the set-up step.
  platform::run_event_loop([app, automation, setup, commands, facility_scripts] {
    const ApplicationContext& ctx = *app->context;
    for (const WindowSettings& window : ctx.config.windows) {
      if (!window.create_at_start) continue;
      platform::WindowSpec spec;
      spec.label = window.label;
      spec.title = window.title;
      spec.width = window.width;
      spec.height = window.height;
      spec.min_width = window.min_width;
      spec.min_height = window.min_height;
      spec.resizable = window.resizable;
      spec.maximizable = window.maximizable;
      spec.minimizable = window.minimizable;
      spec.closable = window.closable;
      spec.shadow = window.shadow;
      spec.theme = window.theme;
      spec.decorated = window.decorations;
      spec.background = {window.background.r, window.background.g, window.background.b, window.background.a};
      spec.icon_rgba = ctx.window_icon;
      spec.icon_size = 32;
      spec.url = std::string(platform::kAppOrigin) + "/" + window.url;
      spec.data_identifier = ctx.config.identifier;
      spec.start_scripts = facility_scripts;
      spec.automation = automation;
      BridgeRouterSetup bridge;
      bridge.dispatch = [app, commands](CommandCall& call, ReplyFn& reply) {
        return command_dispatch(*commands, *app, call, reply);
      };
      bridge.body_limit = [commands](std::string_view name) {
        const Command* command = commands->find(name);
        return command ? command->largest_body : kDefaultLargestBody;
      };
      bridge.answers_oversized_body = [commands](std::string_view name) {
        const Command* command = commands->find(name);
        return command && command->answers_oversized_body;
      };
      for (const Command& command : commands->rows())
        if (command.answers_bytes) bridge.byte_reply_commands.emplace_back(command.name);
      bridge.granted = [app](std::string_view label, std::string_view name) {
        return app->context->permissions.allows(name, label, true);
      };
      // What the page started and waits for ends with it: an assistant run
      // would go on reading a stream nobody sees, and an install would wait
      // for a word that can no longer come.
      bridge.page_gone = [app] {
        const std::size_t cancelled = app->states.get<ai::AiRunRegistry>()->cancel_all();
        if (cancelled > 0)
          std::fprintf(stderr, "vrel-office: the page is gone; cancelled %zu assistant runs\n", cancelled);
        app->states.get<updater::AppUpdateState>()->page_gone();
      };
      auto router = AppBridgeRouter::create(std::move(bridge));
      if (!router) fatal("failed to set up the window " + window.label + ": " + router.error(), 1);
      platform::ShellHooks hooks;
      hooks.serve = [app, with_policy = !without_page_policy(automation)](std::string_view path) {
        return serve(app->context->assets, path, with_policy);
      };
      hooks.router = std::move(*router);
      if (auto created = platform::create_window(spec, std::move(hooks)); !created)
        fatal("failed to set up the window " + window.label + ": " + created.error(), 1);
    }
    if (auto ready = setup(); !ready) fatal("failed to set up Vrel Office: " + ready.error(), 1);
  });
}

}  // namespace vrel
