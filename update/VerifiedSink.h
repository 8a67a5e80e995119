#pragma once

#include "ZipPackage.h"

#include <cstddef>
#include <cstdint>
#include <functional>

// Receives an entry's decoded bytes in order.
using ByteSink = std::function<void(const char* data, std::size_t size)>;

// What every decoder writes through: it refuses more bytes than the central
// directory announced, so that a lying size cannot fill the disk, and at the
// end checks the size and the CRC-32 (unless the ZIP library, decoding
// itself, checks that). Its failures read as the library's: "Zip archive
// inconsistent in entry <name>", "CRC error in entry <name>".
class VerifiedSink {
public:
    VerifiedSink(const ZipEntry& entry, const ByteSink& sink, bool checkCrc);

    void operator()(const char* data, std::size_t size);
    void finish() const;

private:
    const ZipEntry& entry_;
    const ByteSink& sink_;
    bool checkCrc_;
    std::uint64_t written_ = 0;
    std::uint32_t crc_;
};
