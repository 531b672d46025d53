// The four update commands through the command layer, against the fake
// cloud's server in TLS mode as the download host, with a recording channel
// page and launcher.
#include "updater/commands/update_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>

#include "testing/fake_cloud/fake_cloud.hpp"
#include "lib/app_context.hpp"
#include "testing/command_table.hpp"
#include "testing/fake_page.hpp"
#include "common/command/task_runtime.hpp"
#include "updater/feed.hpp"
#include "updater/https_get.hpp"
#include "updater/signing_for_tests.hpp"

namespace {


namespace fs = std::filesystem;
using vrel::CommandCall;
using vrel::CommandReply;
using vrel::fake_cloud::Exchange;
using vrel::fake_cloud::FakeCloud;
using vrel::fake_cloud::Reply;
using namespace vrel::updater;
using namespace vrel::updater::testing;
using Json = nlohmann::ordered_json;
using Kind = CommandReply::Kind;

constexpr const char* kFeedPath = "/downloads/vrel-office/stable/win-x64/latest.json";
constexpr const char* kPackagePath = "/downloads/vrel-office/0.2.0/vrel-office-0.2.0.run";

// The text an error reply is expected to carry. The ordered JSON type keeps the keys in the order
// written here, so the comparison covers the order of code, message and retryable as well.
std::string error_json(const UpdateCommandError& e) {
  return Json{{"code", e.code}, {"message", e.message}, {"retryable", e.retryable}}.dump();
}

// What the launcher saw at the moment of the start: the arguments, the file's bytes and the
// permission bits of the file and its folder. They are copied then because a later step may change
// or remove the file.
struct Launch {
  std::string program;
  std::vector<std::string> args;
  std::string content;
  unsigned mode = 0;
  unsigned folder_mode = 0;
};

// The confirmation an `installing` event's script carries; empty in any other script.
std::string confirmation_in(const std::string& script) {
  // Matches the event as it is serialized: no spaces, `event` ahead of `data`, and `confirmation`
  // as the first key in it. A change of that layout would make the page look silent and the
  // installs time out.
  static const std::string kMark = R"({"event":"installing","data":{"confirmation":")";
  const auto at = script.find(kMark);
  if (at == std::string::npos) return "";
  const auto start = at + kMark.size();
  // The next quote ends the value; a confirmation consists of hex digits and dashes, so no escaped
  // quote can come earlier.
  const auto end = script.find('"', start);
  return end == std::string::npos ? "" : script.substr(start, end - start);
}

// A page that records its scripts and answers `installing` as the account
// dialog does: with its word on starting the installer, or (`word` empty)
// not at all, as a page that went away.
class AnsweringPage : public vrel::testing::FakePage {
 public:
  explicit AnsweringPage(vrel::AppHandle& app) : app_(app) {}
  void evaluate(std::string script) override {
    // Taken before the script is moved into the base class, which leaves `script` without
    // dependable content.
    const std::string confirmation = confirmation_in(script);
    FakePage::evaluate(std::move(script));
    if (confirmation.empty() || !word) return;
    CommandCall call;
    call.name = "app_update_confirm_install";
    // Put together by hand, without escaping, which holds for hex digits and dashes. For a yes it
    // reads {"proceed":true,"confirmation":"..."}.
    const std::string body = std::string(R"({"proceed":)") + (*word ? "true" : "false") + R"(,"confirmation":")" + confirmation + "\"}";
    call.body = std::vector<std::uint8_t>(body.begin(), body.end());
    call.page = std::make_shared<vrel::testing::FakePage>();
    vrel::ReplyFn reply = answers.reply_fn("confirm");
    // The word goes out from within evaluate, without delay, so an install has to accept it from
    // the moment it sends `installing`.
    vrel::command_dispatch(vrel::testing::application_commands(), app_, call, reply);
  }
  // Three cases: true agrees, false declines, and an empty optional leaves the install without an
  // answer until its time limit.
  std::optional<bool> word = true;
  // Replies to the confirm calls are kept apart from the fixture's sink, where `answer` finds a
  // reply by its position; mixed in, they would shift the positions.
  vrel::testing::ReplySink answers;

 private:
  vrel::AppHandle& app_;
};

// What a check finds in the feed of `feed_for`: the leading v of "v0.2.0" is dropped, and the
// pub_date 2026-07-14T09:05:00Z comes back in another form, with an unpadded hour, a fraction and
// a written-out offset.
const std::string kPendingOverview =
    R"({"currentVersion":"0.1.0","configured":true,"pending":{"version":"0.2.0","currentVersion":"0.1.0",)"
    R"("date":"2026-07-14 9:05:00.0 +00:00:00","notes":"修复若干问题。"}})";
const std::string kEmptyOverview = R"({"currentVersion":"0.1.0","configured":true,"pending":null})";

class UpdateCommands : public ::testing::Test {
 protected:
  // Builds the world from the bottom up: the certificate before the server that presents it, and
  // the server before the settings, since its origin holds the port it listens on. A failed
  // assertion leaves later members unset, which TearDown allows for.
  void SetUp() override {
    folder = fresh_folder("vrel-update-commands");
    key = make_key(folder);
    other_key = make_key(folder, "other");
    auto tls = vrel::fake_cloud::make_loopback_certificate(folder.string());
    ASSERT_TRUE(tls) << tls.error();
    ca_file = tls->certificate_file;
    auto started = FakeCloud::start_tls(*tls);
    ASSERT_TRUE(started) << started.error();
    cloud = std::move(*started);

    auto context = vrel::build_app_context(vrel::AssetTable{});
    ASSERT_TRUE(context);
    app.context = std::make_shared<const vrel::ApplicationContext>(std::move(*context));
    // The running version comes from the application's own package data; the expected overviews
    // count on it being 0.1.0.
    app.version = app.context->package.version.to_string();
    app.tasks = vrel::TaskRuntime::create();
    state = std::make_shared<AppUpdateState>();
    app.states.manage(state);
    facility = std::make_shared<UpdaterFacility>();
    facility->settings.feed_url = cloud->origin() + kFeedPath;
    facility->settings.public_key = key.public_base64;
    facility->settings.extra_ca_file = ca_file;
    facility->settings.check_timeout = std::chrono::seconds(20);
    facility->settings.download_timeout = std::chrono::seconds(60);
    facility->settings.cache_dir = (folder / "cache").string();
    // The space in "a b" shows whether an argument reaches the installer whole or split.
    facility->program_arguments = [] { return std::vector<std::string>{"--automation", "a b"}; };
    // Stands in for the platform's detached start. It runs on the install's task thread, hence the
    // lock, and records the file while it is sure to exist.
    facility->start_installer = [this](const std::string& program, const std::vector<std::string>& args) {
      std::lock_guard lock(mutex);
      Launch launch{program, args, read_file(program)};
      struct stat info{};
      // Masks out the file type and keeps the permission bits, so a private file gives 0700.
      if (::stat(program.c_str(), &info) == 0) launch.mode = info.st_mode & 07777;
      if (::stat(fs::path(program).parent_path().c_str(), &info) == 0) launch.folder_mode = info.st_mode & 07777;
      launches.push_back(std::move(launch));
      // A default-constructed result means success, so the install goes on to its end.
      return vrel::Result<void, std::string>();
    };
    app.states.manage(facility);
    app.exit = [this](int status) {
      std::lock_guard lock(mutex);
      exits.push_back(status);
    };
    app.restart = [this] { ++restarts; };
  }

