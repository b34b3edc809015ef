// A build without libarchive reads no archive: every file is an image. The
// page hands the members of an archive it unpacked itself over by the name
// ARCHIVE/MEMBER.
#include "archive.hpp"

namespace headerwright::archive {

struct reader::state {
    std::string unreadable;
};

reader::reader() : state_(std::make_unique<state>()) {}
reader::~reader() = default;

void reader::open(const platform::loaded_file&) {}
kind reader::what() const { return kind::none; }
const std::string& reader::unreadable() const { return state_->unreadable; }
bool reader::next(std::string&, std::string& reason) {
    reason.clear();
    return false;
}
bool reader::extract(std::size_t, platform::file_bytes&, std::uint64_t&, std::string& reason) {
    reason = "archives are not read here";
    return false;
}

bool is_archive(std::span<const std::uint8_t>) { return false; }

}  // namespace headerwright::archive
