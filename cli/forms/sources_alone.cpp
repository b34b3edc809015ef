// The sources alone, as Explorer starts a program files or a folder were
// dropped on: each source gets its own `_fixed` copy, and a closing line
// counts what became of them.
#include "../../sources/archive.hpp"
#include "../../sources/sources.hpp"
#include "../command_line.hpp"
#include "../output_name.hpp"
#include "forms.hpp"

namespace headerwright {

namespace {

// What became of one source, as the closing line counts it.
enum class source_outcome { written, unchanged, no_header, error };

// One source exactly as `auto SOURCE` runs it, or `--plain auto SOURCE`,
// which names its copy once the console is known.
source_outcome run_source(std::FILE* out, source& from, bool plain, std::vector<std::string>& written) {
    std::string output_path;
    if (!plain) {
        output_path = first_free_name(derive_output_path(from), written);
        std::fprintf(out, "outROM: %s\n", output_path.c_str());
    }
    rom_image image;
    run_status status;
    run_context ctx{image, status, out};
    ctx.is_archive = archive::is_archive;
    ctx.plain = {plain, plain, naming_path(from)};
    ctx.written = &written;
    if (load_rom_image(ctx, from) != load_result::loaded) return source_outcome::error;
    const console_family* ran = nullptr;
    if (!run_chosen_console(ctx, auto_choice, output_path, ran) || status.exit_status != 0)
        return source_outcome::error;
    if (status.write_step_reached)
        return status.output_written ? source_outcome::written : source_outcome::unchanged;
    return status.nothing_to_check ? source_outcome::unchanged : source_outcome::no_header;
}

}  // namespace

int run_sources_alone(std::FILE* out, const std::vector<std::string>& sources, bool plain) {
    print_banner(out);
    unsigned counts[4] = {};
    unsigned total = 0;
    std::vector<std::string> written;
    source_walk walk(sources);
    while (source* from = walk.next()) {
        if (total++ != 0) std::fputs("\n", out);
        ++counts[static_cast<int>(run_source(out, *from, plain, written))];
    }
    // One source prints exactly what `auto SOURCE` prints; a dropped empty
    // folder still says that it held nothing.
    if (total != 1)
        std::fprintf(out, "\nProcessed %u files: %u written, %u unchanged, %u NO HEADER, %u ERROR\n", total,
                     counts[0], counts[1], counts[2], counts[3]);
    return counts[static_cast<int>(source_outcome::error)] != 0 ? 1 : 0;
}

}  // namespace headerwright
