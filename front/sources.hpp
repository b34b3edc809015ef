// What a run works on: the arguments that name files, turned into the list
// of sources the forms take one by one.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace headerwright {

// The sources the arguments name, in order: a wildcard expanded where the
// shell leaves that to the program, each directory standing for the files
// below it. All are listed before the first is opened, so a file the run
// writes is never judged in it.
std::vector<std::string> list_sources(std::span<const char* const> arguments);

}  // namespace headerwright