  void TearDown() override {
    // Tasks stop first: one still running could use the server, the folder or the fixture's
    // members. The null checks cover a SetUp that ended early.
    if (app.tasks) app.tasks->shutdown();
    if (cloud) cloud->stop();
    fs::remove_all(folder);
  }

  std::string package_url() const { return cloud->origin() + kPackagePath; }

  // A signed package served at the package path; the feed offers it.
  std::string signed_package(const std::string& bytes, const TestKey& with) {
    // The package stays in the test folder under one name, and each call overwrites it. The gated
    // download in the busy test reads its bytes from there.
    write_file(folder / "package.run", bytes);
    return sign(with, folder / "package.run");
  }

  void serve_feed(const Json& feed) {
    // A later registration for the same path takes the place of the earlier one; tests rely on
    // this to change what the feed says between two calls. The body is captured by value, so it
    // outlives this call.
    cloud->on_outside_api("GET", kFeedPath, [body = feed.dump()](Exchange& exchange) {
      exchange.send(Reply::text(200, "application/json", body));
    });
  }
  Json feed_for(const std::string& signature, const std::string& url, const char* version = "v0.2.0") {
    // The Windows entry is a decoy with a dead address and a meaningless signature: an install
    // succeeds only if the entry under this platform's first key is picked.
    return Json{{"version", version},
                {"notes", "修复若干问题。"},
                {"pub_date", "2026-07-14T09:05:00Z"},
                {"platforms",
                 {{"windows-x86_64-nsis", {{"url", "https://127.0.0.1:1/w.exe"}, {"signature", "w"}}},
                  {std::string(platform_keys()[0]), {{"url", url}, {"signature", signature}}}}}};
  }
  // The feed offers `bytes`, signed with `with`, served as they are.
  void offer(const std::string& bytes, const TestKey& with) {
    // The check stores address and signature from the feed, while the bytes are fetched by the
    // install. A test can therefore swap the package route after the check and leave the signature
    // as it was.
    serve_feed(feed_for(signed_package(bytes, with), package_url()));
    cloud->on_outside_api("GET", kPackagePath, [bytes](Exchange& exchange) {
      exchange.send(Reply::text(200, "application/octet-stream", bytes));
    });
  }

  // Sends one command through the application's real command table, on the current page, and
  // blocks until its reply is in. Because it blocks, a call that must stay open has to be
  // dispatched by hand.
  CommandReply answer(const std::string& name, std::string body = "{}") {
    CommandCall call;
    call.name = name;
    call.body = std::vector<std::uint8_t>(body.begin(), body.end());
    call.page = page;
    // The reply is expected at the position the sink has reached now. With another call still open
    // this holds only while that call cannot answer first.
    const std::size_t before = sink.size();
    vrel::ReplyFn reply = sink.reply_fn(name);
    EXPECT_TRUE(vrel::command_dispatch(vrel::testing::application_commands(), app, call, reply));
    // A 64 MiB install on a busy machine may take a while: up to 120 s.
    bool arrived = false;
    for (int i = 0; i < 12 && !arrived; ++i) arrived = sink.wait_for(before + 1);
    EXPECT_TRUE(arrived) << name << " was not answered";
    // An error reply in place of the missing one lets the caller's comparisons fail with a
    // readable text instead of reading past the end of the sink.
    if (!arrived) return CommandReply::error("\"no answer\"");
    return sink.at(before).reply;
  }
  // Names channel 7 as the receiver of the events, the number `events` looks for in the page's
  // scripts.
  CommandReply install() { return answer("app_update_install", R"({"onEvent":"__CHANNEL__:7"})"); }

