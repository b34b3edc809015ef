// Failing disks and odd files: every failure of the write path is reported
// with its reason and exit status 1, leaves what stood at the output as it
// was, and leaves no temporary file behind.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "write_back_fixture.hpp"

namespace {

using namespace test;

run_options failing(const std::string& call) {
    run_options o;
    o.binary = HEADERWRIGHT_SHARED_BINARY;
    o.env = {std::string("LD_PRELOAD=") + FAULT_INJECTION_LIBRARY, "HEADERWRIGHT_FAIL=" + call};
    // Under AddressSanitizer the preloaded library comes before its runtime.
    const char* asan = std::getenv("ASAN_OPTIONS");
    o.env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                    "verify_asan_link_order=0");
    return o;
}

class faults : public write_back {
protected:
    static std::string error_tail(const std::string& output, const std::string& reason) {
        return "Updating data\n\nError writing ROM file \"" + output + "\": " + reason + "\n";
    }
};

TEST_F(faults, the_preloaded_library_lets_a_clean_run_through) {
    const run_result r = run({"gb", "game.gb", "game.gb"}, failing("nothing"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(path("game.gb")), good);
}

TEST_F(faults, replacing_a_file_fails_cleanly_at_every_step) {
    const std::pair<std::string, std::string> cases[] = {
        {"mkostemp", "Permission denied"},
        {"short_write", "No space left on device"},
        {"fdatasync", "Input/output error"},
        {"rename", "Input/output error"},
    };
    for (const auto& [call, reason] : cases) {
        write_file(path("copy.gb"), broken);
        const run_result r = run({"gb", "game.gb", "copy.gb"}, failing(call));
        EXPECT_TRUE(r.out.ends_with(error_tail("copy.gb", reason))) << call << "\n" << r.out << r.err;
        EXPECT_TRUE(explains_unreadable(r.err, {{"copy.gb", reason}})) << call;
        EXPECT_EQ(r.status, 1) << call;
        EXPECT_EQ(read_file(path("copy.gb")), broken) << call;
        EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"copy.gb", "game.gb"})) << call;
    }
}

TEST_F(faults, a_plain_copy_that_fails_leaves_the_output_and_the_source_as_they_were) {
    // The copy of another layout than the source's goes the same safe way.
    const bytes sfc = spoilt(snes_image(0x40000, 0x7F00, 0x20, 0x08), 0x7FDE);
    write_file(path("game.smc"), with_copier_header(sfc));
    const std::pair<std::string, std::string> cases[] = {
        {"short_write", "No space left on device"},
        {"rename", "Input/output error"},
    };
    for (const auto& [call, reason] : cases) {
        write_file(path("copy.sfc"), sfc);  // a copy made before, which the new one would replace
        const run_result r = run({"--plain", "snes", "game.smc", "copy.sfc"}, failing(call));
        EXPECT_TRUE(
            r.out.ends_with("Plain layout: the 512-byte copier header is left out\n\nError writing ROM file "
                            "\"copy.sfc\": " +
                            reason + "\n"))
            << call << "\n"
            << r.out;
        EXPECT_EQ(r.status, 1) << call;
        EXPECT_EQ(read_file(path("copy.sfc")), sfc) << call;
        EXPECT_EQ(read_file(path("game.smc")), with_copier_header(sfc)) << call;
        EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"copy.sfc", "game.gb", "game.smc"})) << call;
    }
}

TEST_F(faults, a_new_output_cut_short_leaves_no_file) {
    const run_result r = run({"gb", "game.gb", "new.gb"}, failing("short_write"));
    EXPECT_TRUE(r.out.ends_with(error_tail("new.gb", "No space left on device"))) << r.out;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"game.gb"});
}

