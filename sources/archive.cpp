// The archive reader, over libarchive: its formats (7z, zip by its central
// directory, tar, RAR), its bzip2, xz and zstd filters, and every check of
// their records and sums. The gzip layer alone is read here over zlib,
// each member's CRC-32 and length held to its trailer: libarchive 3.6's
// gzip filter checks neither. libarchive reads the loaded file through the
// callbacks below, which hand it the file's own bytes and let each block's
// pages go once it asks for the next.
#include "archive.hpp"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "libarchive_calls.hpp"

namespace headerwright::archive {

namespace {

using byte_span = std::span<const std::uint8_t>;

// How much of the file libarchive is handed at once, and how much the gzip
// layer inflates for it at once.
constexpr std::uint64_t input_step = 4 << 20;
constexpr std::size_t inflated_step = 1 << 20;
// What a member's memory grows by when its stated size is unknown or past
// this: the most a member costs beyond its own bytes.
constexpr std::uint64_t largest_chunk = 16 << 20;
constexpr std::uint64_t smallest_chunk = 4096;

const std::string damaged = "the archive is damaged";
const std::string encrypted = "the member is encrypted";
const std::string multi_volume = "a part of a multi-volume archive";
const std::string too_large = "File too large";

constexpr std::uint8_t gzip_signature[] = {0x1F, 0x8B, 0x08};
constexpr std::uint8_t gzip_header_crc = 0x02, gzip_extra = 0x04, gzip_name = 0x08, gzip_comment = 0x10,
                       gzip_reserved = 0xE0;
constexpr std::uint64_t gzip_header_size = 10;
constexpr std::uint64_t gzip_trailer_size = 8;

// The zip records this unit reads itself: the end record's disk numbers,
// which say a file is one part of a split archive, as does the marker a
// split archive's first part begins with.
constexpr std::uint8_t zip_local_signature[] = {'P', 'K', 3, 4};
constexpr std::uint8_t zip_end_signature[] = {'P', 'K', 5, 6};
constexpr std::uint8_t zip_split_signature[] = {'P', 'K', 7, 8};
constexpr std::uint8_t zip_central_signature[] = {'P', 'K', 1, 2};
constexpr std::uint64_t zip_end_size = 22;
constexpr std::uint64_t zip_comment_max = 0xFFFF;

// What an archive or a compressed stream begins with. A file that begins
// otherwise is an image, and libarchive never reads it: its bidders would
// look at its end (zip) or take zeros for an empty tar.
struct signature {
    std::uint64_t offset;
    std::span<const std::uint8_t> bytes;
};
constexpr std::uint8_t seven_zip_signature[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
constexpr std::uint8_t rar_signature[] = {'R', 'a', 'r', '!', 0x1A, 0x07};
constexpr std::uint8_t xz_signature[] = {0xFD, '7', 'z', 'X', 'Z', 0};
constexpr std::uint8_t bzip2_signature[] = {'B', 'Z', 'h'};
constexpr std::uint8_t zstd_signature[] = {0x28, 0xB5, 0x2F, 0xFD};
constexpr std::uint8_t tar_signature[] = {'u', 's', 't', 'a', 'r'};
constexpr signature signatures[] = {
    {0, zip_local_signature}, {0, zip_end_signature}, {0, zip_split_signature}, {0, seven_zip_signature},
    {0, rar_signature},       {0, gzip_signature},    {0, xz_signature},        {0, bzip2_signature},
    {0, zstd_signature},      {257, tar_signature},
};

// The methods libarchive does not read, by the names their formats give
// them. A method missing here is named by its number.
struct method_name {
    unsigned long id;
    const char* name;
};
constexpr method_name zip_methods[] = {
    {1, "Shrink"},   {2, "Reduce"},     {3, "Reduce"},    {4, "Reduce"},
    {5, "Reduce"},   {6, "Implode"},    {9, "Deflate64"}, {10, "PKWARE DCL Implode"},
    {16, "CMPSC"},   {18, "IBM TERSE"}, {19, "IBM LZ77"}, {96, "JPEG"},
    {97, "WavPack"}, {98, "PPMd"},
};
constexpr method_name seven_zip_methods[] = {
    {0x040109, "Deflate64"}, {0x04F71101, "Zstandard"}, {0x04F71102, "Brotli"}, {0x04F71104, "LZ4"},
    {0x04F71105, "LZ5"},     {0x04F71106, "Lizard"},    {0xA, "ARM64"},         {0xB, "RISCV"},
};

bool starts_with(byte_span file, std::uint64_t at, byte_span signature) {
    return at <= file.size() && signature.size() <= file.size() - at &&
           std::memcmp(file.data() + at, signature.data(), signature.size()) == 0;
}

std::uint64_t le(byte_span file, std::uint64_t at, unsigned width) {
    std::uint64_t value = 0;
    for (unsigned i = width; i-- > 0;) value = value << 8 | file[at + i];
    return value;
}

// Where a zip's end record says its directory is: no end record (the last
// one whose comment fits the file), on the first disk, or on another: a
// part of a split zip, as the marker a split zip's first part begins with
// also says.
enum class zip_end { none, first_disk, other_disk };

zip_end find_zip_end(byte_span file, std::uint64_t& record) {
    if (starts_with(file, 0, zip_split_signature)) return zip_end::other_disk;
    if (!starts_with(file, 0, zip_local_signature) && !starts_with(file, 0, zip_end_signature))
        return zip_end::none;
    if (file.size() < zip_end_size) return zip_end::none;
    const std::uint64_t last = file.size() - zip_end_size;
    const std::uint64_t first = last > zip_comment_max ? last - zip_comment_max : 0;
    for (std::uint64_t at = last + 1; at-- > first;)
        if (starts_with(file, at, zip_end_signature) && le(file, at + 20, 2) <= last - at) {
            record = at;
            return le(file, at + 4, 2) != 0 || le(file, at + 6, 2) != 0 ? zip_end::other_disk
                                                                        : zip_end::first_disk;
        }
    return zip_end::none;
}

// The names in a zip's central directory that hold a NUL. libarchive gives
// a name as a C string, cut at its first NUL; the directory stores each
// name with its length, so the whole name can be shown.
std::vector<std::string> zip_names_with_nul(byte_span file, std::uint64_t end_record) {
    std::vector<std::string> names;
    std::uint64_t at = le(file, end_record + 16, 4);
    for (std::uint64_t count = le(file, end_record + 10, 2); count > 0; --count) {
        if (at > end_record || end_record - at < 46 || !starts_with(file, at, zip_central_signature)) break;
        const std::uint64_t name_length = le(file, at + 28, 2);
        const std::uint64_t record_length = 46 + name_length + le(file, at + 30, 2) + le(file, at + 32, 2);
        if (end_record - at < record_length) break;
        const auto* name = reinterpret_cast<const char*>(file.data() + at + 46);
        if (std::memchr(name, 0, name_length) != nullptr) names.emplace_back(name, name_length);
        at += record_length;
    }
    return names;
}

// The method a libarchive message says it does not read, by its name.
std::string unsupported_method(const char* text) {
    struct pattern {
        const char* lead;
        int base;
        std::span<const method_name> names;
    };
    const pattern patterns[] = {
        {"Unsupported ZIP compression method (", 10, zip_methods},
        {"Unknown codec ID: ", 16, seven_zip_methods},
    };
    for (const pattern& p : patterns) {
        const char* at = std::strstr(text, p.lead);
        if (at == nullptr) continue;
        char* end = nullptr;
        const unsigned long id = std::strtoul(at + std::strlen(p.lead), &end, p.base);
        if (end == at + std::strlen(p.lead)) continue;
        const auto named =
            std::find_if(p.names.begin(), p.names.end(), [&](const method_name& m) { return m.id == id; });
        return "compression method " +
               (named != p.names.end() ? std::string(named->name) : std::to_string(id)) + " is not supported";
    }
    return {};
}

std::uint32_t crc_of(std::uint32_t crc, const std::uint8_t* bytes, std::uint64_t count) {
    while (count > 0) {
        const auto step = static_cast<uInt>(std::min<std::uint64_t>(count, 1u << 30));
        crc = static_cast<std::uint32_t>(::crc32(crc, bytes, step));
        bytes += step;
        count -= step;
    }
    return crc;
}

}  // namespace

struct reader::state {
    const libarchive_calls* la = nullptr;
    byte_span bytes;
    const platform::loaded_file* file = nullptr;  // whose pages are let go; none for bytes alone
    ::archive* handle = nullptr;
    ::archive_entry* entry = nullptr;
    kind what = kind::none;
    std::string unreadable;
    // Why the gzip layer stopped; libarchive only learns that it did.
    std::string failure;