  // The events sent on channel 7 so far.
  std::vector<Json> events() const {
    std::vector<Json> out;
    const std::string prefix = "window.__VREL_IPC__.__channel(7, ";
    for (const auto& script : page->scripts()) {
      if (!script.starts_with(prefix)) continue;
      // What follows the prefix is a second argument, the event and a closing bracket. From `0,
      // {"event":"finished"})` the next line cuts everything through the first comma and space,
      // and pop_back the bracket, which leaves {"event":"finished"}.
      auto rest = script.substr(prefix.size());
      rest = rest.substr(rest.find(", ") + 2);
      rest.pop_back();
      out.push_back(Json::parse(rest));
    }
    return out;
  }
  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& e : events()) names.push_back(e["event"]);
    return names;
  }

  bool cache_is_empty() const {
    const fs::path cache = folder / "cache";
    // A missing folder counts as empty, since an install may be refused before it creates the
    // cache.
    return !fs::exists(cache) || fs::is_empty(cache);
  }

  Json overview() {
    auto reply = answer("app_update_get_state");
    EXPECT_EQ(reply.kind, Kind::json) << reply.json;
    return Json::parse(reply.json);
  }

  // One refused install after a check: no `finished`, nothing written or
  // started, the update pending again and the commands free.
  void expect_refused(const char* name, const std::string& package, const std::function<void()>& arrange,
                      bool after_check, const UpdateCommandError& error, bool events_expected) {
    // A new page for each case, so the events counted below belong to this install alone.
    page = std::make_shared<AnsweringPage>(app);
    facility->settings.extra_ca_file = ca_file;
    offer(package, key);
    // `arrange` runs after `offer` so that it can override it. A change to the feed has to come
    // before the check, which stores what it reads; a change to the download comes after it, so
    // the check still succeeds.
    if (!after_check) arrange();
    ASSERT_EQ(answer("app_update_check").json, kPendingOverview) << name;
    if (after_check) arrange();
    auto reply = install();
    EXPECT_EQ(reply.kind, Kind::error) << name;
    EXPECT_EQ(reply.json, error_json(error)) << name;
    auto names = event_names();
    // A download refused before its body starts, by a redirect or a 404 for instance, need not
    // report anything. Once a body is accepted, `started` has to be the first event.
    if (events_expected) {
      ASSERT_FALSE(names.empty()) << name;
      EXPECT_EQ(names.front(), "started") << name;
    }
    // Neither `finished` nor `installing` may appear: the page must not be told of a complete
    // package, or asked to start one, that was refused.
    for (const auto& event : names) EXPECT_TRUE(event == "started" || event == "progress") << name << ": " << event;
    EXPECT_TRUE(cache_is_empty()) << name;
    EXPECT_TRUE(launches.empty()) << name;
    EXPECT_TRUE(exits.empty()) << name;
    // A flag left set here would turn away later checks and installs as busy.
    EXPECT_FALSE(state->busy.load()) << name;
    facility->settings.extra_ca_file = ca_file;
    EXPECT_EQ(overview().dump(), kPendingOverview) << name;
  }

  fs::path folder;
  TestKey key, other_key;
  std::string ca_file;
  std::unique_ptr<FakeCloud> cloud;
  vrel::AppHandle app;
  std::shared_ptr<AppUpdateState> state;
  std::shared_ptr<UpdaterFacility> facility;
  // Pages keep a reference to `app`, which is declared earlier and so is destroyed after this
  // member.
  std::shared_ptr<AnsweringPage> page = std::make_shared<AnsweringPage>(app);
  vrel::testing::ReplySink sink;
  // Guards `launches` and `exits` where the callbacks fill them from the install's thread.
  std::mutex mutex;
  std::vector<Launch> launches;
  std::vector<int> exits;
  std::atomic<int> restarts{0};
};


TEST_F(UpdateCommands, ACheckKeepsTheUpdateItFoundAndAnswersTheOverview) {
  offer("#!/bin/sh\n", key);
  auto reply = answer("app_update_check");
  ASSERT_EQ(reply.kind, Kind::json) << reply.json;
  EXPECT_EQ(reply.json, kPendingOverview);
  // Asked again through the state command, which shows that the find was stored and not merely
  // returned by the check.
  EXPECT_EQ(overview().dump(), kPendingOverview);
  auto request = cloud->last_request();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method, "GET");
  EXPECT_EQ(request->header("Accept"), "application/json");
  EXPECT_FALSE(state->busy.load());
}

TEST_F(UpdateCommands, NoContentOrNoNewerVersionClearsTheEarlierFind) {
  offer("#!/bin/sh\n", key);
  ASSERT_EQ(answer("app_update_check").json, kPendingOverview);
  cloud->on_outside_api("GET", kFeedPath, [](Exchange& exchange) { exchange.send(Reply{204, {}, ""}); });
  EXPECT_EQ(answer("app_update_check").json, kEmptyOverview);

  // The same version, an older one with a leading v, and a pre-release, which sorts below its
  // release: 0.1.0-rc.1 comes before 0.1.0.
  for (const char* version : {"0.1.0", "v0.0.9", "0.1.0-rc.1"}) {
    ASSERT_EQ(answer("app_update_check").json, kEmptyOverview);
    // Finds the update anew in each round, so that the clearing below starts from a pending one
    // and not from the last round's empty state.
    offer("#!/bin/sh\n", key);
    ASSERT_EQ(answer("app_update_check").json, kPendingOverview);
    // Not newer: no entry is looked up, so one for another platform only is fine.
    serve_feed(Json{{"version", version}, {"platforms", {{"windows-x86_64", {{"url", "https://h/w"}, {"signature", "s"}}}}}});
    EXPECT_EQ(answer("app_update_check").json, kEmptyOverview) << version;
  }
  // Build metadata counts: 0.1.0+b1 is newer than the running 0.1.0.
  serve_feed(feed_for(signed_package("#!/bin/sh\n", key), package_url(), "0.1.0+b1"));
  auto found = Json::parse(answer("app_update_check").json);
  EXPECT_EQ(found["pending"]["version"], "0.1.0+b1");
}

