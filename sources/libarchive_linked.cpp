// libarchive linked into the program: the table is its functions.
#include "libarchive_calls.hpp"

namespace headerwright::archive {

const libarchive_calls* libarchive(std::string&) {
    static constexpr libarchive_calls linked{
#define HEADERWRIGHT_LIBARCHIVE_CALL(name) &::name,
        HEADERWRIGHT_LIBARCHIVE_CALLS(HEADERWRIGHT_LIBARCHIVE_CALL)
#undef HEADERWRIGHT_LIBARCHIVE_CALL
    };
    return &linked;
}

}  // namespace headerwright::archive
