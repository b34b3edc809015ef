// The pause decision of the Windows build, run under Wine as the .exe runs
// it: a console window is kept open only when it was made for the program
// alone and a person reads and answers it. A real Explorer start cannot be
// made here, so the facts are given; the facts of this very process, started
// with its handles redirected, must say no.
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "cli/command_line.hpp"
#include "platform/platform.hpp"

int main(int, char** argv) {
    using headerwright::platform::console_facts;
    struct pause_case {
        console_facts facts;
        bool pause;
        const char* start;
    };
    const pause_case cases[] = {
        {{1, true, true}, true, "Explorer, a double-click or a dropped file"},
        {{2, true, true}, false, "cmd.exe or PowerShell"},
        {{3, true, true}, false, "a shell started from a shell"},
        {{1, false, true}, false, "input from a pipe or a file"},
        {{1, true, false}, false, "output redirected"},
        {{1, false, false}, false, "input and output redirected"},
        {{0, false, false}, false, "no console (a CI job, a service)"},
        {{2, false, false}, false, "a shell's console, both ends redirected"},
    };
    int failures = 0;
    for (const pause_case& c : cases) {
        if (headerwright::platform::pause_before_exit(c.facts) == c.pause) continue;
        std::printf("FAILED: %s: %s\n", c.start, c.pause ? "no pause" : "a pause");
        ++failures;
    }
    const console_facts here = headerwright::platform::current_console();
    if (headerwright::platform::pause_before_exit(here)) {
        std::printf("FAILED: this redirected process would wait (%u processes, input %s, output %s)\n",
                    here.attached_processes, here.input_is_console ? "console" : "redirected",
                    here.output_is_console ? "console" : "redirected");
        ++failures;
    }
    // In a window made for the program alone, only a drop waits: a check,
    // JSON lines or a named console never do (a scheduled job would hang).
    // This test program stands for a dropped file, its folder for a
    // dropped folder.
    const std::string file = argv[0];
    const std::string folder = file.substr(0, headerwright::platform::file_name_start(file));
    struct form_case {
        std::vector<std::string> args;
        bool pause;
        const char* form;
    };
    const form_case forms[] = {
        {{file}, true, "a dropped file"},
        {{file, file}, true, "dropped files"},
        {{folder.empty() ? "." : folder}, true, "a dropped folder"},
        {{}, false, "no argument (a double-click)"},
        {{"gb", file}, false, "a named console"},
        {{"auto", file, file + ".out"}, false, "a named console and output"},
        {{"--check", "auto", file}, false, "check mode"},
        {{"--check", "--brief", "auto", file}, false, "brief check mode"},
        {{"--check", "--json", "auto", file}, false, "JSON lines"},
        {{"--help"}, false, "the usage text"},
        {{"--version"}, false, "the version"},
        {{"missing.gb"}, false, "a file that is not there"},
        // A shortcut that adds --plain in front of what is dropped on it.
        {{"--plain", file}, true, "a file dropped for a plain copy"},
        {{"--plain", "gb", file}, false, "a named console, plain"},
        {{"--plain", "--fix-logo", "gb", file}, false, "a repair, plain"},
    };
    const console_facts explorer{1, true, true};
    for (const form_case& f : forms) {
        std::vector<const char*> args{file.c_str()};
        for (const std::string& arg : f.args) args.push_back(arg.c_str());
        args.push_back(nullptr);
        const bool pause =
            headerwright::waits_for_enter(static_cast<int>(f.args.size()) + 1, args.data(), explorer);
        if (pause == f.pause) continue;
        std::printf("FAILED: %s: %s\n", f.form, f.pause ? "no pause" : "a pause");
        ++failures;
    }
    // Outside a window of its own, not even a drop waits.
    if (headerwright::waits_for_enter(2, std::vector<const char*>{file.c_str(), file.c_str(), nullptr}.data(),
                                      console_facts{2, true, true})) {
        std::printf("FAILED: a drop in a shell's console would wait\n");
        ++failures;
    }
    std::printf("%d of %d pause decisions wrong\n", failures,
                static_cast<int>(std::size(cases) + std::size(forms)) + 2);
    return failures == 0 ? 0 : 1;
}
