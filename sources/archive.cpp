// The zip records (end record, ZIP64 locator and end record, central
// directory, ZIP64 extra field, local header) and the gzip member header,
// read over zlib's raw inflate and CRC-32.
#include "archive.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace headerwright::archive {

namespace {

using byte_span = std::span<const std::uint8_t>;

constexpr std::uint8_t zip_local_signature[] = {'P', 'K', 3, 4};
constexpr std::uint8_t zip_central_signature[] = {'P', 'K', 1, 2};
constexpr std::uint8_t zip_end_signature[] = {'P', 'K', 5, 6};
constexpr std::uint8_t zip64_locator_signature[] = {'P', 'K', 6, 7};
constexpr std::uint8_t zip64_end_signature[] = {'P', 'K', 6, 6};
constexpr std::uint8_t gzip_signature[] = {0x1F, 0x8B, 0x08};
constexpr std::uint8_t seven_zip_signature[] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
constexpr std::uint8_t rar_signature[] = {'R', 'a', 'r', '!', 0x1A, 0x07};

// Record sizes and field offsets, as the zip APPNOTE lays them out.
constexpr std::uint64_t end_record_size = 22;
constexpr std::uint64_t end_comment_max = 0xFFFF;
constexpr std::uint64_t zip64_locator_size = 20;
constexpr std::uint64_t zip64_end_size = 56;
constexpr std::uint64_t central_header_size = 46;
constexpr std::uint64_t local_header_size = 30;
constexpr std::uint16_t zip64_extra_id = 0x0001;
constexpr std::uint32_t zip64_marker = 0xFFFFFFFF;
constexpr std::uint16_t encrypted_flag = 0x0001;
constexpr std::uint16_t method_stored = 0;
constexpr std::uint16_t method_deflate = 8;

// Deflate cannot expand by more than this factor (a run of 258 bytes costs
// at least a quarter of a byte), so a stated size past it is a lie.
constexpr std::uint64_t deflate_max_ratio = 1032;

// How much of an archive is read before the pages read are let go.
constexpr std::uint64_t input_step = 4 << 20;

constexpr std::uint8_t gzip_header_crc = 0x02, gzip_extra = 0x04, gzip_name = 0x08, gzip_comment = 0x10,
                       gzip_reserved = 0xE0;
constexpr std::uint64_t gzip_header_size = 10;
constexpr std::uint64_t gzip_trailer_size = 8;

const std::string not_zip = "not a readable zip archive";
const std::string not_gzip = "not a readable gzip file";
const std::string damaged = "CRC-32 mismatch: the archive is damaged";

// Whether [at, at + count) lies inside the file, without overflow.
bool inside(byte_span file, std::uint64_t at, std::uint64_t count) {
    return at <= file.size() && count <= file.size() - at;
}

std::uint64_t le(byte_span file, std::uint64_t at, unsigned width) {
    std::uint64_t value = 0;
    for (unsigned i = width; i-- > 0;) value = value << 8 | file[at + i];
    return value;
}

template <std::size_t N>
bool signature_at(byte_span file, std::uint64_t at, const std::uint8_t (&signature)[N]) {
    return inside(file, at, N) && std::memcmp(file.data() + at, signature, N) == 0;
}

// The zip end record: the last signature whose comment fits in the file.
bool find_end_record(byte_span file, std::uint64_t& at) {
    if (file.size() < end_record_size) return false;
    const std::uint64_t last = file.size() - end_record_size;
    const std::uint64_t first = last > end_comment_max ? last - end_comment_max : 0;
    for (std::uint64_t pos = last + 1; pos-- > first;) {
        if (signature_at(file, pos, zip_end_signature) && le(file, pos + 20, 2) <= last - pos) {
            at = pos;
            return true;
        }
    }
    return false;
}

struct directory_place {
    std::uint64_t entries, offset, size;
};

// Where the central directory is, from the end record or the ZIP64 end
// record it points to. False for an archive split over several disks.
bool find_directory(byte_span file, std::uint64_t end, directory_place& place) {
    if (le(file, end + 4, 2) != 0 || le(file, end + 6, 2) != 0) return false;
    place = {le(file, end + 10, 2), le(file, end + 16, 4), le(file, end + 12, 4)};
    if (end < zip64_locator_size || !signature_at(file, end - zip64_locator_size, zip64_locator_signature))
        return true;
    const std::uint64_t locator = end - zip64_locator_size;
    const std::uint64_t record = le(file, locator + 8, 8);
    if (le(file, locator + 4, 4) != 0 || !inside(file, record, zip64_end_size) ||
        !signature_at(file, record, zip64_end_signature) || le(file, record + 20, 4) != 0)
        return false;
    place = {le(file, record + 32, 8), le(file, record + 48, 8), le(file, record + 40, 8)};
    return true;
}

// The sizes and offset a ZIP64 extra field holds for the fields marked so,
// in their fixed order.
bool read_zip64_extra(byte_span file, std::uint64_t at, std::uint64_t length, entry& e) {
    std::uint64_t* fields[] = {&e.size, &e.compressed_size, &e.local_header};
    const std::uint64_t end = at + length;
    while (end - at >= 4) {
        const auto id = static_cast<std::uint16_t>(le(file, at, 2));
        const std::uint64_t size = le(file, at + 2, 2);
        at += 4;
        if (size > end - at) return false;
        if (id == zip64_extra_id) {
            std::uint64_t field = at;
            for (std::uint64_t* value : fields) {
                if (*value != zip64_marker) continue;
                if (at + size - field < 8) return false;
                *value = le(file, field, 8);
                field += 8;
            }
            return true;
        }
        at += size;
    }
    // A marked field with no extra field to hold it.
    return std::none_of(std::begin(fields), std::end(fields),
                        [](const std::uint64_t* value) { return *value == zip64_marker; });
}

void list_zip(byte_span file, std::uint64_t end, listing& listed) {
    directory_place place{};
    if (!find_directory(file, end, place) || !inside(file, place.offset, place.size)) {
        listed.unreadable = not_zip;
        return;
    }
    std::uint64_t at = place.offset;
    const std::uint64_t directory_end = place.offset + place.size;
    for (std::uint64_t i = 0; i < place.entries; ++i) {
        if (directory_end - at < central_header_size || !signature_at(file, at, zip_central_signature)) {
            listed.unreadable = not_zip;
            listed.entries.clear();
            return;
        }
        // Read straight into the listing: a mapped file that shrinks faults
        // out of here, and no local may need destroying on the way.
        entry& e = listed.entries.emplace_back();
        e.flags = static_cast<std::uint16_t>(le(file, at + 8, 2));
        e.method = static_cast<std::uint16_t>(le(file, at + 10, 2));
        e.crc = static_cast<std::uint32_t>(le(file, at + 16, 4));
        e.compressed_size = le(file, at + 20, 4);
        e.size = le(file, at + 24, 4);
        e.local_header = le(file, at + 42, 4);
        const std::uint64_t name_length = le(file, at + 28, 2);
        const std::uint64_t extra_length = le(file, at + 30, 2);
        const std::uint64_t comment_length = le(file, at + 32, 2);
        const std::uint64_t record = central_header_size + name_length + extra_length + comment_length;
        if (directory_end - at < record ||
            !read_zip64_extra(file, at + central_header_size + name_length, extra_length, e)) {
            listed.unreadable = not_zip;
            listed.entries.clear();
            return;
        }
        for (std::uint64_t i = 0; i < name_length; ++i)
            e.name.push_back(static_cast<char>(file[at + central_header_size + i]));
        at += record;
        if (!e.name.empty() && e.name.back() == '/') listed.entries.pop_back();  // a directory
    }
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

struct inflated {
    std::uint64_t consumed = 0, produced = 0;
    std::uint32_t crc = 0;
    bool cut_short = false;  // the input ended before the stream did
};

// One raw deflate stream from `in` (bytes of `file`), into `out` when it is
// given (at most `capacity` bytes), else only counted and summed. Sets what
// it consumed and produced; false when the data is damaged, ends early, or
// would produce more than `capacity`.
bool inflate_stream(const platform::loaded_file& file, byte_span in, std::uint8_t* out,
                    std::uint64_t capacity, inflated& result) {
    z_stream stream{};
    if (::inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
    constexpr std::uint64_t step_limit = 1u << 30;
    std::uint8_t scratch[64 * 1024];
    const auto at = static_cast<std::uint64_t>(in.data() - file.bytes.get());
    std::uint64_t in_left = in.size(), fed = 0, let_go = 0;
    stream.next_in = const_cast<Bytef*>(in.data());
    int status = Z_OK;
    result = {};
    while (status == Z_OK) {
        if (stream.avail_in == 0) {
            // What zlib has taken is not read again.
            platform::forget_read(file, at + let_go, fed - let_go);
            let_go = fed;
            stream.avail_in = static_cast<uInt>(std::min(in_left, input_step));
            in_left -= stream.avail_in;
            fed += stream.avail_in;
        }
        // Room for one byte past the capacity, which a stream that ends where it should never fills.
        std::uint8_t* to = out != nullptr && result.produced < capacity ? out + result.produced : scratch;
        const std::uint64_t room = to == scratch ? (out != nullptr ? 1 : sizeof scratch)
                                                 : std::min(capacity - result.produced, step_limit);
        stream.next_out = to;
        stream.avail_out = static_cast<uInt>(room);
        const uInt had_in = stream.avail_in;
        status = ::inflate(&stream, Z_NO_FLUSH);
        const std::uint64_t made = room - stream.avail_out;
        result.consumed += had_in - stream.avail_in;
        result.crc = crc_of(result.crc, to, made);
        result.produced += made;
        if (result.produced > capacity) status = Z_DATA_ERROR;
        // No progress, and no input left: a stream cut short.
        if (status == Z_BUF_ERROR || (status == Z_OK && made == 0 && stream.avail_in == 0 && in_left == 0)) {
            result.cut_short = true;
            status = Z_DATA_ERROR;
        }
    }
    ::inflateEnd(&stream);
    return status == Z_STREAM_END;
}

byte_span bytes_of(const platform::loaded_file& file) {
    return {file.bytes.get(), static_cast<std::size_t>(file.length)};
}

bool extract_zip(const platform::loaded_file& source, const entry& e, platform::file_bytes& into,
                 std::uint64_t& length, std::string& reason) {
    const byte_span file = bytes_of(source);
    if ((e.flags & encrypted_flag) != 0) {
        reason = "the member is encrypted";
        return false;
    }
    if (e.method != method_stored && e.method != method_deflate) {
        reason = "compression method " + std::to_string(e.method) + " is not supported";
        return false;
    }
    const std::uint64_t header = e.local_header;
    if (!inside(file, header, local_header_size) || !signature_at(file, header, zip_local_signature)) {
        reason = not_zip;
        return false;
    }
    const std::uint64_t data =
        header + local_header_size + le(file, header + 26, 2) + le(file, header + 28, 2);
    if (!inside(file, data, e.compressed_size)) {
        reason = not_zip;
        return false;
    }
    const byte_span compressed = file.subspan(data, e.compressed_size);
    // A size the data cannot hold is never allocated.
    const std::uint64_t most =
        e.method == method_stored ? compressed.size() : compressed.size() * deflate_max_ratio + 1024;
    reason = damaged;
    if (e.size > most) return false;
    into = platform::allocate(e.size);
    length = e.size;
    std::uint32_t crc = 0;
    if (e.method == method_stored) {
        if (e.size != compressed.size()) return false;
        for (std::uint64_t done = 0; done < e.size;) {
            const std::uint64_t step = std::min(e.size - done, input_step);
            std::memcpy(into.get() + done, compressed.data() + done, step);
            platform::forget_read(source, data + done, step);
            done += step;
        }
        crc = crc_of(0, into.get(), e.size);
    } else {
        inflated result;
        if (!inflate_stream(source, compressed, into.get(), e.size, result) || result.produced != e.size)
            return false;
        crc = result.crc;
    }
    if (crc != e.crc) return false;
    reason.clear();
    return true;
}

// The members of a gzip file, one after another, into `out` when given;
// `total` is what they inflate to.
bool inflate_gzip(const platform::loaded_file& source, std::uint8_t* out, std::uint64_t capacity,
                  std::uint64_t& total, std::string& reason) {
    const byte_span file = bytes_of(source);
    std::uint64_t at = 0;
    total = 0;
    reason = not_gzip;
    do {
        if (!signature_at(file, at, gzip_signature) || !inside(file, at, gzip_header_size)) return false;
        const std::uint8_t flags = file[at + 3];
        if ((flags & gzip_reserved) != 0) return false;
        at += gzip_header_size;
        if ((flags & gzip_extra) != 0) {
            if (!inside(file, at, 2)) return false;
            at += 2 + le(file, at, 2);
        }
        for (const std::uint8_t text : {gzip_name, gzip_comment}) {
            if ((flags & text) == 0) continue;
            while (at < file.size() && file[at] != 0) ++at;
            ++at;
        }
        if ((flags & gzip_header_crc) != 0) at += 2;
        if (!inside(file, at, 0)) return false;
        inflated result;
        std::uint8_t* to = out != nullptr ? out + total : nullptr;
        if (!inflate_stream(source, file.subspan(at), to, capacity - total, result)) {
            // With no sizes recorded, a stream that runs out of file is a file cut short.
            reason = result.produced > capacity - total ? "File too large"
                     : result.cut_short                 ? not_gzip
                                                        : damaged;
            return false;
        }
        at += result.consumed;
        if (!inside(file, at, gzip_trailer_size)) return false;
        if (le(file, at, 4) != result.crc || le(file, at + 4, 4) != (result.produced & 0xFFFFFFFF)) {
            reason = damaged;
            return false;
        }
        at += gzip_trailer_size;
        total += result.produced;
        // Zeros that pad the last member out to a block are no member.
        if (std::all_of(file.begin() + static_cast<std::ptrdiff_t>(at), file.end(),
                        [](std::uint8_t b) { return b == 0; }))
            break;
    } while (true);
    reason.clear();
    return true;
}

bool extract_gzip(const platform::loaded_file& file, platform::file_bytes& into, std::uint64_t& length,
                  std::string& reason) {
    // Its length is known only once inflated: once to learn it, once into memory of that size.
    if (!inflate_gzip(file, nullptr, platform::stream_limit, length, reason)) return false;
    into = platform::allocate(length);
    std::uint64_t again = 0;
    if (!inflate_gzip(file, into.get(), length, again, reason)) return false;
    if (again != length) {
        reason = damaged;
        return false;
    }
    return true;
}

}  // namespace

void list(byte_span file, listing& listed) {
    listed = {};
    std::uint64_t end = 0;
    if ((signature_at(file, 0, zip_local_signature) || signature_at(file, 0, zip_end_signature)) &&
        find_end_record(file, end)) {
        listed.what = kind::zip;
        list_zip(file, end, listed);
    } else if (signature_at(file, 0, gzip_signature)) {
        listed.what = kind::gzip;
        listed.entries.emplace_back();
    } else if (signature_at(file, 0, seven_zip_signature)) {
        listed.what = kind::seven_zip;
        listed.unreadable = "7z archives are not read: extract the ROM first";
    } else if (signature_at(file, 0, rar_signature)) {
        listed.what = kind::rar;
        listed.unreadable = "RAR archives are not read: extract the ROM first";
    }
}

bool is_archive(byte_span file) {
    listing listed;
    list(file, listed);
    return listed.what != kind::none;
}

bool extract(const platform::loaded_file& file, const listing& listed, std::size_t index,
             platform::file_bytes& into, std::uint64_t& length, std::string& reason) {
    if (listed.what == kind::gzip) return extract_gzip(file, into, length, reason);
    return extract_zip(file, listed.entries[index], into, length, reason);
}

}  // namespace headerwright::archive