    // The read callbacks' place in the file, and the block handed out last.
    std::uint64_t at = 0, handed = 0, handed_length = 0;

    // The gzip layer: one member at a time, into `inflated`.
    bool gzip = false;
    z_stream stream{};
    bool stream_ready = false, in_member = false, gzip_done = false;
    std::uint32_t member_crc = 0;
    std::uint64_t member_size = 0;
    std::unique_ptr<std::uint8_t[]> inflated;

    // The members: next() has passed `passed` of them; the last is current
    // while its data is unread. A stream with nothing in it is one empty member.
    std::size_t passed = 0;
    bool first_pending = false, data_read = false, empty_stream = false, passed_over = false;
    bool tar = true;  // whether a tar is looked for: not in a stream that starts with zeros
    int first_status = ARCHIVE_OK;
    std::string member_failure;  // why the current member's header could not be read
    std::vector<std::string> names_with_nul;  // a zip's whole names that libarchive cuts short
    std::vector<bool> names_taken;            // which of them this walk has given

    // A member's bytes as they grow, and a probe past a full chunk.
    std::vector<platform::file_bytes> chunks;
    std::vector<std::uint64_t> filled, capacity;
    std::uint8_t probe[4096];

    ~state() { close(); }

    void close() {
        if (handle != nullptr) la->archive_read_free(handle);
        handle = nullptr;
        entry = nullptr;
        if (stream_ready) ::inflateEnd(&stream);
        stream_ready = in_member = gzip_done = false;
    }

