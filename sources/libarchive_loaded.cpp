// libarchive as a shared library opened on first use, by the name the build
// found it under (HEADERWRIGHT_LIBARCHIVE, "libarchive.so.13"), and kept
// open for the rest of the run.
#include <string>

#include "../platform/platform.hpp"
#include "libarchive_calls.hpp"

namespace headerwright::archive {

namespace {

struct loaded_library {
    libarchive_calls calls;
    std::string failure;  // empty when every function was found
};

loaded_library load() {
    loaded_library loaded;
    void* library = platform::open_library(HEADERWRIGHT_LIBARCHIVE, loaded.failure);
    if (library == nullptr) return loaded;
#define HEADERWRIGHT_LIBARCHIVE_CALL(name)                                                               \
    loaded.calls.name = reinterpret_cast<decltype(&::name)>(platform::library_function(library, #name)); \
    if (loaded.calls.name == nullptr && loaded.failure.empty())                                          \
        loaded.failure = std::string(HEADERWRIGHT_LIBARCHIVE) + " has no " #name;
    HEADERWRIGHT_LIBARCHIVE_CALLS(HEADERWRIGHT_LIBARCHIVE_CALL)
#undef HEADERWRIGHT_LIBARCHIVE_CALL
    return loaded;
}

}  // namespace

const libarchive_calls* libarchive(std::string& reason) {
    static const loaded_library loaded = load();
    if (!loaded.failure.empty()) {
        reason = loaded.failure;
        return nullptr;
    }
    return &loaded.calls;
}

}  // namespace headerwright::archive
