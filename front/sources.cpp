#include "sources.hpp"

#include <utility>

#include "platform.hpp"

namespace headerwright {

std::vector<std::string> list_sources(std::span<const char* const> arguments) {
    std::vector<std::string> sources;
    for (const char* argument : arguments)
        for (std::string& path : platform::expand_file_argument(argument))
            if (!platform::append_files_below(path, sources)) sources.push_back(std::move(path));
    return sources;
}

}  // namespace headerwright
