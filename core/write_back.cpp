// Writing the repaired image. The file goes out in the layout it came in,
// or as the plain image `--plain` asks for; the platform makes sure a
// failure never leaves a damaged file behind.
#include <algorithm>
#include <string>

#include "console_table.hpp"
#include "image_layout.hpp"
#include "rom_image.hpp"

namespace headerwright {

namespace {

constexpr const char* plain_over_source =
    "a plain copy is never written over its source; name another output";
constexpr const char* archive_as_output = "an archive is never rewritten; name another output";

}  // namespace

void write_rom_image_if_changed(run_context& ctx, const std::string& output_path) {
    ctx.status.write_step_reached = true;
    if (ctx.check_only) {
        // The report's last line already says why nothing was compared.
        if (ctx.status.nothing_to_check) return;
        const auto differing = static_cast<unsigned>(ctx.status.changed.size());
        if (differing == 0 && ctx.status.logo_damaged)
            std::fputs("\nCheck FAILED: every checksum matches, the Nintendo logo does not\n", ctx.out);
        else if (differing == 0)
            std::fputs("\nCheck OK: every checksum matches\n", ctx.out);
        else
            std::fprintf(ctx.out, "\nCheck FAILED: %u checksum field%s\n", differing,
                         differing == 1 ? " differs" : "s differ");
        return;
    }
    // A plain image of a file in another layout is a new file, whether or
    // not a field changed; of a plain file it is the file, written as ever.
    const bool plain_copy = ctx.plain.wanted && ctx.image.layout != image_layout::plain;
    if (ctx.plain.wanted) std::fprintf(ctx.out, "%s\n", plain_layout_line(ctx.image.layout));
    if (!ctx.status.data_changed && !plain_copy) {
        std::fputs("\nData not changed, there's nothing to write\n", ctx.out);
        return;
    }
    const platform::loaded_file& file = ctx.image.file;
    // The plain image as the checks saw it, updates and all, differs from
    // the source throughout.
    const std::vector<changed_range> runs = plain_copy ? std::vector<changed_range>{{0, ctx.image.length}}
                                                       : file_runs(ctx.image, ctx.status.changed);
    const platform::output_image output =
        plain_copy ? platform::output_image{ctx.image.bytes, ctx.image.length, file.identity, runs, true}
                   : platform::output_image{file.bytes.get(), file.length, file.identity, runs};
    std::string reason;
    platform::write_outcome outcome = platform::write_outcome::write_failed;
    if (ctx.image.member && platform::same_file(output_path, ctx.image.archive))
        reason = archive_as_output;
    else if (const char* refusal = output_refusal(ctx, output_path))
        reason = refusal;
    else
        outcome = platform::write_output(output_path, output, reason);
    switch (outcome) {
    case platform::write_outcome::written:
        ctx.status.output_written = true;
        std::fprintf(ctx.out, "\nWriting ROM file \"%s\"\n", output_path.c_str());
        if (ctx.written != nullptr) ctx.written->push_back(output_path);
        return;
    case platform::write_outcome::output_is_source:
        reason = plain_over_source;
        [[fallthrough]];
    case platform::write_outcome::write_failed:
        std::fprintf(ctx.out, "\nError writing ROM file \"%s\": %s\n", output_path.c_str(), reason.c_str());
        report_reason(ctx, output_path, reason);
        break;
    case platform::write_outcome::source_unreadable:
        report_unreadable(ctx, platform::describe(platform::read_failure::source_shrank));
        break;
    }
    ctx.status.exit_status = 1;
}

void write_plain_copy(run_context& ctx, const std::string& output_path) {
    if (ctx.plain.wanted && ctx.image.layout != image_layout::plain)
        write_rom_image_if_changed(ctx, output_path);
}

}  // namespace headerwright