TEST_F(faults, patching_the_source_in_place_reports_a_failing_disk) {
    // The patch itself fails: nothing changed.
    const run_result write_fails = run({"gb", "game.gb", "game.gb"}, failing("pwrite"));
    EXPECT_TRUE(write_fails.out.ends_with(error_tail("game.gb", "Input/output error"))) << write_fails.out;
    EXPECT_EQ(write_fails.status, 1);
    EXPECT_EQ(read_file(path("game.gb")), broken);
    // The flush fails after the bytes were handed over: the file holds the
    // repaired image or the old one, never anything else, and the run fails.
    const run_result flush_fails = run({"gb", "game.gb", "game.gb"}, failing("fdatasync"));
    EXPECT_TRUE(flush_fails.out.ends_with(error_tail("game.gb", "Input/output error"))) << flush_fails.out;
    EXPECT_EQ(flush_fails.status, 1);
    const bytes after = read_file(path("game.gb"));
    EXPECT_TRUE(after == good || after == broken);
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"game.gb"});
}

TEST_F(faults, odd_sources_neither_hang_nor_crash) {
    ASSERT_EQ(::mkfifo(path("pipe.gb").c_str(), 0644), 0);
    write_file(path("empty.gb"), {});
    const std::string not_found =
        "Nintendo logo not found at ROM location 0x0104-0x0133. Most likely not a Game Boy ROM.\n";
    for (const std::string source : {"pipe.gb", "empty.gb", "/dev/null"}) {
        const run_result r = run({"gb", source, "out.gb"});
        EXPECT_EQ(r.out, banner + "Opening file: \"" + source + "\"\n" + not_found);
        EXPECT_EQ(r.status, 0);
    }
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"empty.gb", "game.gb", "pipe.gb"}));
}

// Feeds count zero bytes into the FIFO at path. Its write end is open
// before the tool opens the FIFO (which finds no writer otherwise, and an
// empty stream), and kept from the tool, which would wait for itself.
// A reader that stops reading for a minute ends the feed.
std::thread feed_fifo(const std::string& path, std::uint64_t count) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    return std::thread([fd, count]() mutable {
        const std::vector<char> zeros(1 << 20, 0);
        while (fd >= 0 && count > 0) {
            pollfd ready{fd, POLLOUT, 0};
            if (::poll(&ready, 1, 60000) != 1) break;
            const ssize_t put = ::write(fd, zeros.data(), std::min<std::uint64_t>(count, zeros.size()));
            if (put < 0 && errno != EAGAIN) break;
            if (put > 0) count -= static_cast<std::uint64_t>(put);
        }
        if (fd >= 0) ::close(fd);
    });
}

TEST_F(faults, a_stream_is_read_up_to_1_gib_and_no_further) {
    constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
    // /dev/zero never ends: it no longer takes every byte of memory there is.
    const run_result zero = run({"--check", "--brief", "gb", "/dev/zero"});
    EXPECT_EQ(zero.out, "/dev/zero: UNREADABLE\n" + summary(0, 0, 0, 0, 1));
    EXPECT_EQ(zero.err, "headerwright: /dev/zero: File too large\n");
    EXPECT_EQ(zero.status, 2);
    // A pipe that holds exactly the most is read; one byte more is too much.
    ASSERT_EQ(::mkfifo(path("pipe.gb").c_str(), 0644), 0);
    struct stream_case {
        std::uint64_t length;
        std::string out, err;
        int status;
    };
    const stream_case cases[] = {
        // Read whole and judged: zeros hold no logo, so no Game Boy header is found.
        {GiB, "pipe.gb: NO HEADER\n" + summary(0, 0, 0, 1, 0), "", 1},
        {GiB + 1, "pipe.gb: UNREADABLE\n" + summary(0, 0, 0, 0, 1), "headerwright: pipe.gb: File too large\n",
         2},
    };
    for (const stream_case& c : cases) {
        std::thread writer = feed_fifo(path("pipe.gb"), c.length);
        const run_result r = run({"--check", "--brief", "gb", "pipe.gb"});
        writer.join();
        EXPECT_EQ(r.out, c.out) << c.length;
        EXPECT_EQ(r.err, c.err) << c.length;
        EXPECT_EQ(r.status, c.status) << c.length;
    }
    // Repairing from it writes nothing.
    const run_result repair = run({"gb", "/dev/zero", "out.gb"});
    EXPECT_EQ(repair.out, banner + "Opening file: \"/dev/zero\"\nError reading file!\n");
    EXPECT_EQ(repair.status, 1);
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"game.gb", "pipe.gb"}));
}

