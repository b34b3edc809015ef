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

}  // namespace

int wmain(int argc, wchar_t** wargv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(wargv[i] != nullptr ? utf8(wargv[i]) : std::string{});
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    // A console shows the names as the UTF-8 they are printed in.
    DWORD mode = 0;
    if (::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode)) ::SetConsoleOutputCP(CP_UTF8);
    const int status = headerwright::run_command_line(argc, argv.data(), stdout);
    // A report that could not be written is a failed run.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) return status == 0 ? 1 : status;
    return status;
}
