// Check mode and `--info`: every file is reported as a normal run would
// report it, in one line with --brief, or as one JSON object with --json;
// nothing is ever written.
#include <algorithm>
#include <iterator>

#include "../../core/json_report.hpp"
#include "../../sources/sources.hpp"
#include "../command_line.hpp"
#include "forms.hpp"

namespace headerwright {

namespace {

enum class verdict { ok, failed, unchecked, no_header, unreadable };

struct verdict_row {
    const char* word;
    int status;  // as cmp and diff have them; the highest wins
};

// Indexed by verdict.
constexpr verdict_row verdicts[] = {
    {"OK", 0}, {"FAILED", 1}, {"UNCHECKED", 0}, {"NO HEADER", 1}, {"UNREADABLE", 2}};

verdict judge(const run_status& status) {
    // Recognised with nothing to compare is not a match: it is said so.
    if (status.nothing_to_check) return verdict::unchecked;
    if (status.write_step_reached)
        return status.changed.empty() && !status.logo_damaged ? verdict::ok : verdict::failed;
    return verdict::no_header;
}

}  // namespace

int run_judging(std::FILE* out, const judging_request& request) {
    const check_report form = request.form;
    const bool info_mode = request.mode == judging_mode::info;
    if (form == check_report::full) print_banner(out);
    std::FILE* report = form == check_report::full ? out : platform::null_output();
    const std::string no_output;
    unsigned counts[std::size(verdicts)] = {};
    int worst = 0;
    unsigned total = 0;
    source_walk walk(request.files);
    while (source* from = walk.next()) {
        ++total;
        const std::string file = from->name;
        rom_image image;
        run_status status;
        run_context ctx{image, status, report, true};
        header_info info;
        // The JSON form of check mode carries the notes `--info` shows.
        if (info_mode || form == check_report::json) ctx.info = &info;
        const console_family* ran = nullptr;
        verdict v = verdict::unreadable;
        if (load_rom_image(ctx, *from) == load_result::loaded &&
            run_chosen_console(ctx, request.choice, no_output, ran))
            v = judge(status);
        ++counts[static_cast<int>(v)];
        worst = std::max(worst, verdicts[static_cast<int>(v)].status);
        const bool judged = v == verdict::ok || v == verdict::failed || v == verdict::unchecked;
        if (info_mode && judged && form == check_report::full) print_header_block(out, info);
        if (form == check_report::brief) {
            std::fprintf(out, "%s: %s", file.c_str(), verdicts[static_cast<int>(v)].word);
            if (request.choice.family == nullptr && judged) std::fprintf(out, " [%s]", ran->keys[0]);
            std::fputs("\n", out);
        } else if (form == check_report::json) {
            const bool has_reason = v == verdict::unchecked || v == verdict::unreadable ||
                                    (v == verdict::failed && status.logo_damaged);
            std::string line =
                json_file_line(file, verdicts[static_cast<int>(v)].word,
                               has_reason ? status.reason.c_str() : nullptr, judged ? ran->keys[0] : nullptr,
                               layout_name(image.layout), status.compared, &info, info_mode);
            line += '\n';
            std::fwrite(line.data(), 1, line.size(), out);
        }
    }
    if (form == check_report::json) return worst;
    std::fprintf(out, "\nChecked %u file%s: %u OK, %u FAILED, %u UNCHECKED, %u NO HEADER, %u UNREADABLE\n",
                 total, total == 1 ? "" : "s", counts[0], counts[1], counts[2], counts[3], counts[4]);
    return worst;
}

}  // namespace headerwright
