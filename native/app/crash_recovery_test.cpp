// Crash recovery across runs: markers, failure records, live instances,
// processes that were killed or died of a signal.
#include "app/crash_recovery.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <stdexcept>

#include "app/frame_test_support.hpp"
#include "app/startup.hpp"
#include "platform/fatal_report.hpp"

namespace tovrane::app {
namespace {

using tovrane::testing::read_file;
using tovrane::testing::write_file;

namespace fs = std::filesystem;
using testing::TemporaryFolder;

// Takes the place of process_runs_since and declares each earlier run gone, so the made-up process
// ids below are handled alike whatever the machine happens to be running.
bool nobody_alive(std::uint32_t, std::uint64_t) { return false; }

// Turns a missing report into "null", so one string comparison covers presence, field order and
// explicit nulls.
std::string report_json(const std::optional<PreviousCrash>& crash) {
  return crash ? records::to_document(*crash) : "null";
}

TEST(CrashRecovery, EarlierRunsBecomeOneReport) {
  // Stops right after the stack, so that each case can add its own times and version.
  const std::string unexpected =
      std::string(R"({"kind":"unexpected-exit","message":")") + unexpected_exit_message + R"(","stack":null,)";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string report;
  };
  // Without a failure record occurredAt falls back to the marker's startedAt, as in "killed", and
  // to 0 when the marker cannot be read. In "panic wins" the panic at 15 beats the error at 20, so
  // the kind of record decides within one run, not its time. In "latest of several" run 1 counts
  // as 500, run 2 as 900 through its error although it started at 300, and run 3 as 0, so run 2 is
  // reported.
  const std::vector<Case> cases = {
      {"clean", {}, "null"},
      {"killed",
       {{"4120.session.json", R"({"pid":4120,"startedAt":1733990400000,"appVersion":"0.1.5"})"}},
       unexpected + R"("occurredAt":1733990400000,"startedAt":1733990400000,"appVersion":"0.1.5"})"},
      {"interface error",
       {{"7.session.json", R"({"pid":7,"startedAt":10,"appVersion":"0.1.4"})"},
        {"7.error.json", R"({"kind":"renderer-error","message":"boom","stack":"at x","occurredAt":20})"}},
       R"({"kind":"renderer-error","message":"boom","stack":"at x","occurredAt":20,"startedAt":10,"appVersion":"0.1.4"})"},
      {"panic wins",
       {{"7.session.json", R"({"pid":7,"startedAt":10,"appVersion":"0.1.4"})"},
        {"7.error.json", R"({"kind":"renderer-error","message":"boom","occurredAt":20})"},
        {"7.panic.json",
         R"j({"kind":"native-panic","message":"p","stack":"at unknown (thread main)","occurredAt":15})j"}},
       R"j({"kind":"native-panic","message":"p","stack":"at unknown (thread main)","occurredAt":15,"startedAt":10,"appVersion":"0.1.4"})j"},
      {"unreadable marker",
       {{"9.session.json", R"({"pid":9})"}},
       unexpected + R"("occurredAt":0,"startedAt":0,"appVersion":null})"},
      {"latest of several",
       {{"1.session.json", R"({"pid":1,"startedAt":500,"appVersion":"a"})"},
        {"2.session.json", R"({"pid":2,"startedAt":300,"appVersion":"b"})"},
        {"2.error.json", R"({"kind":"k","message":"m","occurredAt":900})"},
        {"3.session.json", "garbage"}},
       R"({"kind":"k","message":"m","stack":null,"occurredAt":900,"startedAt":300,"appVersion":"b"})"},
      {"records without a marker",
       {{"5.panic.json", R"({"kind":"native-panic","message":"p","occurredAt":15})"}},
       "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryFolder data;
    fs::create_directories(data.path() / "crash-recovery");
    for (const auto& [name, text] : c.files) write_file(data.path() / "crash-recovery" / name, text);
    // A leading process id is enough for a file to be cleaned up, whatever follows it. The next
    // two names do not start with a number and have to survive.
    write_file(data.path() / "crash-recovery" / "4120.notes.txt", "x");
    write_file(data.path() / "crash-recovery" / "notes.txt", "x");
    write_file(data.path() / "crash-recovery" / "abc.session.json", "x");
    // A marker in the data folder itself: start removes it without reporting it, as "clean" has
    // this file too and still expects "null".
    write_file(data.path() / "runtime-active-v2", "");
    CrashRecovery recovery;
    recovery.start(data.path(), data.path() / "logs", "0.1.5", 4242, nobody_alive);
    EXPECT_EQ(report_json(recovery.take_previous_crash()), c.report);
    EXPECT_EQ(report_json(recovery.take_previous_crash()), "null");
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(data.path() / "crash-recovery"))
      left.insert(entry.path().filename().string());
    // The same set holds for each case, so "5.panic.json" is deleted too although no marker goes
    // with it and nothing is reported.
    EXPECT_EQ(left, (std::set<std::string>{"4242.session.json", "notes.txt", "abc.session.json"}));
    EXPECT_FALSE(fs::exists(data.path() / "runtime-active-v2"));
    // Parsed instead of compared as text, because the start time in it is not known here.
    auto marker = records::read_document<SessionMarker>(read_file(data.path() / "crash-recovery/4242.session.json"));
    ASSERT_TRUE(marker.ok());
    EXPECT_EQ(marker->pid, 4242u);
    EXPECT_EQ(marker->app_version, "0.1.5");
  }
}

TEST(CrashRecovery, CleanExitErrorsAndMarkerWrites) {
  TemporaryFolder data;
  CrashRecovery recovery;
  recovery.record_session_error("k", "m", std::nullopt);  // not started: nothing
  recovery.start(data.path(), std::nullopt, "0.1.5", 4242, nobody_alive);
  auto folder = data.path() / "crash-recovery";
  // Kept for the comparison at the end: a marker written again must carry the first start time,
  // not a new one.
  auto marker = read_file(folder / "4242.session.json");
  std::string long_message;
  // Each round adds one character of two bytes, 10000 bytes in all. The stored message is cut to
  // 8000 bytes, which is 4000 whole characters.
  for (int i = 0; i < 5000; ++i) long_message += "\xC3\xA9";
  recovery.record_session_error("renderer-crash", long_message, std::nullopt);
  auto error = records::read_document<CaughtFailure>(read_file(folder / "4242.error.json"));
  ASSERT_TRUE(error.ok());
  EXPECT_EQ(error->message.size(), 8000u);
  EXPECT_FALSE(error->stack);
  // A record may also leave the stack out and still be read, so only the raw text shows that null
  // is written explicitly.
  EXPECT_NE(read_file(folder / "4242.error.json").find(R"("stack":null)"), std::string::npos);
  recovery.clean_exit();
  EXPECT_FALSE(fs::exists(folder / "4242.session.json"));
  EXPECT_FALSE(fs::exists(folder / "4242.error.json"));
  // A clean exit removes the files but keeps the folder and the marker text in memory, so the
  // marker can be put back afterwards.
  recovery.write_session_marker();
  EXPECT_EQ(read_file(folder / "4242.session.json"), marker);
}

// Its records will sit beside secrets: its user's only, whatever the umask.
TEST(CrashRecovery, WhatItWritesIsPrivate) {
  TemporaryFolder data;
  // A umask of 0 takes no permission bits away, so the modes read below are the ones that were
  // asked for. A umask of 077 would turn 0666 into 0600 and hide a mode that is too wide.
  const mode_t saved = ::umask(0);
  CrashRecovery recovery;
  recovery.start(data.path(), data.path() / "logs", "0.1.5", 4343, nobody_alive);
  recovery.record_session_error("k", "m", std::nullopt);
  auto notice = claim_installed_version_notice(data.path(), "0.1.5");
  ::umask(saved);
  // The umask belongs to the whole process and is restored before this line, because a failed
  // ASSERT leaves the test at once.
  ASSERT_TRUE(notice.ok());
  auto mode_of = [](const fs::path& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    // Drops the file type and keeps the permission bits together with set-user-id, set-group-id
    // and sticky, so an unexpected one of these fails the comparison as well.
    return status.st_mode & 07777;
  };
  EXPECT_EQ(mode_of(data.path() / "crash-recovery"), 0700u);
  EXPECT_EQ(mode_of(data.path() / "logs" / "crash-reports"), 0700u);
  EXPECT_EQ(mode_of(data.path() / "crash-recovery" / "4343.session.json"), 0600u);
  EXPECT_EQ(mode_of(data.path() / "crash-recovery" / "4343.error.json"), 0600u);
  EXPECT_EQ(mode_of(data.path() / "version-notices"), 0700u);
  EXPECT_EQ(mode_of(data.path() / "version-notices" / "installed-0.1.5.seen"), 0600u);
  recovery.clean_exit();
}

TEST(CrashRecovery, LiveInstanceIsNeitherReportedNorDeleted) {
  TemporaryFolder data;
  fs::create_directories(data.path() / "crash-recovery");
  auto pid = static_cast<std::uint32_t>(::getpid());
  // Slightly later than the real start of this process, so the check has to allow some distance
  // between the two. The marker below says pid 1 in its text and has the real id in its file name;
  // it counts as live by the name.
  std::uint64_t started = now_ms();
  // This test process is alive and started just now: its marker is a live one.
  write_file(data.path() / "crash-recovery" / (std::to_string(pid) + ".session.json"),
             R"({"pid":1,"startedAt":)" + std::to_string(started) + R"(,"appVersion":"0.1.5"})");
  EXPECT_TRUE(process_runs_since(pid, started));
  // 3600 * 1000 milliseconds put the claimed start one hour after the real one, too far apart to
  // be the same run.
  EXPECT_FALSE(process_runs_since(pid, started + 3600 * 1000));  // a reused id
  CrashRecovery recovery;
  // Another process id gives this start a marker file of its own, and leaving out the last
  // argument brings in the real process check.
  recovery.start(data.path(), std::nullopt, "0.1.5", pid + 1);
  EXPECT_FALSE(recovery.take_previous_crash());
  EXPECT_TRUE(fs::exists(data.path() / "crash-recovery" / (std::to_string(pid) + ".session.json")));
}

// A child process runs crash recovery, then dies or exits cleanly; the
// next start (this process) reports what it left.
std::optional<PreviousCrash> run_and_end(const fs::path& data, const std::function<void()>& end) {
  // The child has its own process id and a copy of the memory, so the fatal handlers and the
  // failure state it sets up do not reach the test process.
  pid_t child = ::fork();
  if (child == 0) {
    CrashRecovery recovery;
    recovery.start(data, data / "logs", "0.1.5", static_cast<std::uint32_t>(::getpid()));
    end();
    // Reached only when end() returns. The _exit after it skips the exit handlers and static
    // destructors copied from the test process.
    recovery.clean_exit();
    ::_exit(0);
  }
  // Waiting also reaps the child. Until then it could still be running, or keep its process id as
  // a zombie, when the next start looks for it.
  int status = 0;
  ::waitpid(child, &status, 0);
  CrashRecovery next;
  // The newer version makes it visible that the reported version comes from the child's marker and
  // not from this start.
  next.start(data, data / "logs", "0.1.6", static_cast<std::uint32_t>(::getpid()));
  return next.take_previous_crash();
}

// Each block has its own data folder, so a report can only stem from the run in that block.
TEST(CrashRecovery, KilledAbortedAndCleanRuns) {
  {
    TemporaryFolder data;
    // SIGKILL cannot be caught, so the marker is all that is left and both times in the report are
    // its start time.
    auto crash = run_and_end(data.path(), [] { ::kill(::getpid(), SIGKILL); });
    ASSERT_TRUE(crash);
    EXPECT_EQ(crash->kind, "unexpected-exit");
    EXPECT_EQ(crash->message, unexpected_exit_message);
    // The comparison above uses the constant itself and would follow any edit of the wording; the
    // length does not.
    EXPECT_EQ(std::string(unexpected_exit_message).size(), 164u);
    EXPECT_EQ(crash->occurred_at, crash->started_at);
    EXPECT_EQ(crash->app_version, "0.1.5");
  }
  {
    TemporaryFolder data;
    auto crash = run_and_end(data.path(), [] { ::abort(); });
    ASSERT_TRUE(crash);
    EXPECT_EQ(crash->kind, "native-panic");
    EXPECT_EQ(crash->message, "fatal signal SIGABRT");
    EXPECT_EQ(crash->stack, "at unknown (thread main)");
    // Equal times are possible when start and abort fall into the same millisecond.
    EXPECT_GE(crash->occurred_at, crash->started_at);
    bool logged = false;
    for (const auto& entry : fs::directory_iterator(data.path() / "logs" / "crash-reports")) {
      auto text = read_file(entry.path());
      logged = text.find(" thread=main location=unknown panic=fatal signal SIGABRT\n") != std::string::npos;
    }
    EXPECT_TRUE(logged);
  }
  {
    TemporaryFolder data;
    auto crash = run_and_end(data.path(), [] {
      // std::terminate is called inside the handler, while the exception is still the current one
      // and its text can be read. An exception leaving the lambda would instead reach the test
      // framework copied by the fork, which may catch it.
      try {
        throw std::runtime_error("nobody caught this");
      } catch (...) {
        std::terminate();
      }
    });
    ASSERT_TRUE(crash);
    EXPECT_EQ(crash->kind, "native-panic");
    EXPECT_EQ(crash->message, "nobody caught this");
  }
  {
    // A request to end is a clean exit, also before the event loop runs;
    // after a main-thread failure it still leaves the report.
    TemporaryFolder data;
    // With the default action SIGTERM would leave the marker behind and give an "unexpected-exit"
    // report, so an empty result shows that the request was handled.
    EXPECT_FALSE(run_and_end(data.path(), [] { ::kill(::getpid(), SIGTERM); }));
    auto crash = run_and_end(data.path(), [] {
      // Writes the panic record and returns, so the process lives on to receive the request to
      // end.
      platform::record_fatal_failure("broken", "here");
      ::kill(::getpid(), SIGTERM);
    });
    ASSERT_TRUE(crash);
    EXPECT_EQ(crash->kind, "native-panic");
    EXPECT_EQ(crash->message, "broken");
  }
  {
    // A sync command runs on the main thread: its panic is answered, and
    // still leaves the run unclean for the next start.
    TemporaryFolder data;
    // The call returns normally and clean_exit runs after it. The files stay only because the
    // exception was noted as a failure of the main thread.
    auto crash = run_and_end(data.path(), [] {
      commands::Application app;
      commands::CommandTable table;
      table.add_sync("boom", []() -> Result<void> { throw std::runtime_error("sync broke"); });
      tovrane::testing::FakeChannel channel(app, table);
      (void)channel.call("boom");
    });
    ASSERT_TRUE(crash);
    EXPECT_EQ(crash->kind, "native-panic");
    EXPECT_EQ(crash->message, "sync broke");
    EXPECT_EQ(crash->stack, "at command boom (thread main)");
  }
  {
    TemporaryFolder data;
    // Both objects use the same process id and folder, hence the same marker. The inner clean exit
    // deletes it, and the outer one has to cope with finding nothing.
    auto crash = run_and_end(data.path(), [&] {
      CrashRecovery recovery;
      recovery.start(data.path(), std::nullopt, "0.1.5", static_cast<std::uint32_t>(::getpid()));
      recovery.clean_exit();
    });
    EXPECT_FALSE(crash);
  }
}

TEST(CrashRecovery, CommandsAndVersionNotice) {
  TemporaryFolder data;
  commands::AppFolders folders;
  folders.data = data.path();
  auto backend = build_backend(folders);
  tovrane::testing::FakeChannel channel(backend->app, backend->table);
  EXPECT_EQ(channel.call("take_native_crash_recovery_state")->json, "null");
  EXPECT_EQ(channel.call("record_native_session_error", R"({"kind":"k","message":"m"})")->json, "null");
  EXPECT_EQ(channel.call("trigger_native_test_panic")->error(),
            "Test panics are only available in development builds.");
  // A fresh data folder (a first install) is announced once, then never again, also after a restart.
  EXPECT_EQ(channel.call("claim_installed_version_notice")->json, R"("0.1.5")");
  EXPECT_EQ(channel.call("claim_installed_version_notice")->json, "null");
  // This file carries the claim over a restart; its name holds the version, so each version is
  // claimed separately.
  EXPECT_TRUE(fs::exists(data.path() / "version-notices" / "installed-0.1.5.seen"));
  // The new backend shares no memory with the first one, so its "null" has to come from the data
  // folder.
  auto restarted = build_backend(folders);
  tovrane::testing::FakeChannel restarted_channel(restarted->app, restarted->table);
  EXPECT_EQ(restarted_channel.call("claim_installed_version_notice")->json, "null");
  // The next version is announced once over it.
  EXPECT_EQ(claim_installed_version_notice(data.path(), "0.1.6").value(), "0.1.6");
  EXPECT_EQ(claim_installed_version_notice(data.path(), "0.1.6").value(), std::nullopt);
  // The version becomes part of a file name, so one with a space is refused before anything is
  // claimed.
  EXPECT_EQ(claim_installed_version_notice(data.path(), "1.0 beta").error(),
            "Could not claim installed-version notice: Invalid app version");
  auto bare = build_backend({});
  tovrane::testing::FakeChannel bare_channel(bare->app, bare->table);
  EXPECT_EQ(bare_channel.call("claim_installed_version_notice")->error(), "App data directory unavailable");
}

}  // namespace
}  // namespace tovrane::app