    void forget_handed() {
        if (file != nullptr && handed_length != 0) platform::forget_read(*file, handed, handed_length);
        handed_length = 0;
    }

    std::string reason() const {
        if (!failure.empty()) return failure;
        if (handle == nullptr) return damaged;
        if (la->archive_errno(handle) == ENOMEM) throw std::bad_alloc();
        const char* text = la->archive_error_string(handle);
        if (text == nullptr) return damaged;
        if (std::strstr(text, "ncrypt") != nullptr || std::strstr(text, "Crypto") != nullptr ||
            std::strstr(text, "passphrase") != nullptr)
            return encrypted;
        if (std::string method = unsupported_method(text); !method.empty()) return method;
        if (std::strstr(text, "olume") != nullptr) return multi_volume;
        return damaged;
    }

    // Stops the gzip layer, saying why, as a read callback fails.
    la_ssize_t fail(::archive* a) {
        failure = damaged;
        la->archive_set_error(a, EILSEQ, "%s", damaged.c_str());
        return ARCHIVE_FATAL;
    }

    // Reads a gzip member's header at `at` and readies zlib for its data.
    bool begin_member() {
        if (!starts_with(bytes, at, gzip_signature) || bytes.size() - at < gzip_header_size) return false;
        const std::uint64_t header = at;
        const std::uint8_t flags = bytes[at + 3];
        if ((flags & gzip_reserved) != 0) return false;
        at += gzip_header_size;
        if ((flags & gzip_extra) != 0) {
            if (bytes.size() - at < 2) return false;
            const std::uint64_t length = le(bytes, at, 2);
            if (bytes.size() - at - 2 < length) return false;
            at += 2 + length;
        }
        for (const std::uint8_t text : {gzip_name, gzip_comment}) {
            if ((flags & text) == 0) continue;
            const auto* end =
                static_cast<const std::uint8_t*>(std::memchr(bytes.data() + at, 0, bytes.size() - at));
            if (end == nullptr) return false;
            at = static_cast<std::uint64_t>(end - bytes.data()) + 1;
        }
        if ((flags & gzip_header_crc) != 0) {
            if (bytes.size() - at < 2) return false;
            if (le(bytes, at, 2) != (crc_of(0, bytes.data() + header, at - header) & 0xFFFF)) return false;
            at += 2;
        }
        if (!stream_ready) {
            if (::inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
            stream_ready = true;
        } else if (::inflateReset(&stream) != Z_OK) {
            return false;
        }
        in_member = true;
        member_crc = 0;
        member_size = 0;
        return true;
    }

    // Checks the trailer of the member just inflated; marks the end of the
    // file when nothing but zeros (a block's padding) follows it.
    bool end_member() {
        in_member = false;
        if (bytes.size() - at < gzip_trailer_size || le(bytes, at, 4) != member_crc ||
            le(bytes, at + 4, 4) != (member_size & 0xFFFFFFFF))
            return false;
        at += gzip_trailer_size;
        gzip_done = std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end(),
                                [](std::uint8_t b) { return b == 0; });
        return true;
    }

