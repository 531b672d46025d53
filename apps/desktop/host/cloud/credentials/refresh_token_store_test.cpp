/*
 * Checks RefreshTokenStore against the in-memory back end, where entries, call counts and scripted
 * failures are open to the test. Store joins a fresh keyring to a token store whose jobs run on
 * their own threads. The tests act through the token store and then look into the keyring to see
 * what was really written. The last test swaps in runners that refuse or drop the job.
 */
#include "cloud/credentials/refresh_token_store.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "cloud/credentials/in_memory_credential_backend.hpp"

namespace vrel::cloud {
namespace {

using Op = InMemoryCredentialBackend::Op;

// Stands in for the blocking pool with one thread per job. Nothing joins it: the token store waits
// for the job's result, and the job holds its own references to what it uses.
bool run_detached(std::function<void()> job) {
  std::thread(std::move(job)).detach();
  return true;
}

// The keyring must stay declared before the store, because members are initialised in that order
// and the store is built from it.
struct Store {
  std::shared_ptr<InMemoryCredentialBackend> keyring = std::make_shared<InMemoryCredentialBackend>();
  RefreshTokenStore store{keyring, run_detached};
  std::optional<std::string> stored() const { return keyring->secret(kCredentialService, kCredentialAccount); }
};

TEST(RefreshTokenStore, LoadsTheSecretAsStoredAndBlankAsNone) {
  struct Case {
    std::optional<std::string> secret;
    std::optional<std::string> loaded;
  };
  // The ideographic space U+3000 and the no-break space U+00A0 count as white space too. The last
  // row shows that padding around a real token survives loading.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t\n\u3000\u00a0", std::nullopt},
      {"rt_1", "rt_1"},
      {"  rt_1 \u3000", "  rt_1 \u3000"},
  };
  for (const auto& c : cases) {
    Store s;
    if (c.secret) s.keyring->put(kCredentialService, kCredentialAccount, *c.secret);
    auto loaded = s.store.load_refresh_token();
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(*loaded, c.loaded);
    // A blank entry is left where it is.
    EXPECT_EQ(s.stored(), c.secret);
  }
}

TEST(RefreshTokenStore, SavesUntrimmedReplacesAndRefusesBlank) {
  Store s;
  ASSERT_TRUE(s.store.save_refresh_token("first"));
  ASSERT_TRUE(s.store.save_refresh_token(" second "));
  EXPECT_EQ(s.keyring->entry_count(), 1u);
  EXPECT_EQ(s.stored(), " second ");
  EXPECT_EQ(s.keyring->label(kCredentialService, kCredentialAccount), "Vrel Office 云端登录凭据");

  // Counting calls around the blank save shows that no write was attempted, which the unchanged
  // entry alone would not prove.
  const auto sets = s.keyring->calls(Op::set);
  auto blank = s.store.save_refresh_token(" \u3000");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), CloudError::credential_store("服务器返回了无效的登录凭据，未保存本次登录。"));
  EXPECT_EQ(s.keyring->calls(Op::set), sets) << "the store is not touched";
  EXPECT_EQ(s.stored(), " second ");
}

TEST(RefreshTokenStore, DeletingNothingSucceeds) {
  Store s;
  ASSERT_TRUE(s.store.delete_refresh_token());
  ASSERT_TRUE(s.store.save_refresh_token("rt"));
  ASSERT_TRUE(s.store.delete_refresh_token());
  EXPECT_FALSE(s.stored());
}

TEST(RefreshTokenStore, FailuresBecomeFixedSentences) {
  const CloudError unavailable = CloudError::credential_store("无法访问系统安全凭据存储，请确认系统钥匙串可用后重试。");
  const CloudError ended = CloudError::credential_store("系统安全凭据任务意外终止。");
  struct Case {
    const char* name;
    // A plain function pointer is enough because the scripts capture nothing.
    void (*script)(InMemoryCredentialBackend&);
    CloudError expected;
  };
  const Case cases[] = {
      {"get fails", [](InMemoryCredentialBackend& k) { k.fail_next(Op::get); }, unavailable},
      {"set fails", [](InMemoryCredentialBackend& k) { k.fail_next(Op::set); }, unavailable},
      {"remove fails", [](InMemoryCredentialBackend& k) { k.fail_next(Op::remove); }, unavailable},
      {"install fails", [](InMemoryCredentialBackend& k) { k.fail_next(Op::install); }, unavailable},
      {"get throws", [](InMemoryCredentialBackend& k) { k.throw_next(Op::get); }, ended},
      {"set throws", [](InMemoryCredentialBackend& k) { k.throw_next(Op::set); }, ended},
      {"remove throws", [](InMemoryCredentialBackend& k) { k.throw_next(Op::remove); }, ended},
  };
  for (const auto& c : cases) {
    Store s;
    // This save installs the back end and leaves an entry that the failing operation must not
    // change.
    ASSERT_TRUE(s.store.save_refresh_token("kept")) << c.name;
    // Installation happened with that save; script it again for the next one.
    if (std::string(c.name) == "install fails") {
      // The store above is already installed and would not call install again, so the scripted
      // failure needs a store that has done nothing yet.
      Store fresh;
      c.script(*fresh.keyring);
      auto loaded = fresh.store.load_refresh_token();
      ASSERT_FALSE(loaded) << c.name;
      EXPECT_EQ(loaded.error(), c.expected) << c.name;
      continue;
    }
    c.script(*s.keyring);
    CloudError error;
    // The start of the case name picks the operation: "get" loads, "set" saves, anything else
    // deletes. A new case must be named to match.
    if (std::string(c.name).starts_with("get")) {
      error = s.store.load_refresh_token().error();
    } else if (std::string(c.name).starts_with("set")) {
      error = s.store.save_refresh_token("new").error();
    } else {
      error = s.store.delete_refresh_token().error();
    }
    EXPECT_EQ(error, c.expected) << c.name;
    EXPECT_EQ(s.stored(), "kept") << c.name << ": a failed operation leaves the entry";
  }
}

TEST(RefreshTokenStore, AFailedInstallationIsTriedAgainByTheNextOperation) {
  Store s;
  s.keyring->fail_next(Op::install);
  ASSERT_FALSE(s.store.load_refresh_token());
  ASSERT_TRUE(s.store.save_refresh_token("rt"));
  ASSERT_TRUE(s.store.load_refresh_token());
  // The failed load counts as one install call and the save as the second; the final load finds
  // the flag set and makes none.
  EXPECT_EQ(s.keyring->calls(Op::install), 2u) << "installed once it worked, then not again";
}

TEST(RefreshTokenStore, AJobThatCannotStartEndsAbnormally) {
  auto keyring = std::make_shared<InMemoryCredentialBackend>();
  // A false return ends run_job before it waits on the future.
  RefreshTokenStore stopped(keyring, [](std::function<void()>) { return false; });
  auto loaded = stopped.load_refresh_token();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message, "系统安全凭据任务意外终止。");
  // A runner that drops the job unrun: the waiter is not left hanging.
  RefreshTokenStore dropping(keyring, [](std::function<void()> job) {
    // Clearing the function destroys the job and with it the promise. The runner still reports a
    // start, so run_job goes on to wait and is woken by the broken promise.
    job = nullptr;
    return true;
  });
  auto saved = dropping.save_refresh_token("rt");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "系统安全凭据任务意外终止。");
}

}  // namespace
}  // namespace vrel::cloud