TEST_F(UpdateCommands, AFailedCheckKeepsTheEarlierFind) {
  offer("#!/bin/sh\n", key);
  ASSERT_EQ(answer("app_update_check").json, kPendingOverview);
  const fs::path other_ca_folder = folder / "other-ca";
  fs::create_directory(other_ca_folder);
  auto other_ca = vrel::fake_cloud::make_loopback_certificate(other_ca_folder.string());
  ASSERT_TRUE(other_ca);
  // The port is that of the TLS server; what matters is the plain http scheme in the redirect
  // target.
  const std::string http_origin = "http://127.0.0.1:" + std::to_string(cloud->port());

  // Each case spoils one thing about the feed or its transport. A feed offering 0.3.0 would also
  // replace the pending 0.2.0 if it were accepted, so the unchanged overview proves the refusal.
  const struct {
    const char* name;
    std::function<void()> arrange;
    UpdateCommandError error;
  } cases[] = {
      {"http download url",
       [&] { serve_feed(feed_for("s", "http://127.0.0.1:1/i.run")); },
       UpdateCommandError::configuration_invalid(kUrlNotHttps)},
      {"only a windows entry",
       [&] { serve_feed(Json{{"version", "0.3.0"}, {"platforms", {{"windows-x86_64", {{"url", "https://h/w"}, {"signature", "s"}}}}}}); },
       UpdateCommandError::request_failed()},
      {"pub_date that does not parse",
       [&] { serve_feed(Json{{"version", "0.3.0"}, {"pub_date", "14.07.2026"}, {"url", package_url()}, {"signature", "s"}}); },
       UpdateCommandError::request_failed()},
      {"feed redirected to http",
       [&] {
         cloud->on_outside_api("GET", kFeedPath, [=](Exchange& exchange) {
           exchange.send(Reply{302, {{"Location", http_origin + "/plain.json"}}, ""});
         });
       },
       UpdateCommandError::request_failed()},
      {"a redirect loop past five hops",
       [&] {
         // The feed path redirects to itself, so the chain can end only at the limit on hops.
         cloud->on_outside_api("GET", kFeedPath, [=, this](Exchange& exchange) {
           exchange.send(Reply{302, {{"Location", cloud->origin() + kFeedPath}}, ""});
         });
       },
       UpdateCommandError::request_failed()},
      {"status 500",
       [&] { cloud->on_outside_api("GET", kFeedPath, [](Exchange& e) { e.send(Reply::html_page(500)); }); },
       UpdateCommandError::request_failed()},
      {"feed over 1 MiB announced",
       [&] { serve_feed(Json{{"version", "0.3.0"}, {"notes", std::string(1024 * 1024, 'n')}, {"url", package_url()}, {"signature", "s"}}); },
       UpdateCommandError::request_failed()},
      {"feed over 1 MiB unannounced",
       [&] {
         // The notes alone fill 1,048,576 bytes, and the other fields push the body past 1 MiB.
         // Sent in chunks it announces no length, so the limit has to be applied to the bytes as
         // they arrive.
         std::string body = Json{{"version", "0.3.0"}, {"notes", std::string(1024 * 1024, 'n')}, {"url", package_url()}, {"signature", "s"}}.dump();
         cloud->on_outside_api("GET", kFeedPath, vrel::fake_cloud::script::chunked(200, "application/json", body, 64 * 1024));
       },
       UpdateCommandError::request_failed()},
      {"untrusted certificate",
       [&] {
         // Puts a good feed back so that the certificate is the sole reason for the failure. This
         // case stays last, because nothing restores the certificate file afterwards.
         offer("#!/bin/sh\n", key);
         facility->settings.extra_ca_file = other_ca->certificate_file;
       },
       UpdateCommandError::request_failed()},
  };
  // The find from the start of the test is carried through all the cases; none of them checks
  // successfully in between.
  for (const auto& c : cases) {
    c.arrange();
    auto reply = answer("app_update_check");
    EXPECT_EQ(reply.kind, Kind::error) << c.name;
    EXPECT_EQ(reply.json, error_json(c.error)) << c.name;
    EXPECT_EQ(overview().dump(), kPendingOverview) << c.name;
    EXPECT_FALSE(state->busy.load()) << c.name;
  }
}

TEST_F(UpdateCommands, TheChannelSettingsAreCheckedBeforeAnyRequest) {
  // `configured` says only that address and key are both more than white space: an http address or
  // a broken key counts as configured and fails in the check. White space includes the ideographic
  // and the no-break space, written here as UTF-8 bytes.
  const struct {
    const char* name;
    std::string feed_url;
    std::string public_key;
    bool configured;
    UpdateCommandError error;
  } cases[] = {
      {"both empty", "", "", false, UpdateCommandError::not_configured()},
      {"white-space url", " \t\n\xE3\x80\x80", key.public_base64, false, UpdateCommandError::not_configured()},
      {"white-space key", cloud->origin() + kFeedPath, "\xC2\xA0 ", false, UpdateCommandError::not_configured()},
      {"http feed", "http://127.0.0.1:1/latest.json", key.public_base64, true,
       UpdateCommandError::configuration_invalid(kUrlNotHttps)},
      {"not a url", "downloads/latest.json", key.public_base64, true,
       UpdateCommandError::configuration_invalid(kFeedUrlUnparsable)},
      {"key not Base64", cloud->origin() + kFeedPath, "RWS-not-a-key", true,
       UpdateCommandError::configuration_invalid(kSigningConfigInvalid)},
      {"key line alone", cloud->origin() + kFeedPath, base64("RWQ=\n"), true,
       UpdateCommandError::configuration_invalid(kSigningConfigInvalid)},
  };
  for (const auto& c : cases) {
    facility->settings.feed_url = c.feed_url;
    facility->settings.public_key = c.public_key;
    EXPECT_EQ(overview()["configured"], c.configured) << c.name;
    auto reply = answer("app_update_check");
    EXPECT_EQ(reply.json, error_json(c.error)) << c.name;
  }
  // Several cases name the real server with a bad key, so an empty request list shows that the key
  // is examined before the feed is asked.
  EXPECT_TRUE(cloud->requests().empty());
  // Surrounding white space is not part of the values.
  facility->settings.feed_url = "  " + cloud->origin() + kFeedPath + "\n";
  facility->settings.public_key = "\n" + key.public_base64 + "\n";
  offer("#!/bin/sh\n", key);
  EXPECT_EQ(answer("app_update_check").json, kPendingOverview);
}

TEST_F(UpdateCommands, ADownloadWhoseHttpsOnlyOptionsCannotBeSetSendsNothing) {
  cloud->on_outside_api("GET", kPackagePath, [](Exchange& exchange) { exchange.send(Reply::text(200, "application/octet-stream", "x")); });
  // Builds a fresh request for each attempt, so a refusal set on one does not carry over to the
  // next.
  auto package_get = [&] {
    HttpsGet get;
    get.url = package_url();
    get.accept = "application/octet-stream";
    get.user_agent = updater_user_agent("0.1.0");
    get.max_body = 1024;
    get.extra_ca_file = ca_file;
    return get;
  };
  for (const char* option : {"CURLOPT_PROTOCOLS_STR", "CURLOPT_REDIR_PROTOCOLS_STR", "CURLOPT_SSL_VERIFYPEER"}) {
    HttpsGet get = package_get();
    // Makes the named libcurl option count as one that could not be set. These options keep the
    // transfer and its redirects on https and verify the peer, so going on without one would lose
    // that protection; the request has to fail before anything is sent.
    get.option_refused = [option](std::string_view name) { return name == option; };
    auto answer = https_get(get);
    ASSERT_FALSE(answer) << option;
    EXPECT_EQ(answer.error(), GetFailure::transport) << option;
  }
  EXPECT_TRUE(cloud->requests().empty());
  // The same download with every option set goes through.
  auto answer = https_get(package_get());
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "x");
}

