// The pause decision of the Windows build, run under Wine as the .exe runs
// it: a console window is kept open only when it was made for the program
// alone and a person reads and answers it. A real Explorer start cannot be
// made here, so the facts are given; the facts of this very process, started
// with its handles redirected, must say no.
#include <cstdio>
#include <iterator>

#include "front/platform.hpp"

int main() {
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
    std::printf("%d of %d pause decisions wrong\n", failures, static_cast<int>(std::size(cases)) + 1);
    return failures == 0 ? 0 : 1;
}
