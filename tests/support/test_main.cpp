// The main of every test program: the cases run with a home, data, config,
// cache and runtime folder of their own, so neither they nor any VELK they
// start can reach the user's settings, the user's running VELK (its socket
// for other starts lives in the runtime folder) or anything in the home.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class PrivateHome {
public:
    PrivateHome() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velk-test-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            std::perror("velk tests: mkdtemp");
            std::exit(2);
        }
        root_ = pattern;
        set("HOME", "home");
        set("XDG_DATA_HOME", "home/.local/share");
        set("XDG_CONFIG_HOME", "home/.config");
        set("XDG_CACHE_HOME", "home/.cache");
        set("XDG_STATE_HOME", "home/.local/state");
        set("XDG_RUNTIME_DIR", "runtime");
        owner_ = getpid();
    }
    ~PrivateHome() {
        // A forked child that ends through exit() leaves the folder alone.
        if (getpid() != owner_) return;
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

private:
    void set(const char* name, const std::string& sub) {
        const std::string path = root_ + '/' + sub;
        std::error_code ignored;
        std::filesystem::create_directories(path, ignored);
        chmod(path.c_str(), 0700);
        setenv(name, path.c_str(), 1);
    }
    std::string root_;
    pid_t owner_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    PrivateHome home;
    // A dialog or control called off the GUI thread aborts the test (and any
    // VELK the test starts) instead of passing by luck.
    setenv("VELK_GUI_THREAD_FATAL", "1", 1);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
