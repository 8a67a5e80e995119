#pragma once

// Every read of the package goes through the one handle the download opened
// it with, at an offset: nothing reads it by name, so a file renamed over the
// name changes nothing, and several threads read it at once, each with a
// reader of its own.

#include "Platform.h"

#include <cstddef>
#include <cstdint>
#include <vector>

typedef struct zip_source zip_source_t;
typedef struct zip_error zip_error_t;

// Reads of the package at offsets through a read-ahead buffer of its own,
// for readers that take a few bytes at a time (the ZIP library, the walk of
// the central directory); a read at least as large as the buffer goes
// straight to the caller's memory. The handle must outlive it.
class PackageReader {
public:
    PackageReader(const platform::File& package, std::size_t buffer);

    // The file's size when the reader was made.
    std::uint64_t size() const { return size_; }
    // Up to `size` bytes at `offset`, fewer only at the end of the file.
    // Throws the system's reason when a read fails.
    std::size_t read(std::uint64_t offset, void* data, std::size_t size);
    // Exactly `size` bytes at `offset`; false when the file has fewer.
    bool readExactly(std::uint64_t offset, void* data, std::size_t size) {
        return read(offset, data, size) == size;
    }

private:
    const platform::File& file_;
    std::uint64_t size_;
    std::vector<char> buffer_;
    std::uint64_t bufferStart_ = 0;
    std::size_t fill_ = 0;
};

// A read-only source for the ZIP library over the handle, through a reader
// with a buffer of `buffer` bytes. Each archive opened from it keeps its own
// position. Null, with `error` set, when it cannot be made.
zip_source_t* packageSource(const platform::File& package, std::size_t buffer, zip_error_t* error);