TEST_F(UpdateCommands, AnInstallDownloadsVerifiesWritesAndStartsTheInstallerThenEnds) {
  // The two script lines are 10 and 15 bytes long, so the package has 25 + 100,000 = 100,025
  // bytes, the length expected in the events below.
  const std::string package = "#!/bin/sh\necho installed\n" + std::string(100'000, '#');
  offer(package, key);
  ASSERT_EQ(answer("app_update_check").json, kPendingOverview);
  // The reply is ignored on purpose: after a successful install the window goes away, and events,
  // launch and exit tell the result.
  install();

  auto names = event_names();
  // At the least `started`, one `progress`, `finished` and `installing`.
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(names.front(), "started");
  EXPECT_EQ(names[names.size() - 2], "finished");
  EXPECT_EQ(names.back(), "installing");
  auto all = events();
  EXPECT_EQ(all.front().dump(), R"({"event":"started","data":{"contentLength":100025}})");
  std::uint64_t sum = 0;
  // Skips the first event and the last two. `downloaded` must already include the current chunk,
  // so it is compared after the addition.
  for (std::size_t i = 1; i + 2 < all.size(); ++i) {
    ASSERT_EQ(all[i]["event"], "progress");
    sum += all[i]["data"]["chunkLength"].get<std::uint64_t>();
    EXPECT_EQ(all[i]["data"]["downloaded"], sum);
    EXPECT_EQ(all[i]["data"]["contentLength"], 100025);
  }
  EXPECT_EQ(sum, package.size());
  EXPECT_EQ(all[all.size() - 2].dump(), R"({"event":"finished"})");
  // the question carries a fresh confirmation, which only this channel delivers
  EXPECT_EQ(all.back().size(), 2u);
  EXPECT_TRUE(std::regex_match(all.back()["data"]["confirmation"].get<std::string>(), std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << all.back().dump();

  std::lock_guard lock(mutex);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].content, package);
  EXPECT_EQ(launches[0].mode, 0700u);
  EXPECT_EQ(launches[0].folder_mode, 0700u);
  // The program lies two levels below the cache folder, in a subfolder of its own; that is the
  // folder whose mode is checked above.
  EXPECT_TRUE(fs::path(launches[0].program).parent_path().parent_path() == folder / "cache");
  // The application's own arguments come after the two fixed ones, in their order.
  EXPECT_EQ(launches[0].args, (std::vector<std::string>{"--update", "--args", "--automation", "a b"}));
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_EQ(restarts.load(), 0);
  EXPECT_EQ(cloud->last_request()->header("Accept"), "application/octet-stream");
  // No compressed form is requested: the signature covers the package's bytes as they are served.
  EXPECT_FALSE(cloud->last_request()->header("Accept-Encoding"));
}

TEST_F(UpdateCommands, APageThatSaysNoAtTheLastStepStartsNothingAndKeepsTheUpdatePending) {
  const std::string package = "#!/bin/sh\necho installed\n";
  offer(package, key);
  ASSERT_EQ(answer("app_update_check").json, kPendingOverview);
  // The download and the signature check run to their end; only the last question is answered with
  // no.
  page->word = false;
  auto reply = install();
  EXPECT_EQ(reply.json, error_json(UpdateCommandError::install_not_confirmed()));
  auto names = event_names();
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(names[names.size() - 2], "finished");
  EXPECT_EQ(names.back(), "installing");
  EXPECT_TRUE(launches.empty());
  EXPECT_TRUE(exits.empty());
  EXPECT_EQ(restarts.load(), 0);
  // By now the installer had been verified and the question asked, so an empty cache means that
  // nothing of it was left behind.
  EXPECT_TRUE(cache_is_empty());
  EXPECT_FALSE(state->busy.load());
  EXPECT_EQ(overview().dump(), kPendingOverview);

  // The same update installs once the page agrees.
  page = std::make_shared<AnsweringPage>(app);
  // No second check comes before this: the install that was declined has put the update back.
  install();
  EXPECT_EQ(launches.size(), 1u);
  EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(UpdateCommands, WithoutAYesInTimeOrWithAWordGivenEarlyNothingIsStarted) {
  // Two of the cases wait for the whole time limit, so it is kept short.
  facility->settings.confirm_timeout = std::chrono::milliseconds(300);
  offer("#!/bin/sh\n", key);
  const struct {
    const char* name;
    std::optional<bool> word;
    bool early_yes;  // a yes sent before the install asks
    UpdateCommandError reported;
  } cases[] = {
      {"no", false, false, UpdateCommandError::install_not_confirmed()},
      {"no answer (the page went away)", std::nullopt, false, UpdateCommandError::install_unanswered()},
      {"a yes given before the install asked, then silence", std::nullopt, true, UpdateCommandError::install_unanswered()},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(answer("app_update_check").json, kPendingOverview) << c.name;
    page = std::make_shared<AnsweringPage>(app);
    page->word = c.word;
    if (c.early_yes) {
      // Refused because no install is waiting. It must not be remembered either, or the silent
      // page below would end in a started installer instead of `install_unanswered`.
      EXPECT_EQ(answer("app_update_confirm_install", R"({"proceed":true,"confirmation":""})").json, error_json(UpdateCommandError::not_waiting())) << c.name;
    }
    EXPECT_EQ(install().json, error_json(c.reported)) << c.name;
    EXPECT_EQ(event_names().back(), "installing") << c.name;
    EXPECT_TRUE(launches.empty()) << c.name;
    EXPECT_TRUE(exits.empty()) << c.name;
    EXPECT_TRUE(cache_is_empty()) << c.name;
    EXPECT_FALSE(state->busy.load()) << c.name;
    EXPECT_EQ(overview().dump(), kPendingOverview) << c.name;
  }
  // A late word finds no install waiting for it.
  EXPECT_EQ(answer("app_update_confirm_install", R"({"proceed":true,"confirmation":"x"})").json, error_json(UpdateCommandError::not_waiting()));
  // Missing fields and wrong types: a text or a 1 is not taken as true, and a number is not taken
  // as a confirmation.
  for (const char* body : {"{}", R"({"proceed":"yes","confirmation":"x"})", R"({"proceed":1,"confirmation":"x"})", R"({"proceed":true})",
                           R"({"proceed":true,"confirmation":7})"}) {
    auto reply = answer("app_update_confirm_install", body);
    EXPECT_EQ(reply.kind, Kind::error) << body;
    // These fail while the arguments are read, so the reply is a plain JSON string and not the
    // object with code, message and retryable.
    EXPECT_TRUE(reply.json.starts_with("\"")) << body << ": " << reply.json;
  }
  EXPECT_TRUE(launches.empty());
}

// The page ends or is replaced while the install runs: the word can only come
// through its channel, gone with it. Waiting for it, or before it asked, the
// install is answered "no" at once and keeps the update.
TEST_F(UpdateCommands, APageGoneDuringTheInstallStartsNothingAndKeepsTheUpdatePending) {
  // Longer than the 20 seconds allowed below, so an install that sat out its whole wait would be
  // noticed.
  facility->settings.confirm_timeout = std::chrono::seconds(30);
  offer("#!/bin/sh\n", key);
  // A page that receives the named event and then reports itself gone, once, while the install is
  // still running.
  class LeavingPage : public AnsweringPage {
   public:
    LeavingPage(vrel::AppHandle& app, std::shared_ptr<AppUpdateState> state, std::string at)
        : AnsweringPage(app), state_(std::move(state)), at_(std::move(at)) {}
    void evaluate(std::string script) override {
      const bool leave = script.find(R"({"event":")" + at_ + "\"") != std::string::npos;
      // The base class goes first so that the event is recorded before the page leaves.
      AnsweringPage::evaluate(std::move(script));
      if (leave && !left_) {
        left_ = true;
        state_->page_gone();
      }
    }

   private:
    std::shared_ptr<AppUpdateState> state_;
    std::string at_;
    bool left_ = false;
  };
  // At `installing` the install is about to wait or already waiting. At `started` it has yet to
  // ask, so the departure has to be remembered until then.
  for (const char* at : {"installing", "started"}) {
    ASSERT_EQ(answer("app_update_check").json, kPendingOverview) << at;
    page = std::make_shared<LeavingPage>(app, state, at);
    // The page gives no word of its own, which leaves its departure as the one thing that can end
    // the wait early.
    page->word = std::nullopt;
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(install().json, error_json(UpdateCommandError::install_not_confirmed())) << at;
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20)) << at << ": not the whole wait";
    EXPECT_TRUE(launches.empty()) << at;
    EXPECT_TRUE(exits.empty()) << at;
    EXPECT_TRUE(cache_is_empty()) << at;
    EXPECT_FALSE(state->busy.load()) << at;
    EXPECT_EQ(overview().dump(), kPendingOverview) << at;
  }
  // The page now in the view answers the next install.
  page = std::make_shared<AnsweringPage>(app);
  // The departure counts for the install it interrupted and not for later ones; otherwise this one
  // would be declined as well.
  install();
  EXPECT_EQ(launches.size(), 1u);
}

