#include <cstdio>

#include "command_line.hpp"

int main(int argc, char** argv) {
    const int status = headerwright::run_command_line(argc, argv, stdout);
    // A report that could not be written is a failed run.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) return status == 0 ? 1 : status;
    return status;
}