    la_ssize_t read_gzip(::archive* a, const void** block) {
        *block = inflated.get();
        std::size_t made = 0;
        while (made == 0 && !gzip_done) {
            if (!in_member && !begin_member()) return fail(a);
            const std::uint64_t left = bytes.size() - at;
            stream.next_in = const_cast<Bytef*>(bytes.data() + at);
            stream.avail_in = static_cast<uInt>(std::min(left, input_step));
            stream.next_out = inflated.get();
            stream.avail_out = static_cast<uInt>(inflated_step);
            const uInt had = stream.avail_in;
            const int status = ::inflate(&stream, Z_NO_FLUSH);
            const std::uint64_t consumed = had - stream.avail_in;
            made = inflated_step - stream.avail_out;
            if (file != nullptr) platform::forget_read(*file, at, consumed);
            at += consumed;
            member_crc = crc_of(member_crc, inflated.get(), made);
            member_size += made;
            if (status == Z_STREAM_END) {
                if (!end_member()) return fail(a);
            } else if (status != Z_OK || (made == 0 && consumed == 0)) {
                // Damaged data, or a member cut short by the end of the file.
                return fail(a);
            }
        }
        return static_cast<la_ssize_t>(made);
    }

    static la_ssize_t read_callback(::archive* a, void* data, const void** block) {
        state& s = *static_cast<state*>(data);
        if (s.gzip) return s.read_gzip(a, block);
        s.forget_handed();
        const std::uint64_t count = std::min(input_step, s.bytes.size() - s.at);
        *block = s.bytes.data() + s.at;
        s.handed = s.at;
        s.handed_length = count;
        s.at += count;
        return static_cast<la_ssize_t>(count);
    }

    static la_int64_t skip_callback(::archive*, void* data, la_int64_t request) {
        state& s = *static_cast<state*>(data);
        const auto skipped = static_cast<la_int64_t>(
            std::min(static_cast<std::uint64_t>(std::max<la_int64_t>(request, 0)), s.bytes.size() - s.at));
        s.at += static_cast<std::uint64_t>(skipped);
        return skipped;
    }

