// Running the built tool in a scratch directory and looking at what it left.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image_builders.hpp"

namespace test {

inline const std::string banner =
    "BEHOLD! THE HEADERWRIGHT!!\nv1.3.0 by: Quennick\nBuild date: 2027.01.04\n\n";

// The tool under test: the native binary, or a Windows build started by a
// launcher such as wine.
bool windows_target();
// argv[0] as the tool sees it: the path it was started by, which Wine gives
// a Windows program as a path on drive Z:.
std::string program_name();

// The usage text after its reason line, as the tool prints it when run by the tests.
inline std::string usage_text(const std::string& reason) {
    return reason + "\nUsage: " + program_name() +
           " [console] [source] [output(optional)]\n"
           "       " +
           program_name() +
           " [source...]\n"
           "       " +
           program_name() +
           " --fix-logo gb|gba|auto source [output]\n"
           "       " +
           program_name() +
           " --fix-size snes|auto source [output]\n"
           "       " +
           program_name() +
           " --plain [--fix-logo|--fix-size] [console] source [output]\n"
           "       " +
           program_name() +
           " --plain [source...]\n"
           "       " +
           program_name() +
           " --check [--brief|--json] [console] [file...]\n"
           "       " +
           program_name() +
           " --info [--json] [console] [file...]\n"
           "Supported consoles:\n"
           "   32x - 32X\n"
           "  auto - detect the console from its header\n"
           "    gb - Game Boy/GB Color/Super GB\n"
           "   gba - Game Boy Advance\n"
           "   gen - Genesis/Mega Drive\n"
           "    md - Genesis/Mega Drive\n"
           "    ms - Master System\n"
           "   n64 - Nintendo 64\n"
           "   nds - Nintendo DS\n"
           "  snes - SNES\n"
           "    ws - WonderSwan/WonderSwan Color\n";
}

// The line that closes every check-mode run, after an empty line.
inline std::string summary(unsigned ok, unsigned failed, unsigned unchecked, unsigned no_header,
                           unsigned unreadable) {
    const unsigned files = ok + failed + unchecked + no_header + unreadable;
    return "\nChecked " + std::to_string(files) + (files == 1 ? " file: " : " files: ") + std::to_string(ok) +
           " OK, " + std::to_string(failed) + " FAILED, " + std::to_string(unchecked) + " UNCHECKED, " +
           std::to_string(no_header) + " NO HEADER, " + std::to_string(unreadable) + " UNREADABLE\n";
}

// The line that closes a run of the sources alone, after an empty line.
inline std::string processed(unsigned written, unsigned unchanged, unsigned no_header, unsigned error) {
    return "\nProcessed " + std::to_string(written + unchanged + no_header + error) + " files: " +
           std::to_string(written) + " written, " + std::to_string(unchanged) + " unchanged, " +
           std::to_string(no_header) + " NO HEADER, " + std::to_string(error) + " ERROR\n";
}

struct run_result {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or 128 + signal
};

struct run_options {
    std::string cwd;                    // empty: the scratch directory
    long file_size_limit = -1;          // bytes; SIGXFSZ is ignored when set
    std::vector<std::string> env;       // NAME=value additions
    const char* binary = HEADERWRIGHT_BINARY;
    std::string stdout_path;            // empty: a pipe the test reads
    bool keep_line_ends = false;        // a Windows tool's CR LF is made LF unless set
    bool errors_to_output = false;      // standard error into the same pipe as standard output, as 2>&1
    bool unprivileged = false;          // run as `nobody` when the tests run as root
    // Standard input a pipe held open and never written to, in place of
    // /dev/null: a tool that waits for a line would wait for ever.
    bool input_from_pipe = false;
    int timeout_ms = 0;  // when set, a run that takes longer is killed (status 128 + SIGKILL)
    int ignored_signal = 0;  // when set, the tool starts with this signal ignored, as nohup starts it
};

// The user an unprivileged run has: nobody's ids when the tests run as root.
constexpr unsigned unprivileged_id = 65534;

inline run_options in_dir(const std::string& cwd) {
    run_options o;
    o.cwd = cwd;
    return o;
}
inline run_options with_file_size_limit(long limit) {
    run_options o;
    o.file_size_limit = limit;
    return o;
}

// Runs the headerwright binary with these arguments (the program name is added).
run_result run_tool(const std::vector<std::string>& args, const run_options& options = {});

bytes read_file(const std::string& path);
void write_file(const std::string& path, const bytes& data);
bool exists(const std::string& path);
std::vector<std::string> list_dir(const std::string& dir);  // sorted, dot files included

// A fresh directory per test, removed afterwards; tests run the tool inside it.
class scratch_test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string path(const std::string& name) const { return dir + "/" + name; }
    run_result run(const std::vector<std::string>& args, run_options options = {});
    std::string dir;
};

std::string hex(unsigned value, int width);  // "0x" and width lower-case digits

// The lines a normal run prints for one reconciled field.
std::string complement_byte_lines(unsigned in_header, unsigned computed);
std::string header_byte_lines(unsigned in_header, unsigned computed);
std::string rom_checksum_lines(unsigned in_header, unsigned computed);
std::string checksum_complement_lines(unsigned in_header, unsigned computed);
std::string crc1_lines(unsigned in_header, unsigned computed);
std::string crc2_lines(unsigned in_header, unsigned computed);
std::string header_crc_lines(unsigned in_header, unsigned computed);

// Whether out ends with the line of a failed write to output. The reason is
// the system's text: posix_reason on POSIX; on Windows a message of its own,
// which must be one line.
::testing::AssertionResult ends_with_write_error(const std::string& out, const std::string& output,
                                                 const std::string& posix_reason);

// Whether err holds exactly one "headerwright: PATH: REASON" line for each
// (path, reason), in order. On Windows a reason is the system's own one-line
// text, except "Is a directory", which both say alike.
using unreadable_source = std::pair<std::string, std::string>;
::testing::AssertionResult explains_unreadable(const std::string& err, const std::vector<unreadable_source>& sources);

// JSON lines with the reason of each unreadable file that is not a folder
// worded as a POSIX system words a missing file's: Windows has its own words.
std::string posix_reasons(std::string lines);

// The offsets at which two equally long images differ.
std::vector<std::size_t> differing_offsets(const bytes& a, const bytes& b);

}  // namespace test
