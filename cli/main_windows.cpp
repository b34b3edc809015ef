// The entry on Windows: the arguments arrive as UTF-16 and are handed on as
// UTF-8, which is what the rest of the program and its output speak.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "command_line.hpp"

namespace {

std::string utf8(const wchar_t* text) {
    const int count = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (count <= 1) return {};
    std::string out(static_cast<std::size_t>(count), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), count, nullptr, nullptr);
    out.pop_back();  // the terminating zero
    return out;
}

// The console's output code page before the run; 0 when it was not changed.
// A handler for Ctrl+C reads it, so it cannot live on the stack.
UINT previous_output_code_page = 0;

void restore_output_code_page() {
    if (previous_output_code_page != 0) ::SetConsoleOutputCP(previous_output_code_page);
}

// The console is the shell's: interrupted or not, it gets its code page back.
BOOL WINAPI on_interrupt(DWORD) {
    restore_output_code_page();
    return FALSE;  // and the run ends as it would have
}

}  // namespace

int wmain(int argc, wchar_t** wargv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(wargv[i] != nullptr ? utf8(wargv[i]) : std::string{});
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    // A console shows the names as the UTF-8 they are printed in.
    DWORD mode = 0;
    if (::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode)) {
        const UINT previous = ::GetConsoleOutputCP();
        if (previous != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) {
            previous_output_code_page = previous;
            ::SetConsoleCtrlHandler(on_interrupt, TRUE);
        }
    }
    // Only after a drop, in a window made for the program alone.
    const bool wait =
        headerwright::waits_for_enter(argc, argv.data(), headerwright::platform::current_console());
    int status = headerwright::run_command_line(argc, argv.data(), stdout);
    // A report that could not be written is a failed run.
    if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && status == 0) status = 1;
    if (wait) {
        std::fputs("\nPress Enter to close this window.\n", stdout);
        std::fflush(stdout);
        for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
        }
    }
    restore_output_code_page();
    return status;
}
