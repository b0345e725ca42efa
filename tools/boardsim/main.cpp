// velk-boardsim: an MMBasic board on a pseudo-terminal or on TCP, for tests
// and for trying VELK without a board.
#include <cstdio>

#include "tools/boardsim/host.h"
#include "tools/boardsim/options.h"

int main(int argc, char** argv) {
    boardsim::Options opt;
    std::string error;
    if (!boardsim::parse_options(argc, argv, opt, error)) {
        std::fprintf(stderr, "velk-boardsim: %s\n%s", error.c_str(), boardsim::usage_text());
        return 2;
    }
    if (opt.help) {
        std::fputs(boardsim::usage_text(), stdout);
        return 0;
    }
    boardsim::Host host(opt);
    if (!host.init(error)) {
        std::fprintf(stderr, "velk-boardsim: %s\n", error.c_str());
        return 1;
    }
    return host.run();
}
