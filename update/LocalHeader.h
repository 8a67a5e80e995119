#pragma once

#include "Platform.h"
#include "ZipPackage.h"

#include <QByteArray>

#include <cstdint>

// An entry's local header, as the file holds it where an entry begins.
struct LocalHeader {
    std::uint64_t offset = 0;
    std::uint16_t versionNeeded = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    QByteArray name; // as stored
    bool zip64 =
        false; // its extra field holds a Zip64 field: a data descriptor's sizes are 8 bytes
    std::uint64_t dataOffset = 0;

    // General purpose bit 3: the CRC and sizes come after the data, and the
    // header's own are not to be read.
    bool sizesAfterData() const { return flags & 0x0008; }
    // Where the data ends, when the header says.
    std::uint64_t dataEnd() const { return dataOffset + compressedSize; }
};

enum class LocalHeaderRead {
    Read,
    Short,      // the file does not yet hold all of it
    NotAnEntry, // no local header signature there, or fields that do not hold together
};

// The local header at `offset`, read from the first `available` bytes of the
// package through its handle.
LocalHeaderRead readLocalHeader(const platform::File& package, std::uint64_t offset,
                                std::uint64_t available, LocalHeader& header);

// Whether the header says what the central directory says of `entry`: name,
// method, the flags that change how it is read and, unless they come after
// the data, CRC-32 and sizes.
bool agreesWithDirectory(const LocalHeader& header, const ZipEntry& entry,
                         const platform::NameCodePages& codePages);
