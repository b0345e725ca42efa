// The thread checker with the project's suppressions (a ThreadSanitizer build
// only): a race on our own data made through Qt's copies and frees is
// reported, and Qt's own threads, posted-event list and share counts are not.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread_checker.h"

extern char** environ;

namespace {

struct Outcome {
    int status = -1;  // the exit code, or -1 when it did not end in time
    std::string stderr_text;
};

// Runs the probe's case with the suppressions of the project and the
// checker going on after a report, so its exit code tells whether it reported.
Outcome run_probe(const std::string& which) {
    char path[] = "/tmp/velk-probe-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    close(fd);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("TSAN_OPTIONS=", 0) != 0) env_text.emplace_back(*e);
    env_text.push_back(std::string("TSAN_OPTIONS=halt_on_error=0:exitcode=66:suppressions=") + VELK_SOURCE_DIR +
                       "/cmake/tsan.supp");
    std::vector<char*> env;
    for (std::string& s : env_text) env.push_back(s.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, path, O_WRONLY | O_TRUNC, 0600);
    std::string program = THREAD_CHECKER_PROBE;
    std::string arg = which;
    char* argv[] = {program.data(), arg.data(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    Outcome out;
    if (spawned == 0) {
        // Bounded so that a hung probe fails this case instead of the run.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > limit) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                status = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (status != -1 && WIFEXITED(status)) out.status = WEXITSTATUS(status);
    }
    std::ifstream text(path);
    std::stringstream all;
    all << text.rdbuf();
    out.stderr_text = all.str();
    unlink(path);
    return out;
}

}  // namespace

TEST(ThreadChecker, ReportsRacesOnOurDataMadeInsideQtAndNotQtsOwnMachinery) {
    if (!thread_checker_built_in()) GTEST_SKIP() << "not a thread-checker build";
    constexpr int kReported = 66;
    struct Case {
        const char* which;
        int status;
    };
    const Case cases[] = {
        // Both sides are Qt's memcpy, memset or free of our block.
        {"bytes-copied-then-filled", kReported},
        {"string-copied-then-freed", kReported},
        // Qt's own: its share count, its thread pool, its posted-event list.
        {"copy-dropped-on-a-worker", 0},
        {"painting-on-qts-thread-pool", 0},
        {"posts-from-workers", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.which);
        const Outcome out = run_probe(c.which);
        EXPECT_EQ(out.status, c.status) << out.stderr_text;
        EXPECT_EQ(out.stderr_text.find("WARNING: ThreadSanitizer") != std::string::npos, c.status == kReported)
            << out.stderr_text;
    }
}
