// The normal run: one source, one console key, one output, the repairs a
// flag in front of them asks for, and with `--plain` a plain copy.
#include "../../sources/archive.hpp"
#include "../../sources/sources.hpp"
#include "../command_line.hpp"
#include "../output_name.hpp"
#include "forms.hpp"

namespace headerwright {

int run_normal(std::FILE* out, const normal_request& request) {
    // The run of one source: an archive holding several is refused before anything is said of them.
    std::vector<source> sources = open_sources(request.source);
    if (sources.size() != 1) {
        if (sources.empty())
            std::fprintf(out, "Error opening file \"%s\": it holds no files\n", request.source);
        else
            std::fprintf(out, "Error opening file \"%s\": it holds %u files; give it alone to repair each\n",
                         request.source, static_cast<unsigned>(sources.size()));
        return 1;
    }
    source& from = sources.front();
    // A plain copy's name depends on its family and layout, so it is derived
    // once they are known.
    const bool derive_plain_name = request.plain && request.output == nullptr;
    std::string output_path;
    if (request.output != nullptr) {
        output_path = request.output;
    } else if (!derive_plain_name) {
        output_path = derive_output_path(from);
        std::fprintf(out, "outROM: %s\n", output_path.c_str());
    }

    rom_image image;
    run_status status;
    run_context ctx{image, status, out};
    ctx.is_archive = archive::is_archive;
    ctx.repairs = request.repairs;
    ctx.plain = {request.plain, derive_plain_name, naming_path(from)};
    // The source is read before the key is judged, so an unknown key still
    // reports on the file first.
    if (load_rom_image(ctx, from) != load_result::loaded) return 1;

    const console_choice choice = parse_console_key(request.key);
    if (!choice.known) {
        print_usage(out, usage_reason::unknown_console, request.program, request.key);
        return usage_error_status;
    }
    const console_family* ran = nullptr;
    if (!run_chosen_console(ctx, choice, output_path, ran)) return 1;
    return status.exit_status;
}

}  // namespace headerwright
