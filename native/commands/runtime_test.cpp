// The runtime's promises: the blocking pool never starves a task that waits
// on it, the async mutex serves waiters (and places queued ahead) in arrival
// order, a lock whose holder threw stays unavailable, and events reach only
// the windows they should, in emission order; what a blocking job or a
// background task throws is written to the crash log, a line for each of
// many failing at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <latch>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/use_future.hpp>

#include "commands/async_mutex.hpp"
#include "commands/guarded.hpp"
#include "commands/runtime.hpp"
#include "platform/fatal_report.hpp"
#include "records/record.hpp"
#include "testing/fake_page.hpp"
#include "testing/temporary_folder.hpp"

namespace tovrane::commands {
namespace {

template <class T>
T run_to_end(Runtime& runtime, Task<T> task) {
  std::promise<T> done;
  auto future = done.get_future();
  boost::asio::co_spawn(runtime, std::move(task), [&done](std::exception_ptr error, T value) {
    if (error)
      done.set_exception(error);
    else
      done.set_value(std::move(value));
  });
  return future.get();
}

TEST(Runtime, BlockingJobsWaitingOnEachOtherNeverStarve) {
  Runtime runtime(2);
  // Every job spins until all have started: only a pool that grows on
  // demand finishes.
  constexpr int depth = 16;
  std::atomic<int> started{0};
  std::vector<std::future<Result<void>>> results;
  for (int i = 0; i < depth; ++i) {
    results.push_back(boost::asio::co_spawn(runtime, run_blocking([&started] {
                                              ++started;
                                              while (started < depth)
                                                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                            }),
                                            boost::asio::use_future));
  }
  // A pool that could not grow would leave these waiting forever.
  for (auto& r : results) {
    ASSERT_EQ(r.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(r.get().ok());
  }
  EXPECT_GE(runtime.blocking_pool().thread_count(), static_cast<std::size_t>(depth));
}

// Shutdown never waits on a job stuck in a system call, and the job, once it
// does return, answers nobody: the runtime it would post to is gone.
TEST(Runtime, ShutdownLeavesAStuckBlockingJobBehind) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  std::atomic<bool> entered{false};
  auto runtime = std::make_unique<Runtime>(2, std::chrono::milliseconds(100));
  auto abandoned = boost::asio::co_spawn(*runtime, run_blocking([&entered, read_end = pipe_ends[0]] {
    entered = true;
    char byte;
    [[maybe_unused]] ssize_t count = ::read(read_end, &byte, 1);
  }),
                                         boost::asio::use_future);
  while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  auto destroyed = std::async(std::launch::async, [&runtime] { runtime.reset(); });
  const bool prompt = destroyed.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Let the job return either way, so a failure does not hang the suite.
  ASSERT_EQ(::write(pipe_ends[1], "x", 1), 1);
  EXPECT_TRUE(prompt);
  destroyed.wait();
  // The job has its byte now and returns into a runtime that is gone.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

// A library's per-thread state is torn down as its thread ends; the pool's
// end must wait for that too, or the process exits under it.
struct SlowThreadState {
  std::atomic<bool>* torn_down = nullptr;
  ~SlowThreadState() {
    if (!torn_down) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    *torn_down = true;
  }
};

TEST(Runtime, ThePoolsEndWaitsForItsThreadsToEndWhole) {
  for (auto idle_timeout : {std::chrono::milliseconds(10), std::chrono::milliseconds(10000)}) {
    std::atomic<bool> torn_down{false};
    {
      BlockingPool pool(idle_timeout);
      std::promise<void> ran;
      pool.submit([&] {
        thread_local SlowThreadState state;
        state.torn_down = &torn_down;
        ran.set_value();
      });
      ran.get_future().wait();
      // With the short idle time the thread leaves on its own first, and a
      // later job's submit joins it.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      pool.submit([] {});
    }
    EXPECT_TRUE(torn_down) << "idle timeout " << idle_timeout.count() << " ms";
  }
}

TEST(Runtime, AsyncMutexServesWaitersInArrivalOrder) {
  Runtime runtime(4);
  AsyncMutex<std::vector<int>> mutex;
  auto holder =
      run_to_end(runtime, [&]() -> Task<AsyncMutex<std::vector<int>>::Lock> { co_return co_await mutex.lock(); }());
  std::vector<std::future<void>> waiters;
  for (int i = 0; i < 20; ++i) {
    waiters.push_back(boost::asio::co_spawn(
        runtime,
        // Parameters, not captures: a coroutine outlives its lambda object.
        [](AsyncMutex<std::vector<int>>& shared, int value) -> Task<void> {
          auto lock = co_await shared.lock();
          lock->push_back(value);
        }(mutex, i),
        boost::asio::use_future));
    // Each waiter is queued before the next is spawned.
    while (mutex.waiting() < static_cast<std::size_t>(i) + 1) std::this_thread::yield();
  }
  holder.release();
  for (auto& w : waiters) w.get();
  auto order = run_to_end(runtime, [&]() -> Task<std::vector<int>> {
    auto lock = co_await mutex.lock();
    co_return *lock;
  }());
  std::vector<int> expected(20);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(order, expected);
}

// A place taken in the queue keeps its turn while its taker works without
// the lock, and a place dropped untaken never keeps the lock from others.
TEST(Runtime, AsyncMutexQueuedPlacesKeepTheirTurn) {
  using Mutex = AsyncMutex<std::vector<int>>;
  Runtime runtime(4);
  Mutex mutex;
  auto holder = run_to_end(runtime, [&]() -> Task<Mutex::Lock> { co_return co_await mutex.lock(); }());
  auto first = mutex.queue(runtime.get_executor());
  auto dropped_waiting = mutex.queue(runtime.get_executor());
  auto later = boost::asio::co_spawn(
      runtime,
      [](Mutex& shared) -> Task<void> {
        auto lock = co_await shared.lock();
        lock->push_back(2);
      }(mutex),
      boost::asio::use_future);
  while (mutex.waiting() < 3) std::this_thread::yield();
  { auto gone = std::move(dropped_waiting); }  // dropped before its turn
  holder.release();
  // Taken only after the later waiter queued: still served first.
  run_to_end(runtime, [](Mutex::Queued place) -> Task<int> {
    auto lock = co_await place.take();
    lock->push_back(1);
    co_return 0;
  }(std::move(first)));
  later.get();

  // Dropped as its turn comes, before or after: the lock passes on.
  { auto granted_then_dropped = mutex.queue(runtime.get_executor()); }
  auto order = run_to_end(runtime, [&]() -> Task<std::vector<int>> {
    auto lock = co_await mutex.lock();
    co_return *lock;
  }());
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// In a process of its own: the crash log's handlers are the whole process's.
TEST(Runtime, ExceptionsCaughtInBlockingJobsAndTasksGoToTheCrashLog) {
  tovrane::testing::TemporaryFolder reports;
  pid_t child = ::fork();
  if (child == 0) {
    platform::install_fatal_report(reports.path());
    Runtime runtime(2);
    auto failed = run_to_end(runtime, []() -> Task<std::string> {
      auto outcome = co_await run_blocking([]() -> int { throw std::runtime_error("disk gone"); });
      co_return outcome.ok() ? std::string("ran") : outcome.error();
    }());
    // The job's failure still answers the task, as before.
    if (failed.find("panicked with message \"disk gone\"") == std::string::npos) ::_exit(3);
    runtime.spawn([]() -> Task<void> {
      throw 7;
      co_return;
    }());
    // Until the task's line is in.
    for (int wait = 0; wait < 1000; ++wait) {
      for (const auto& entry : std::filesystem::directory_iterator(reports.path()))
        if (tovrane::testing::read_file(entry.path()).find("non-string") != std::string::npos) ::_exit(0);
      ::usleep(10000);
    }
    ::_exit(4);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::string log;
  for (const auto& entry : std::filesystem::directory_iterator(reports.path())) {
    EXPECT_THAT(entry.path().filename().string(), ::testing::MatchesRegex("native-panic-[0-9]+\\.log"));
    log += tovrane::testing::read_file(entry.path());
  }
  // Each names the place that started the work.
  EXPECT_THAT(log, ::testing::ContainsRegex("timestamp=[0-9]+ thread=blocking-pool "
                                            "location=native/commands/runtime_test\\.cpp:[0-9]+:[0-9]+ "
                                            "panic=disk gone\n"));
  EXPECT_THAT(log, ::testing::ContainsRegex("timestamp=[0-9]+ thread=[^ ]+ "
                                            "location=native/commands/runtime_test\\.cpp:[0-9]+:[0-9]+ "
                                            "panic=non-string panic payload\n"));
}

// Many threads failing at once: none of their lines is taken for a failure
// inside another's writing.
TEST(Runtime, EveryOneOfManyConcurrentCaughtFailuresLeavesItsLine) {
  constexpr int failing_calls = 64;
  tovrane::testing::TemporaryFolder reports;
  pid_t child = ::fork();
  if (child == 0) {
    platform::install_fatal_report(reports.path());
    std::latch start(failing_calls);
    std::vector<std::thread> threads;
    for (int index = 0; index < failing_calls; ++index)
      threads.emplace_back([&start, index] {
        start.arrive_and_wait();
        try {
          throw std::runtime_error("call " + std::to_string(index) + " failed");
        } catch (...) {
          report_caught_panic(std::current_exception(), "native/commands/runtime_test.cpp:1:1");
        }
      });
    for (auto& thread : threads) thread.join();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::string log;
  for (const auto& entry : std::filesystem::directory_iterator(reports.path()))
    log += tovrane::testing::read_file(entry.path());
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), failing_calls) << log;
  for (int index = 0; index < failing_calls; ++index)
    EXPECT_NE(log.find(" panic=call " + std::to_string(index) + " failed\n"), std::string::npos) << index;
}

TEST(Guarded, AHolderThatThrowsLeavesTheStateUnavailable) {
  Guarded<int> state("Search state is unavailable", 1);
  ASSERT_TRUE(state.lock().ok());
  try {
    auto locked = state.lock();
    **locked = 2;
    throw std::runtime_error("mid-update");
  } catch (const std::runtime_error&) {
  }
  auto again = state.lock();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "Search state is unavailable");
}

TEST(Events, NameRule) {
  for (const char* name : {"", "file-changes", "a/b:c_d", "café", "名前", "x٣"})
    EXPECT_TRUE(is_valid_event_name(name)) << name;
  for (const char* name : {"a.b", "a b", "a!", "\xff"}) EXPECT_FALSE(is_valid_event_name(name)) << name;
}

TEST(Events, DeliveryModesAndOrder) {
  Application app;
  CommandTable table;
  testing::FakeChannel channel(app, table);
  auto main = channel.window("main");
  auto other = channel.window("workspace-1");
  auto third = channel.window("workspace-2");
  main->listeners().add("workspace-search-batch", std::nullopt, 1);
  other->listeners().add("workspace-search-batch", std::string("main"), 2);
  third->listeners().add("workspace-search-batch", std::string("workspace-1"), 3);

  // Window emission from main: global listeners and those bound to "main".
  ASSERT_TRUE(app.emit_from(*main, "workspace-search-batch", std::string("one")).ok());
  EXPECT_EQ(main->events().size(), 1u);
  EXPECT_EQ(other->events().size(), 1u);
  EXPECT_TRUE(third->events().empty());
  EXPECT_EQ(records::to_json(main->events()[0]),
            R"({"event":"workspace-search-batch","windowLabel":"main","payload":"one"})");

  // Broadcasts reach every window, no source label.
  ASSERT_TRUE(app.emit_all("lan-share-error", std::string("x")).ok());
  EXPECT_EQ(third->events("lan-share-error").size(), 1u);
  EXPECT_TRUE(third->events("lan-share-error")[0].find("windowLabel")->is_null());

  // Targeted: one label; a missing label delivers nothing and succeeds.
  ASSERT_TRUE(app.emit_to("workspace-2", "file-changes", records::Value()).ok());
  ASSERT_TRUE(app.emit_to("nobody", "file-changes", records::Value()).ok());
  EXPECT_EQ(third->events("file-changes").size(), 1u);
  EXPECT_TRUE(main->events("file-changes").empty());

  // One thread's emissions arrive in order.
  std::thread emitter([&] {
    for (int i = 0; i < 200; ++i) (void)app.emit_to("main", "seq", records::Value(i));
  });
  emitter.join();
  auto seq = main->events("seq");
  ASSERT_EQ(seq.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(seq[i].find("payload")->as_unsigned(), static_cast<std::uint64_t>(i));
}

}  // namespace
}  // namespace tovrane::commands
