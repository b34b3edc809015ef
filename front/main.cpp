#include <cstdio>

#include "command_line.hpp"

int main(int argc, char** argv) {
    headerwright::print_banner(stdout);
    const int status = headerwright::run_command_line(argc, argv, stdout);
    if (std::fflush(stdout) != 0) return status == 0 ? 1 : status;
    return status;
}