    static la_int64_t seek_callback(::archive*, void* data, la_int64_t offset, int whence) {
        state& s = *static_cast<state*>(data);
        const auto size = static_cast<la_int64_t>(s.bytes.size());
        const la_int64_t base = whence == SEEK_SET   ? 0
                                : whence == SEEK_CUR ? static_cast<la_int64_t>(s.at)
                                                     : size;
        if (offset < -base || offset > size - base) return ARCHIVE_FATAL;
        s.at = static_cast<std::uint64_t>(base + offset);
        return base + offset;
    }

    // Opens libarchive over the file from its start and reads the first
    // header, which tells what the file is.
    void start() {
        close();
        // libarchive gives names in the C library's character set, and in
        // the "C" locale loses every name that is not ASCII; the tool's
        // names are UTF-8 throughout (Windows calls its locale ".UTF-8").
        if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::setlocale(LC_CTYPE, ".UTF-8");
        failure.clear();
        at = handed = handed_length = 0;
        passed = 0;
        data_read = empty_stream = passed_over = false;
        member_failure.clear();
        names_taken.assign(names_with_nul.size(), false);
        gzip = starts_with(bytes, 0, gzip_signature);
        if (gzip && inflated == nullptr) inflated.reset(new std::uint8_t[inflated_step]);
        handle = la->archive_read_new();
        if (handle == nullptr) throw std::bad_alloc();
        // Raw and empty only stand for what a compressor's stream holds.
        for (int (*support)(::archive*) :
             {la->archive_read_support_format_7zip, la->archive_read_support_format_zip_seekable,
              la->archive_read_support_format_rar, la->archive_read_support_format_rar5,
              la->archive_read_support_format_raw, la->archive_read_support_format_empty,
              la->archive_read_support_filter_bzip2, la->archive_read_support_filter_xz,
              la->archive_read_support_filter_zstd})
            support(handle);
        if (tar) la->archive_read_support_format_tar(handle);
#ifdef _WIN32
        // Windows' C library (msvcrt) has no UTF-8 locale, and in its "C"
        // locale libarchive takes the bytes of a name that does not say
        // its character set for Latin-1: such names are read as UTF-8, as
        // the C.UTF-8 locale reads them elsewhere.
        la->archive_read_set_options(handle, "hdrcharset=UTF-8");
#endif
        la->archive_read_set_callback_data(handle, this);
        la->archive_read_set_read_callback(handle, read_callback);
        if (!gzip) {
            la->archive_read_set_skip_callback(handle, skip_callback);
            la->archive_read_set_seek_callback(handle, seek_callback);
        }
        first_status = la->archive_read_open1(handle);
        if (first_status == ARCHIVE_OK) first_status = la->archive_read_next_header(handle, &entry);
        first_pending = true;
    }