TEST_F(faults, a_signal_during_the_write_removes_the_temporary_file_and_ends_the_run) {
    // A large sparse source, so that the copy takes a while to write: the
    // signal comes halfway through it.
    const std::string source = path("big.gb");
    write_file(source, broken);
    ASSERT_EQ(::truncate(source.c_str(), 64 << 20), 0);
    const bytes source_bytes = read_file(source);
    const bytes old = broken;  // a copy made before
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        for (const bool replacing : {false, true}) {
            if (replacing) write_file(path("out.gb"), old);
            run_options o = failing("signal_write");
            o.env.push_back("HEADERWRIGHT_SIGNAL=" + std::to_string(signal));
            const run_result r = run({"gb", "big.gb", "out.gb"}, o);
            EXPECT_EQ(r.status, 128 + signal) << signal << " " << replacing << "\n" << r.out << r.err;
            EXPECT_EQ(r.err, "") << signal;
            std::vector<std::string> left{"big.gb", "game.gb"};
            if (replacing) {
                left.push_back("out.gb");
                EXPECT_EQ(read_file(path("out.gb")), old) << signal;
            }
            EXPECT_EQ(list_dir(dir), left) << signal << " " << replacing;
            ::unlink(path("out.gb").c_str());
        }
    }
    EXPECT_EQ(read_file(source), source_bytes);
    // A signal the caller ignores (as nohup ignores SIGHUP) stays ignored,
    // and the write goes on to the end.
    run_options o = failing("signal_write");
    o.env.push_back("HEADERWRIGHT_SIGNAL=" + std::to_string(SIGHUP));
    o.ignored_signal = SIGHUP;
    const run_result r = run({"gb", "big.gb", "out.gb"}, o);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(r.out.ends_with("\nWriting ROM file \"out.gb\"\n")) << r.out;
    // The zeros add nothing to the sum: the sound image's checksum, padded.
    bytes repaired = source_bytes;
    std::copy_n(good.begin() + 0x14E, 2, repaired.begin() + 0x14E);
    EXPECT_TRUE(read_file(path("out.gb")) == repaired);
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"big.gb", "game.gb", "out.gb"}));
}

TEST_F(faults, a_source_that_shrinks_while_it_is_mapped_is_a_read_error) {
    // Large enough to be mapped rather than read.
    bytes big = gb_image(2 << 20);
    big[0x14F] ^= 0x01;
    const std::string opening = banner + "Opening file: \"big.gb\"\n";
    struct shrink_case {
        const char* to;
        std::string printed;  // what the handler got to print before the lost bytes
    };
    const shrink_case cases[] = {
        {"0", ""},
        // The header's page stays; the global sum runs into the lost ones.
        {"4096", "Processing Game Boy ROM\nCalculating header checksum\n" + header_byte_lines(big[0x14D], big[0x14D]) +
                     "Calculating ROM checksum\n"},
    };
    for (const shrink_case& c : cases) {
        for (const std::string output : {"out.gb", "big.gb"}) {
            write_file(path("big.gb"), big);
            run_options o = failing("truncate");
            o.env.push_back(std::string("HEADERWRIGHT_TRUNCATE_TO=") + c.to);
            const run_result r = run({"gb", "big.gb", output}, o);
            EXPECT_EQ(r.out, opening + c.printed + "Error reading file!\n") << c.to << " " << output;
            EXPECT_EQ(r.err, "headerwright: big.gb: Input/output error\n");
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(read_file(path("big.gb")).size(), std::stoul(c.to));
            EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"big.gb", "game.gb"}));
        }
    }
    // In check mode the file is unreadable and the next one is checked all the same.
    write_file(path("big.gb"), big);
    const run_result check = run({"--check", "gb", "big.gb", "game.gb"}, failing("truncate"));
    EXPECT_EQ(check.status, 2);
    EXPECT_TRUE(check.out.starts_with(opening + "Error reading file!\nOpening file: \"game.gb\"\n")) << check.out;
    EXPECT_TRUE(check.out.ends_with("\nCheck FAILED: 1 checksum field differs\n" + summary(0, 1, 0, 0, 1))) << check.out;
    // The guard holds a second time in one process.
    write_file(path("big.gb"), big);
    write_file(path("big2.gb"), big);
    const run_result both = run({"--check", "--brief", "gb", "big.gb", "big2.gb"}, failing("truncate"));
    EXPECT_EQ(both.out, "big.gb: UNREADABLE\nbig2.gb: UNREADABLE\n" + summary(0, 0, 0, 0, 2));
    EXPECT_EQ(both.err, "headerwright: big.gb: Input/output error\nheaderwright: big2.gb: Input/output error\n");
    EXPECT_EQ(both.status, 2);
    // Given alone, the source is an error of the run, not a file without a
    // header: lost before its read begins, or while the run reads it.
    for (const shrink_case& c : cases) {
        write_file(path("big.gb"), big);
        run_options o = failing("truncate");
        o.env.push_back(std::string("HEADERWRIGHT_TRUNCATE_TO=") + c.to);
        const run_result sources = run({"big.gb", "game.gb"}, o);
        const std::string printed = c.printed.empty() ? "" : "Detected console: gb\n" + c.printed;
        EXPECT_TRUE(sources.out.starts_with(banner + "outROM: big_fixed.gb\nOpening file: \"big.gb\"\n" +
                                            printed + "Error reading file!\n"))
            << sources.out;
        EXPECT_TRUE(
            sources.out.ends_with("\nProcessed 2 files: 1 written, 0 unchanged, 0 NO HEADER, 1 ERROR\n"))
            << sources.out;
        EXPECT_EQ(sources.err, "headerwright: big.gb: Input/output error\n");
        EXPECT_EQ(sources.status, 1);
        EXPECT_EQ(read_file(path("game_fixed.gb")), good);
        ::unlink(path("game_fixed.gb").c_str());
    }
}