// Another caller answers while the install waits: without the confirmation of
// the install's own channel its yes is refused, and the page's no stands.
TEST_F(UpdateCommands, OnlyTheWordWithTheInstallsConfirmationCounts) {
  facility->settings.confirm_timeout = std::chrono::milliseconds(2'000);
  offer("#!/bin/sh\n", key);
  ASSERT_EQ(answer("app_update_check").json, kPendingOverview);
  class InterruptingPage : public AnsweringPage {
   public:
    InterruptingPage(vrel::AppHandle& app, std::function<void(const std::string&)> before) : AnsweringPage(app), before_(std::move(before)) {}
    void evaluate(std::string script) override {
      const std::string confirmation = confirmation_in(script);
      // The foreign calls are made before the base class gives the page's own word, so they meet
      // an install that still waits for one.
      if (!confirmation.empty()) before_(confirmation);
      AnsweringPage::evaluate(std::move(script));
    }

   private:
    std::function<void(const std::string&)> before_;
  };
  std::vector<std::string> refused;
  page = std::make_shared<InterruptingPage>(app, [&](const std::string& confirmation) {
    // Nothing, the first character missing, one character too many, 65 characters, which is one
    // over the command's limit of 64, and a short text. Each says yes, so accepting any of them
    // would start the installer.
    for (const std::string& wrong : {std::string(), confirmation.substr(1), confirmation + "0", std::string(65, 'a'), std::string("x")}) {
      // A sink for each call, so that position 0 is sure to be its own reply.
      vrel::testing::ReplySink other;
      CommandCall call;
      call.name = "app_update_confirm_install";
      const std::string body = R"({"proceed":true,"confirmation":")" + wrong + "\"}";
      call.body = std::vector<std::uint8_t>(body.begin(), body.end());
      call.page = std::make_shared<vrel::testing::FakePage>();
      vrel::ReplyFn reply = other.reply_fn("other caller");
      vrel::command_dispatch(vrel::testing::application_commands(), app, call, reply);
      refused.push_back(other.wait_for(1) ? other.at(0).reply.json : "no answer");
    }
  });
  page->word = false;
  // The page's no still counts after five refused attempts, so a wrong confirmation does not use
  // up the question.
  EXPECT_EQ(install().json, error_json(UpdateCommandError::install_not_confirmed()));
  EXPECT_EQ(refused, std::vector<std::string>(5, error_json(UpdateCommandError::not_waiting())));
  EXPECT_TRUE(launches.empty());
}

TEST_F(UpdateCommands, AnInstallThatDoesNotEndTheProcessRestartsTheApplication) {
  // The other way to finish: the install leaves the process running, and the command restarts the
  // application instead of ending it.
  facility->install_ends_process = false;
  offer("#!/bin/sh\n", key);
  ASSERT_EQ(answer("app_update_check").json, kPendingOverview);
  install();
  EXPECT_EQ(restarts.load(), 1);
  EXPECT_TRUE(exits.empty());
}