    void open(byte_span file_bytes, const platform::loaded_file* loaded) {
        bytes = file_bytes;
        file = loaded;
        what = kind::none;
        unreadable.clear();
        names_with_nul.clear();
        if (std::none_of(std::begin(signatures), std::end(signatures), [&](const signature& known) {
                return starts_with(bytes, known.offset, known.bytes);
            }))
            return;
        std::string missing;
        la = libarchive(missing);
        if (la == nullptr) {
            what = kind::members;
            unreadable = missing;
            return;
        }
        std::uint64_t record = 0;
        const zip_end end = find_zip_end(bytes, record);
        if (end == zip_end::other_disk) {
            what = kind::members;
            unreadable = multi_volume;
            return;
        }
        // libarchive looks for the end record in the last 16 KiB alone; a
        // comment may be longer, and holds nothing of the members.
        if (end == zip_end::first_disk) {
            bytes = bytes.first(static_cast<std::size_t>(record + zip_end_size));
            names_with_nul = zip_names_with_nul(bytes, record);
        }
        tar = true;
        start();
        int format = la->archive_format(handle) & ARCHIVE_FORMAT_BASE_MASK;
        const bool compressed = gzip || la->archive_filter_count(handle) > 1;
        // A stream that starts with a block of zeros is what libarchive
        // takes for an empty tar; it is an image that starts so.
        if (compressed && first_status == ARCHIVE_EOF && format != ARCHIVE_FORMAT_ZIP &&
            format != ARCHIVE_FORMAT_7ZIP && format != ARCHIVE_FORMAT_RAR && format != ARCHIVE_FORMAT_RAR_V5 &&
            format != ARCHIVE_FORMAT_RAW && format != ARCHIVE_FORMAT_EMPTY) {
            tar = false;
            start();
            format = la->archive_format(handle) & ARCHIVE_FORMAT_BASE_MASK;
        }
        const bool raw = format == ARCHIVE_FORMAT_RAW || format == ARCHIVE_FORMAT_EMPTY;
        if (failure.empty() && (first_status >= ARCHIVE_WARN || first_status == ARCHIVE_EOF)) {
            if (raw && !compressed) {
                // A zip libarchive could not follow to its directory, or one
                // cut short before its end record.
                if (end == zip_end::first_disk) {
                    what = kind::members;
                    if (le(bytes, record + 10, 2) != 0) unreadable = damaged;
                } else if (starts_with(bytes, 0, zip_local_signature)) {
                    what = kind::members;
                    unreadable = damaged;
                }
                close();
                return;
            }
            what = raw ? kind::stream : kind::members;
            empty_stream = raw && first_status == ARCHIVE_EOF;
            return;
        }
        // Only a compressor's or an archive's records fail here: raw reads anything.
        what = raw ? kind::stream : kind::members;
        unreadable = reason();
        close();
    }

    bool next(std::string& name, std::string& why) {
        why.clear();
        if (handle == nullptr) return false;
        for (;;) {
            int status = ARCHIVE_OK;
            if (first_pending) {
                first_pending = false;
                status = empty_stream ? ARCHIVE_OK : first_status;
            } else if (empty_stream) {
                status = ARCHIVE_EOF;
            } else {
                status = la->archive_read_next_header(handle, &entry);
            }
            member_failure.clear();
            // A header libarchive passed over: the members after it are
            // read, and the archive is damaged all the same.
            if (status == ARCHIVE_RETRY) {
                passed_over = true;
                continue;
            }
            if (status == ARCHIVE_EOF) {
                if (passed_over) why = damaged;
                return false;
            }
            if (status == ARCHIVE_FAILED && entry != nullptr && la->archive_entry_pathname(entry) != nullptr) {
                // This member's records are bad; the next one's may not be.
                member_failure = reason();
            } else if (status < ARCHIVE_WARN) {
                why = reason();
                close();
                return false;
            }
            if (!empty_stream && la->archive_entry_filetype(entry) != AE_IFREG) continue;
            ++passed;
            data_read = false;
            if (empty_stream) {
                name.clear();
                return true;
            }
            // The name as stored: UTF-8 where the archive says so, else its bytes.
            const char* stored = la->archive_entry_pathname_utf8(entry);
            if (stored == nullptr) stored = la->archive_entry_pathname(entry);
            name = stored != nullptr ? stored : "";
            whole_name(name);
            return true;
        }
    }

    // The whole stored name of a zip member whose name libarchive cut at a
    // NUL: the first of the directory's names so cut that no member took.
    void whole_name(std::string& name) {
        for (std::size_t i = 0; i < names_with_nul.size(); ++i) {
            const std::string& whole = names_with_nul[i];
            if (!names_taken[i] && whole.compare(0, whole.find('\0'), name) == 0) {
                names_taken[i] = true;
                name = whole;
                return;
            }
        }
    }

