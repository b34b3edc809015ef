// Drives every console handler in-process on arbitrary images, with and
// without the repairs on request and with the header fields of --info read
// and printed, and checks that an image is only ever changed in the fields
// that were reported as changed.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/console_table.hpp"
#include "core/header_info.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::FILE* sink = std::fopen("/dev/null", "w");
    // Kept from run to run: fresh multi-megabyte buffers would cost more than the handlers.
    static fuzz::fuzz_case input;
    static std::vector<std::uint8_t> working;
    if (!fuzz::decode(data, size, input)) return 0;
    working = input.image;

    headerwright::rom_image image;
    image.file.length = working.size();
    image.file.bytes = {working.data(), headerwright::platform::file_release{}};
    headerwright::run_status status;
    headerwright::run_context ctx{image, status, sink, true};
    ctx.repairs = {input.fix_logo, input.fix_size};
    headerwright::header_info info;
    ctx.info = &info;
    const std::string no_output;
    // The layout is chosen as a run chooses it, so copier-headered, SMD and
    // byte-swapped files are driven too; the changes are then judged in the file.
    headerwright::run_console(ctx, *headerwright::find_console(input.console), no_output);
    headerwright::print_header_block(sink, info);
    std::string json;
    headerwright::append_json_header(json, info);
    const auto changed = headerwright::file_runs(image, status.changed);
    image.file.bytes.release();  // the buffer belongs to `working`

    // Undo every reported change; anything still different was changed unreported.
    for (const auto& r : changed) {
        if (r.offset + r.length > working.size()) std::abort();
        std::memcpy(working.data() + r.offset, input.image.data() + r.offset, r.length);
    }
    if (working != input.image) std::abort();
    return 0;
}