TEST_F(UpdateCommands, ExactlySixtyFourMebibytesInstallsOneByteMoreDoesNot) {
  // 64 × 1,048,576 = 67,108,864 bytes, the largest size that is accepted.
  const std::string limit(67'108'864, 'x');
  offer(limit, key);
  ASSERT_EQ(answer("app_update_check").json, kPendingOverview);
  auto started = std::chrono::steady_clock::now();
  install();
  std::printf("64 MiB: %.0f ms from install to installing\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
  ASSERT_EQ(launches.size(), 1u);
  // Read back from the file that was started, so the whole package was written and not merely
  // counted.
  EXPECT_EQ(launches[0].content.size(), limit.size());
}

TEST_F(UpdateCommands, RefusedInstallsLeaveNothingBehindAndTheUpdatePending) {
  const std::string package = "#!/bin/sh\necho installed\n" + std::string(200'000, '#');
  const std::string http_origin = "http://127.0.0.1:" + std::to_string(cloud->port());
  const fs::path other_ca_folder = folder / "other-ca";
  fs::create_directory(other_ca_folder);
  auto other_ca = vrel::fake_cloud::make_loopback_certificate(other_ca_folder.string());
  ASSERT_TRUE(other_ca);
  using vrel::fake_cloud::script::stall_in_body;
  using vrel::fake_cloud::script::wrong_length;

  // `events_expected` is true where a body is accepted and the refusal comes later, by its length
  // or its signature, and false where the answer is turned down before its body.
  const struct {
    const char* name;
    std::function<void()> arrange;
    UpdateCommandError error;
    bool events_expected;
    bool after_check = true;  // else before the check, so the check sees it
  } cases[] = {
      {"tampered package",
       [&] {
         // The signature belongs to `package`; one added line break is enough to break it.
         cloud->on_outside_api("GET", kPackagePath, [=](Exchange& e) {
           e.send(Reply::text(200, "application/octet-stream", package + "\n"));
         });
       },
       UpdateCommandError::request_failed(), true},
      {"signed with another key",
       [&] {
         // The bytes at the package route stay the same and only the signature changes. It is part
         // of the feed, so this case has to be arranged before the check.
         serve_feed(feed_for(signed_package(package, other_key), package_url()));
       },
       UpdateCommandError::request_failed(), true, false},
      {"redirect to http",
       [&] {
         cloud->on_outside_api("GET", kPackagePath, [=](Exchange& e) {
           // The target keeps path and port and changes the scheme alone.
           e.send(Reply{302, {{"Location", http_origin + kPackagePath}}, ""});
         });
       },
       UpdateCommandError::request_failed(), false},
      {"download cut short",
       [&] { cloud->on_outside_api("GET", kPackagePath, wrong_length(200, "application/octet-stream", package.size(), package.substr(0, 1000))); },
       UpdateCommandError::request_failed(), true},
      {"untrusted certificate",
       [&] { facility->settings.extra_ca_file = other_ca->certificate_file; },
       UpdateCommandError::request_failed(), false},
      {"status 404",
       [&] { cloud->on_outside_api("GET", kPackagePath, [](Exchange& e) { e.send(Reply::html_page(404)); }); },
       UpdateCommandError::request_failed(), false},
  };
  for (const auto& c : cases) expect_refused(c.name, package, c.arrange, c.after_check, c.error, c.events_expected);
}

TEST_F(UpdateCommands, HttpsRedirectsAreFollowedUpToFive) {
  offer("#!/bin/sh\n", key);
  const Json feed = feed_for(signed_package("#!/bin/sh\n", key), package_url());
  cloud->on_outside_api("GET", "/moved/latest.json", [body = feed.dump()](Exchange& exchange) {
    exchange.send(Reply::text(200, "application/json", body));
  });
  // The feed's own redirect to /hop/1 is the first, 1 to 2, 2 to 3 and 3 to 4 make four, and
  // /hop/4 to /moved/latest.json is the fifth: exactly the number allowed.
  for (int hop = 1; hop <= 4; ++hop) {
    const std::string from = "/hop/" + std::to_string(hop);
    const std::string to = hop == 4 ? "/moved/latest.json" : "/hop/" + std::to_string(hop + 1);
    cloud->on_outside_api("GET", from, [to, this](Exchange& exchange) {
      exchange.send(Reply{301, {{"Location", cloud->origin() + to}}, ""});
    });
  }
  cloud->on_outside_api("GET", kFeedPath, [this](Exchange& exchange) {
    exchange.send(Reply{302, {{"Location", cloud->origin() + "/hop/1"}}, ""});
  });
  EXPECT_EQ(answer("app_update_check").json, kPendingOverview);
}

TEST_F(UpdateCommands, AVerifiedInstallerThatCannotBeWrittenOrStartedFailsAndLeavesNothing) {
  offer("#!/bin/sh\n", key);
  ASSERT_EQ(answer("app_update_check").json, kPendingOverview);
  // The cache folder's place is taken by a file.
  write_file(folder / "cache", "not a folder");
  // Verification has succeeded here and the failure lies in writing, so the error is
  // `install_failed` and not `request_failed`.
  EXPECT_EQ(install().json, error_json(UpdateCommandError::install_failed()));
  EXPECT_TRUE(launches.empty());
  EXPECT_EQ(overview().dump(), kPendingOverview);
  fs::remove(folder / "cache");

  // Now the file can be written but not started. It exists by the time the launcher reports the
  // failure, so the empty cache below shows that it was removed again.
  facility->start_installer = [](const std::string&, const std::vector<std::string>&) {
    return vrel::Result<void, std::string>(vrel::unexpected(std::string("exec format error")));
  };
  // Uses the update that the first failed install put back, without a new check.
  EXPECT_EQ(install().json, error_json(UpdateCommandError::install_failed()));
  EXPECT_TRUE(cache_is_empty());
  EXPECT_TRUE(exits.empty());
  EXPECT_EQ(overview().dump(), kPendingOverview);
  EXPECT_FALSE(state->busy.load());
}

TEST_F(UpdateCommands, OneByteOverTheLimitIsTooLargeWhateverItsSignatureOrLength) {
  const std::string package = "#!/bin/sh\necho installed\n";
  const struct {
    const char* name;
    std::function<void()> arrange;
    UpdateCommandError error;
    bool events_expected;
    bool after_check = true;
  } cases[] = {
      {"67,108,865 bytes, signed",
       [&] {
         // One byte more than 67,108,864, with a valid signature: the size alone is the reason for
         // the refusal. The feed needs the new signature, so this is arranged before the check.
         const std::string big(67'108'865, 'y');
         serve_feed(feed_for(signed_package(big, key), package_url()));
         cloud->on_outside_api("GET", kPackagePath, [big](Exchange& e) { e.send(Reply::text(200, "application/octet-stream", big)); });
       },
       UpdateCommandError::package_too_large(), true, false},
      {"67,108,865 bytes, unannounced and badly signed",
       [&] {
         // Without an announced length the excess shows only by counting. The signature is still
         // that of the small package, so the expected error also tells that the size is reported
         // ahead of the signature.
         cloud->on_outside_api("GET", kPackagePath, vrel::fake_cloud::script::chunked(200, "application/octet-stream",
                                                                                       std::string(67'108'865, 'z'), 1 << 20));
       },
       UpdateCommandError::package_too_large(), true},
  };
  for (const auto& c : cases) expect_refused(c.name, package, c.arrange, c.after_check, c.error, c.events_expected);
}

TEST_F(UpdateCommands, AStalledDownloadEndsAtItsTimeLimit) {
  facility->settings.download_timeout = std::chrono::milliseconds(800);
  offer("#!/bin/sh\n", key);
  ASSERT_EQ(answer("app_update_check").json, kPendingOverview);
  // Announces 5,000 bytes, sends the 10 of the script's first line and then falls silent, so that
  // only the time limit can end the download.
  cloud->on_outside_api("GET", kPackagePath,
                        vrel::fake_cloud::script::stall_in_body(200, "application/octet-stream", 5000, "#!/bin/sh\n"));
  auto reply = install();
  EXPECT_EQ(reply.json, error_json(UpdateCommandError::request_failed()));
  // The 10 bytes that arrived are reported as progress; no `finished` follows.
  EXPECT_EQ(event_names(), (std::vector<std::string>{"started", "progress"}));
  EXPECT_TRUE(cache_is_empty());
  EXPECT_TRUE(launches.empty());
  EXPECT_EQ(overview().dump(), kPendingOverview);
}

TEST_F(UpdateCommands, ADownloadWithoutALengthReportsNullLengths) {
  const std::string package = "#!/bin/sh\n" + std::string(50'000, '#');
  serve_feed(feed_for(signed_package(package, key), package_url()));
  // Chunked transfer carries no Content-Length, so the total is unknown from the first event to
  // the last.
  cloud->on_outside_api("GET", kPackagePath,
                        vrel::fake_cloud::script::chunked(200, "application/octet-stream", package, 4096));
  ASSERT_EQ(answer("app_update_check").json, kPendingOverview);
  install();
  auto all = events();
  ASSERT_GE(all.size(), 4u);
  EXPECT_EQ(all.front().dump(), R"({"event":"started","data":{"contentLength":null}})");
  for (std::size_t i = 1; i + 2 < all.size(); ++i) EXPECT_TRUE(all[i]["data"]["contentLength"].is_null());
  EXPECT_EQ(launches.size(), 1u);

  // A length that is not a decimal number counts as none.
  page = std::make_shared<AnsweringPage>(app);
  // The first install used up the pending update, so it has to be found again.
  ASSERT_EQ(answer("app_update_check").json, kPendingOverview);
  cloud->on_outside_api("GET", kPackagePath, [package](Exchange& e) {
    // The length header says "5e4", which has digits but is no plain decimal number. The body
    // follows in chunks, and the handler stops if the head cannot be sent.
    if (!e.send_head(200, {{"Content-Type", "application/octet-stream"}, {"Content-Length", "5e4"}}, std::nullopt)) return;
    e.write_chunk(package);
    e.end_chunks();
  });
  install();
  all = events();
  ASSERT_GE(all.size(), 4u);
  EXPECT_EQ(all.front().dump(), R"({"event":"started","data":{"contentLength":null}})");
  // Launches add up over the whole test: one from each of the two installs.
  EXPECT_EQ(launches.size(), 2u);
}

TEST_F(UpdateCommands, ACheckDuringAnInstallIsBusyWhileTheStateStillAnswers) {
  offer("#!/bin/sh\n", key);
  ASSERT_EQ(answer("app_update_check").json, kPendingOverview);
  std::mutex gate_mutex;
  std::condition_variable gate;
  bool open = false;
  std::atomic<bool> arrived{false};
  // Holds the download at the server until the test opens the gate, which keeps the install busy
  // for as long as needed. The 20 seconds keep a failing test from blocking the server for good.
  cloud->on_outside_api("GET", kPackagePath, [&](Exchange& e) {
    arrived = true;
    std::unique_lock lock(gate_mutex);
    gate.wait_for(lock, std::chrono::seconds(20), [&] { return open; });
    lock.unlock();
    e.send(Reply::text(200, "application/octet-stream", read_file(folder / "package.run")));
  });
  // Dispatched by hand because `install` would wait for a reply that cannot come while the gate is
  // closed.
  CommandCall call;
  call.name = "app_update_install";
  const std::string body = R"({"onEvent":"__CHANNEL__:7"})";
  call.body = std::vector<std::uint8_t>(body.begin(), body.end());
  call.page = page;
  vrel::ReplyFn reply = sink.reply_fn("install");
  ASSERT_TRUE(vrel::command_dispatch(vrel::testing::application_commands(), app, call, reply));
  // Once the request has reached the server, the install surely holds the busy flag; without this
  // wait the check below could get there first.
  ASSERT_TRUE(FakeCloud::wait_until([&] { return arrived.load(); }, std::chrono::seconds(20)));

  EXPECT_EQ(answer("app_update_check").json, error_json(UpdateCommandError::busy()));
  // Uses another channel number, so it is a separate call, refused because of the running install
  // and not because of its channel.
  EXPECT_EQ(answer("app_update_install", R"({"onEvent":"__CHANNEL__:8"})").json, error_json(UpdateCommandError::busy()));
  EXPECT_EQ(overview().dump(), kEmptyOverview);  // taken by the running install
  {
    std::lock_guard lock(gate_mutex);
    open = true;
  }
  gate.notify_all();
  // Waits for the installer's start before leaving, since the server's handler refers to local
  // variables of this test.
  ASSERT_TRUE(FakeCloud::wait_until([&] { std::lock_guard l(mutex); return !launches.empty(); }, std::chrono::seconds(20)));
}

TEST_F(UpdateCommands, NothingPendingAndABrokenStateAreRefused) {
  // No check has run, so there is nothing to install; the refusal comes before the first event.
  EXPECT_EQ(install().json, error_json(UpdateCommandError::not_available()));
  EXPECT_TRUE(events().empty());
  offer("#!/bin/sh\n", key);
  // Makes the shared state count as unusable. The commands that need it must report that, and the
  // failed attempts must not leave the busy flag set.
  state->broken = true;
  for (const char* name : {"app_update_get_state", "app_update_check"})
    EXPECT_EQ(answer(name).json, error_json(UpdateCommandError::state_unavailable())) << name;
  EXPECT_EQ(install().json, error_json(UpdateCommandError::state_unavailable()));
  EXPECT_FALSE(state->busy.load());
}

}  // namespace