    // The current member's data, into chunks that grow with it.
    bool read_data(platform::file_bytes& into, std::uint64_t& length, std::string& why) {
        chunks.clear();
        filled.clear();
        capacity.clear();
        const bool stated = la->archive_entry_size_is_set(entry) != 0;
        const std::int64_t size = stated ? la->archive_entry_size(entry) : -1;
        std::uint64_t total = 0;
        la_ssize_t got = 0;
        for (;;) {
            got = 0;
            if (chunks.empty() || filled.back() == capacity.back()) {
                // Whether more follows a full chunk is asked of a probe, so
                // that a member of the size it states needs no more memory.
                if (!chunks.empty()) {
                    got = la->archive_read_data(handle, probe, sizeof probe);
                    if (got <= 0) break;
                }
                capacity.push_back(chunk_size(chunks.size(), size));
                chunks.push_back(platform::allocate(capacity.back()));
                filled.push_back(0);
                std::memcpy(chunks.back().get(), probe, static_cast<std::size_t>(got));
            } else {
                const std::uint64_t room = std::min(capacity.back() - filled.back(), input_step);
                got = la->archive_read_data(handle, chunks.back().get() + filled.back(),
                                          static_cast<std::size_t>(room));
                if (got <= 0) break;
            }
            filled.back() += static_cast<std::uint64_t>(got);
            total += static_cast<std::uint64_t>(got);
            if (total > platform::stream_limit) {
                chunks.clear();
                why = too_large;
                return false;
            }
        }
        // The gzip layer's failure may reach libarchive as an end of data.
        if (got < 0 || !failure.empty()) return data_failed(why);
        if (stated && total != static_cast<std::uint64_t>(size)) {
            chunks.clear();
            why = damaged;
            return false;
        }
        length = total;
        if (chunks.size() == 1) {
            into = std::move(chunks.front());
        } else {
            // Each chunk let go as it is copied: the member and one chunk at most.
            into = platform::allocate(total);
            std::uint64_t done = 0;
            for (std::size_t i = 0; i < chunks.size(); ++i) {
                std::memcpy(into.get() + done, chunks[i].get(), filled[i]);
                done += filled[i];
                chunks[i].reset();
            }
        }
        chunks.clear();
        return true;
    }

    // The size of chunk `index`: the stated size where it is small enough,
    // else growing from a megabyte to the largest.
    static std::uint64_t chunk_size(std::size_t index, std::int64_t stated) {
        std::uint64_t size = stated >= 0 ? static_cast<std::uint64_t>(stated) : std::uint64_t{1} << 20;
        size = std::clamp(size, smallest_chunk, largest_chunk);
        for (std::size_t i = 0; i < index && size < largest_chunk; ++i)
            size = std::min(size * 2, largest_chunk);
        return size;
    }

    bool data_failed(std::string& why) {
        why = reason();
        chunks.clear();
        return false;
    }
};

reader::reader() : state_(std::make_unique<state>()) {}
reader::~reader() = default;

void reader::open(const platform::loaded_file& file) {
    state_->open({file.bytes.get(), static_cast<std::size_t>(file.length)}, &file);
}

kind reader::what() const { return state_->what; }
const std::string& reader::unreadable() const { return state_->unreadable; }

bool reader::next(std::string& name, std::string& reason) { return state_->next(name, reason); }

bool reader::extract(std::size_t index, platform::file_bytes& into, std::uint64_t& length,
                     std::string& reason) {
    state& s = *state_;
    if (s.handle == nullptr || s.passed != index + 1 || s.data_read) {
        // Back to the start, and on to the member.
        s.start();
        std::string name;
        while (s.passed != index + 1)
            if (!s.next(name, reason)) {
                if (reason.empty()) reason = damaged;
                return false;
            }
    }
    s.data_read = true;
    if (!s.member_failure.empty()) {
        reason = s.member_failure;
        return false;
    }
    if (s.empty_stream) {
        into = platform::allocate(0);
        length = 0;
        return true;
    }
    if (s.la->archive_entry_is_data_encrypted(s.entry) != 0) {
        reason = encrypted;
        return false;
    }
    return s.read_data(into, length, reason);
}

bool is_archive(std::span<const std::uint8_t> file) {
    reader::state s;
    s.open(file, nullptr);
    return s.what != kind::none;
}

}  // namespace headerwright::archive
