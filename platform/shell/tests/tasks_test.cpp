// Work off the main thread: tasks run on threads of their own, delayed ones wait on the scheduler's clock,
// and ending the app cancels and waits for them.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "shell_fixture.h"

namespace qv::shell {
namespace {

using namespace std::chrono_literals;

class Tasks : public testing::ShellFixture {
 protected:
  void SetUp() override { build(); }
};

TEST_F(Tasks, SpawnRunsOnAnotherThread) {
  std::promise<std::thread::id> ran;
  app->spawn([&] { ran.set_value(std::this_thread::get_id()); });
  auto id = ran.get_future();
  ASSERT_EQ(id.wait_for(5s), std::future_status::ready);
  EXPECT_NE(id.get(), std::this_thread::get_id());
}

TEST_F(Tasks, SpawnAfterWaitsForTheSchedulersClock) {
  std::atomic<int> runs{0};
  app->spawn_after(20s, [&] { runs++; });
  scheduler.advance(19999ms);
  EXPECT_EQ(runs.load(), 0);
  scheduler.advance(1ms);
  app.reset();  // waits for the task
  EXPECT_EQ(runs.load(), 1);
}

TEST_F(Tasks, EndingTheAppCancelsTheStopTokenAndWaitsForRunningTasks) {
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  auto token = app->stop_token();
  app->spawn([&, token] {
    started = true;
    while (!token->cancelled()) std::this_thread::yield();
    finished = true;
  });
  while (!started) std::this_thread::yield();
  app.reset();
  EXPECT_TRUE(finished.load());
}

TEST_F(Tasks, NothingSpawnsFromATimerThatFiresAfterTheAppEnded) {
  std::atomic<int> runs{0};
  app->spawn_after(1s, [&] { runs++; });
  app.reset();
  scheduler.advance(2s);
  EXPECT_EQ(runs.load(), 0);
}

TEST_F(Tasks, RestartEndsTheLoopAndIsOnlyRecordedWhenTheAppDidNotRun) {
  ASSERT_TRUE(app->launch().ok());
  std::thread([this] { app->restart(); }).join();
  EXPECT_TRUE(app->restart_requested());
  EXPECT_TRUE(app->exit_requested());
  // Destroying an app whose run() never ended starts nothing (this test would otherwise start itself).
  app.reset();
}

}  // namespace
}  // namespace qv::shell
