/*
 * Runs the built tool as a child process for the tests, captures its output, error text and
 * status, and helps compare them with expected wording and files. A fixture gives each test its
 * own temporary directory and makes it the child's working directory unless the options name
 * another. Compile-time macros choose the program and an optional Windows launcher; when a
 * launcher is set, the checks of error reasons accept the platform's own wording, and captured
 * line ends are reduced to LF unless the options keep them.
 */
#include "support.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test {

bool windows_target() { return std::string_view{HEADERWRIGHT_LAUNCHER} != ""; }

// The tool's path in Windows form: Wine maps the Z: drive to the root of the file system, so /a/b
// becomes Z:\a\b.
std::string program_name() {
    if (!windows_target()) return HEADERWRIGHT_BINARY;
    std::string name = std::string("Z:") + HEADERWRIGHT_BINARY;
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

run_result run_tool(const std::vector<std::string>& args, const run_options& options) {
    int out_pipe[2];
    int err_pipe[2];
    int in_pipe[2] = {-1, -1};
    if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw std::runtime_error("pipe");
    if (options.input_from_pipe && ::pipe(in_pipe) != 0) throw std::runtime_error("pipe");
    // A Windows build runs under its launcher; the programs made for POSIX
    // only (the shared-libc build) run as they are.
    const bool launched = windows_target() && std::string_view{options.binary} == HEADERWRIGHT_BINARY;
    // All strings are in place before the first data() is taken, since growing a vector can move
    // its strings and leave the pointers dangling. Building both lists before fork leaves the
    // child no such work to do.
    std::vector<std::string> argv_strings;
    if (launched) argv_strings.emplace_back(HEADERWRIGHT_LAUNCHER);
    argv_strings.emplace_back(options.binary);
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    // The options' entries go in front of the inherited ones, so a getenv that returns the first
    // match finds the override when a name occurs twice.
    std::vector<std::string> env_strings(options.env);
    for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out_pipe[1], 1);
        // Opened without O_CREAT, so the path must already exist. It is resolved before the chdir
        // below, hence against the caller's directory and not options.cwd; a failure shows up as
        // status 121.
        if (!options.stdout_path.empty()) {
            const int out_fd = ::open(options.stdout_path.c_str(), O_WRONLY);
            if (out_fd < 0) ::_exit(121);
            ::dup2(out_fd, 1);
        }
        ::dup2(options.errors_to_output ? out_pipe[1] : err_pipe[1], 2);
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        // The parent keeps the write end open and sends nothing, so a child that reads standard
        // input blocks; /dev/null gives it end of file at once.
        if (options.input_from_pipe) {
            ::dup2(in_pipe[0], 0);
            ::close(in_pipe[1]);
        } else {
            const int null_in = ::open("/dev/null", O_RDONLY);
            ::dup2(null_in, 0);
        }
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(120);
        if (options.ignored_signal != 0) std::signal(options.ignored_signal, SIG_IGN);
        // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of killing the
        // child, and an ignored signal stays ignored across exec. A limit of 0 is a real limit;
        // only a negative value means none.
        if (options.file_size_limit >= 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                               static_cast<rlim_t>(options.file_size_limit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        // Groups go first and the user id last: once the user id is given up, the process may no
        // longer change its groups. A caller that is not root keeps its ids.
        if (options.unprivileged && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(unprivileged_id) != 0 || ::setuid(unprivileged_id) != 0))
            ::_exit(122);
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (options.input_from_pipe) ::close(in_pipe[0]);  // the write end stays open until the child has ended
    const auto started = std::chrono::steady_clock::now();
    run_result result;
    // Read both pipes together so neither can fill up and stall the child.
    // Once the child has ended, what it wrote is all in the pipes: a process
    // it started (Wine starts its services so) may hold them open for good.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_fds = 2;
    int wstatus = 0;
    bool ended = false;
    while (open_fds > 0) {
        // Until the child has been reaped each wait lasts at most 100 ms, so that its exit and the
        // time limit get looked at; afterwards a zero timeout drains what is left and the loop
        // stops as soon as nothing is ready.
        const int ready = ::poll(fds, 2, ended ? 0 : 100);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready == 0) {
            if (ended) break;
            ended = ::waitpid(pid, &wstatus, WNOHANG) == pid;
            // After the kill the loop goes on: a later waitpid reaps the child, and its status
            // comes out as 128 + 9 = 137.
            if (!ended && options.timeout_ms > 0 &&
                std::chrono::steady_clock::now() - started > std::chrono::milliseconds(options.timeout_ms))
                ::kill(pid, SIGKILL);
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[65536];
            const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    for (const pollfd& p : fds)
        if (p.fd >= 0) ::close(p.fd);
    // Both pipes may close before a quiet pass has noticed the exit; only then is the child still
    // to be waited for.
    if (!ended) ::waitpid(pid, &wstatus, 0);
    if (options.input_from_pipe) ::close(in_pipe[1]);
    // A child that fails before the tool starts also ends here with a plain exit status: 120 to
    // 122 from the setup steps, 127 when exec fails.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    if (launched && !options.keep_line_ends) {
        for (std::string* text : sinks) {
            std::string lf;
            // Only a CR directly before an LF is dropped, so a\r\nb\rc becomes a\nb\rc and a lone
            // CR stays visible to the tests.
            for (std::size_t i = 0; i < text->size(); ++i)
                if (!((*text)[i] == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n')) lf += (*text)[i];
            *text = lf;
        }
    }
    return result;
}

bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool exists(const std::string& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as existing, as does a
    // directory. An error other than not found also yields true.
    return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

std::vector<std::string> list_dir(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void scratch_test::SetUp() {
    std::string templ = (std::filesystem::temp_directory_path() / "headerwright-test-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp");
    dir = templ;
}

void scratch_test::TearDown() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

run_result scratch_test::run(const std::vector<std::string>& args, run_options options) {
    if (options.cwd.empty()) options.cwd = dir;
    return run_tool(args, options);
}

std::string hex(unsigned value, int width) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x", width, value);
    return text;
}

namespace {

// The "Updating data" line belongs to the mismatch form only. With subject Checksum, width 2, 0x12
// in the header and 0x34 computed, the text is "Checksum in header (0x12) does not match
// calculated checksum (0x34)" and then that line; equal values give the "matches" form alone.
std::string field_lines(const std::string& subject, const std::string& calculated,
                        const std::string& calculated_if_differs, int width, unsigned in_header,
                        unsigned computed) {
    const bool same = in_header == computed;
    return subject + " in header (" + hex(in_header, width) + (same ? ") matches " : ") does not match ") +
           (same ? calculated : calculated_if_differs) + " (" + hex(computed, width) + ")\n" +
           (same ? "" : "Updating data\n");
}

}  // namespace

std::string complement_byte_lines(unsigned in_header, unsigned computed) {
    return field_lines("Checksum", "calculated checksum", "calculated checksum", 2, in_header, computed);
}
std::string header_byte_lines(unsigned in_header, unsigned computed) {
    return field_lines("Header Checksum", "calculated checksum", "calculated checksum", 2, in_header, computed);
}
std::string rom_checksum_lines(unsigned in_header, unsigned computed) {
    return field_lines("ROM checksum", "calculated checksum", "calculated checksum", 4, in_header, computed);
}
std::string checksum_complement_lines(unsigned in_header, unsigned computed) {
    // "complemtnt" is how the tool has always spelt it; scripts may match it.
    return field_lines("ROM checksum complement", "calculated checksum complement",
                       "calculated checksum complemtnt", 4, in_header, computed);
}

std::string crc1_lines(unsigned in_header, unsigned computed) {
    return field_lines("CRC1", "calculated CRC1", "calculated CRC1", 8, in_header, computed);
}
std::string crc2_lines(unsigned in_header, unsigned computed) {
    return field_lines("CRC2", "calculated CRC2", "calculated CRC2", 8, in_header, computed);
}
std::string header_crc_lines(unsigned in_header, unsigned computed) {
    return field_lines("Header CRC", "calculated CRC", "calculated CRC", 4, in_header, computed);
}

::testing::AssertionResult ends_with_write_error(const std::string& out, const std::string& output,
                                                 const std::string& posix_reason) {
    const std::string prefix = "\nError writing ROM file \"" + output + "\": ";
    const auto at = out.rfind(prefix);
    if (at == std::string::npos) return ::testing::AssertionFailure() << "no write error for " << output << " in\n" << out;
    const std::string reason = out.substr(at + prefix.size());
    // Under Windows the wording of the reason is left open: it must be one non-empty line, ended
    // by the only newline and free of CR.
    const bool fits = windows_target() ? reason.size() > 1 && reason.find('\n') == reason.size() - 1 &&
                                             reason.find('\r') == std::string::npos
                                       : reason == posix_reason + "\n";
    if (!fits) return ::testing::AssertionFailure() << "reason \"" << reason << "\" in\n" << out;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult explains_unreadable(const std::string& err, const std::vector<unreadable_source>& sources) {
    // at is the start of the next unread line. Each source must account for one line, in the given
    // order, and the final size check rejects leftovers.
    std::size_t at = 0;
    for (const auto& [path, reason] : sources) {
        const std::string prefix = "headerwright: " + path + ": ";
        const std::size_t end = err.find('\n', at);
        if (err.compare(at, prefix.size(), prefix) != 0 || end == std::string::npos)
            return ::testing::AssertionFailure() << "no line for " << path << " in\n" << err;
        const std::string said = err.substr(at + prefix.size(), end - at - prefix.size());
        const bool fits = windows_target() && reason != "Is a directory"
                              ? !said.empty() && said.find('\r') == std::string::npos
                              : said == reason;
        if (!fits) return ::testing::AssertionFailure() << "reason \"" << said << "\" for " << path << " in\n" << err;
        at = end + 1;
    }
    if (at != err.size()) return ::testing::AssertionFailure() << "more on stderr than expected:\n" << err;
    return ::testing::AssertionSuccess();
}

std::vector<std::size_t> differing_offsets(const bytes& a, const bytes& b) {
    std::vector<std::size_t> offsets;
    // Only the common length is compared; a difference in size is not reported, so callers have to
    // check it themselves.
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i]) offsets.push_back(i);
    return offsets;
}

std::string posix_reasons(std::string lines) {
    if (!windows_target()) return lines;
    const std::string key = "\"verdict\":\"UNREADABLE\",\"reason\":\"";
    // Each reason other than "Is a directory" is overwritten with the POSIX wording for a missing
    // file, so one expected text can serve both targets.
    for (std::size_t at = lines.find(key); at != std::string::npos; at = lines.find(key, at + 1)) {
        const std::size_t begin = at + key.size();
        const std::size_t end = lines.find('"', begin);
        if (lines.compare(begin, end - begin, "Is a directory") != 0)
            lines.replace(begin, end - begin, "No such file or directory");
    }
    return lines;
}

}  // namespace test
