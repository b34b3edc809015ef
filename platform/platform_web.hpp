// What the web platform offers the page beyond the common interface. The
// page hands the core a dropped file's bytes for one path instead of a copy
// in the in-memory file system, and a repaired output is kept as the runs
// of bytes that differ from that file rather than written out whole: the
// page builds the download from the dropped file and these runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform.hpp"

namespace headerwright::platform::web {

// Memory for the bytes of the source at path, which the page fills; every
// load of that path until withdraw_sources is lent them, patches and all.
// A member of an archive handed over names its copies after `naming` (see
// handed_over_member). nullptr when there is no memory.
std::uint8_t* offer_source(const std::string& path, std::uint64_t length, const std::string& naming = {});

// Frees every offered source.
void withdraw_sources();

// An output the run would have written: its path and length, and the runs
// of bytes that differ from the source, their new bytes one after another.
struct kept_output {
    std::string path;
    std::uint64_t length = 0;
    std::vector<changed_range> runs;
    std::vector<std::uint8_t> bytes;
};

// The outputs kept since the last call, in the order they were written.
std::vector<kept_output> take_outputs();

}  // namespace headerwright::platform::web
