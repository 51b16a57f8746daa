#include "qv/sys/keychain.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace qv::sys {
namespace {

// Both backends must behave the same for the operations the notch store uses.
void exercise(Keychain& k, const std::string& service) {
  EXPECT_EQ(k.read(service, "device-token"), std::nullopt);
  k.write(service, "device-token", "first_token_value_1234");
  EXPECT_EQ(k.read(service, "device-token"), "first_token_value_1234");
  k.write(service, "device-token", "second-token-value-5678");
  EXPECT_EQ(k.read(service, "device-token"), "second-token-value-5678");
  EXPECT_EQ(k.read(service, "other-account"), std::nullopt);
  EXPECT_EQ(k.read(service + ".other", "device-token"), std::nullopt);
  k.remove(service, "device-token");
  EXPECT_EQ(k.read(service, "device-token"), std::nullopt);
  k.remove(service, "device-token");  // removing nothing is fine
}

TEST(MemoryKeychain, ReadWriteReplaceAndRemoveByServiceAndAccount) {
  auto k = make_memory_keychain();
  exercise(*k, "com.example.notch");
}

// These run only under the keyring wrapper (QV_REQUIRE_SECRET_SERVICE set), on its private bus: on the
// caller's bus they would write to the developer's own login keyring. There a missing Secret Service is a
// failure.
bool secret_service_or_skip() {
  if (!std::getenv("QV_REQUIRE_SECRET_SERVICE")) return false;
  if (secret_service_reachable()) return true;
  ADD_FAILURE() << "no Secret Service answers on the session bus";
  return false;
}

TEST(SecretServiceKeychain, RoundTripsThroughARealSecretService) {
  if (!secret_service_or_skip()) GTEST_SKIP() << "runs only on the keyring wrapper's private bus";
  auto k = make_secret_service_keychain();
  std::string service = "qv.test.keychain." + std::to_string(::getpid());
  exercise(*k, service);
}

// The asynchronous calls never block and run in the order they were made: a remove made right after a
// write lands after it, and a read made after both sees their result.
TEST(SecretServiceKeychain, AsynchronousCallsRunInOrderOnTheMainLoop) {
  if (!secret_service_or_skip()) GTEST_SKIP() << "runs only on the keyring wrapper's private bus";
  auto k = make_secret_service_keychain();
  std::string service = "qv.test.keychain.async." + std::to_string(::getpid());
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::vector<std::optional<std::string>> reads;
  auto read = [&] {
    k->read_async(service, "device-token", [&](std::optional<std::string> v) { reads.push_back(v); });
  };
  k->write_async(service, "device-token", "primeiro-token");
  read();
  k->remove_async(service, "device-token");
  read();
  k->write_async(service, "device-token", "segundo token");
  k->write_async(service, "device-token", "terceiro token");
  k->read_async(service, "device-token", [&](std::optional<std::string> v) {
    reads.push_back(v);
    g_main_loop_quit(loop);
  });
  EXPECT_TRUE(reads.empty());  // nothing answered inside the calls
  guint guard = g_timeout_add_seconds(
      20,
      [](gpointer l) {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  g_source_remove(guard);
  g_main_loop_unref(loop);
  EXPECT_EQ(reads,
            (std::vector<std::optional<std::string>>{"primeiro-token", std::nullopt, "terceiro token"}));
  k->remove(service, "device-token");
}

// Without a Secret Service the secret lives in the process only, and the one line on standard error names
// the account but never the secret. Runs in a fresh process, so no bus connection is cached yet.
TEST(SecretServiceKeychainDeathTest, WithoutASecretServiceKeepsTheSecretForThisRunOnly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qv-test-bus", 1);
        ::unsetenv("DISPLAY");
        auto k = make_secret_service_keychain();
        testing::internal::CaptureStderr();
        k->write("qv.test", "device-token", "secret_value_never_logged_42");
        std::string err = testing::internal::GetCapturedStderr();
        if (k->read("qv.test", "device-token") != "secret_value_never_logged_42") std::_Exit(1);
        if (err.find("secret_value_never_logged_42") != std::string::npos) std::_Exit(2);
        if (err.find("keychain: ") != 0 || err.find("device-token") == std::string::npos) std::_Exit(3);
        if (err.find('\n') != err.size() - 1) std::_Exit(4);  // exactly one line
        k->remove("qv.test", "device-token");
        if (k->read("qv.test", "device-token")) std::_Exit(5);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qv::sys