TEST_F(faults, a_source_that_shrinks_while_its_copy_is_written_is_a_read_error) {
    // The Game Boy Advance check reads the header's page alone: the lost
    // pages are met first by the write of the repaired copy.
    const bytes big = spoilt(gba_image(2 << 20), 0xBD);
    write_file(path("big.gba"), big);
    run_options o = failing("truncate");
    o.env.push_back("HEADERWRIGHT_TRUNCATE_TO=4096");
    const run_result r = run({"gba", "big.gba", "out.gba"}, o);
    EXPECT_EQ(r.out, banner + "Opening file: \"big.gba\"\n\nProcessing Game Boy Advance ROM\n" +
                         complement_byte_lines(big[0xBD], big[0xBD] ^ 1) + "Error reading file!\n");
    EXPECT_EQ(r.err, "headerwright: big.gba: Input/output error\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"big.gba", "game.gb"}));
}

TEST_F(faults, a_report_that_cannot_be_written_fails_the_run) {
    write_file(path("good.gb"), good);
    write_file(path("broken.gb"), broken);
    run_options full;
    full.stdout_path = "/dev/full";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--check", "gb", "good.gb"},
                                                 {"gb", "good.gb"},
                                                 {"gb", "broken.gb", "fixed.gb"}}) {
        EXPECT_EQ(run(args, full).status, 1) << args[1];
    }
}

}  // namespace

namespace {

TEST_F(faults, a_member_stating_a_size_its_data_cannot_have_is_refused_before_it_is_allocated) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit in the limit";
#endif
    // 900 MiB stated for 32 KiB, read in 400 MB of address space: the stated
    // size, allocated, would fail as memory running out.
    write_file(path("huge.zip"),
               zip_file({{"huge.gb", spoilt(gb_image(), 0x14F), true, 0, -1, -1, 900 << 20}}));
    run_options o;
    o.binary = "/bin/sh";
    const run_result r = run({"-c", "ulimit -v 400000 && exec \"$0\" \"$@\"", HEADERWRIGHT_BINARY, "--check",
                              "--brief", "auto", "huge.zip"},
                             o);
    EXPECT_EQ(r.out, "huge.zip/huge.gb: UNREADABLE\n" + summary(0, 0, 0, 0, 1));
    EXPECT_EQ(r.err, "headerwright: huge.zip/huge.gb: the archive is damaged\n");
    EXPECT_EQ(r.status, 2);
}

}  // namespace
