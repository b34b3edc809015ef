// What the POSIX platform and the browser's (Emscripten's POSIX-like file
// system) share, for their units to build on.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "platform.hpp"

namespace headerwright::platform::posix_like {

// Reads until count bytes are in or the file ends; returns the bytes read, or
// -1 on an error.
long long read_fully(int fd, std::uint8_t* into, std::uint64_t count);

// Reads the regular file fd, whose status is st, into memory of our own.
// On failure errno says why.
bool read_whole_file(int fd, const struct stat& st, loaded_file& image);

// load_file's frame around a platform's reading of an opened file: the
// open, the clean-up, and the system's text for a failure.
load_outcome load_opened(const char* path, loaded_file& into, std::string& reason,
                         bool (*read_image)(int fd, loaded_file& image));

std::string directory_of(const std::string& path);

}  // namespace headerwright::platform::posix_like
