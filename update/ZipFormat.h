#pragma once

// The facts of the ZIP format that more than one reader here relies on:
// compression methods, record signatures and sizes, host systems, flags, and
// the little-endian fields every record is made of.

#include <QtEndian>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace zipformat {

// Compression methods.
constexpr std::uint16_t methodStore = 0;
constexpr std::uint16_t methodDeflate = 8;
constexpr std::uint16_t methodBzip2 = 12;
constexpr std::uint16_t methodLzma = 14;
constexpr std::uint16_t methodZstd = 93;
constexpr std::uint16_t methodXz = 95;

// Record signatures.
constexpr std::uint32_t localHeaderSignature = 0x04034b50;
constexpr std::uint32_t centralHeaderSignature = 0x02014b50;
constexpr std::uint32_t endSignature = 0x06054b50;
constexpr std::uint32_t zip64EndSignature = 0x06064b50;
constexpr std::uint32_t zip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t dataDescriptorSignature = 0x08074b50;
// A split archive's first bytes: the data descriptor's signature.
constexpr std::uint32_t splitMarker = dataDescriptorSignature;

// Fixed sizes of records, before their variable fields.
constexpr std::uint64_t localHeaderSize = 30;
constexpr std::uint64_t centralHeaderSize = 46;
constexpr std::uint64_t endRecordSize = 22;

constexpr std::uint16_t zip64ExtraId = 0x0001;

// The high byte of "version made by".
constexpr std::uint8_t msDosHost = 0;
constexpr std::uint8_t unixHost = 3;

// General purpose bit 11: the name is UTF-8.
constexpr std::uint16_t utf8NameFlag = 0x0800;
constexpr std::uint16_t encryptionFlags = 0x0041; // traditional and strong
// The highest "version needed to extract" whose features the extraction has.
constexpr std::uint16_t highestVersionNeeded = 63;
// The MS-DOS directory attribute.
constexpr std::uint32_t dosDirectory = 0x10;

inline std::uint16_t le16(const unsigned char* p) {
    return qFromLittleEndian<std::uint16_t>(p);
}

inline std::uint32_t le32(const unsigned char* p) {
    return qFromLittleEndian<std::uint32_t>(p);
}

inline std::uint64_t le64(const unsigned char* p) {
    return qFromLittleEndian<std::uint64_t>(p);
}

// Fills each of `values` that its header saturated (0xFFFFFFFF) from the
// Zip64 field of an extra block, where only those are present, in that order.
// False when the block has no such field or it is too short.
inline bool readZip64Values(const unsigned char* extra, std::size_t size,
                            std::initializer_list<std::uint64_t*> values) {
    for (std::size_t i = 0; i + 4 <= size;) {
        const std::size_t length = le16(extra + i + 2);
        if (le16(extra + i) == zip64ExtraId) {
            std::size_t field = i + 4;
            const std::size_t end = std::min(field + length, size);
            for (std::uint64_t* value : values) {
                if (*value != 0xFFFFFFFF)
                    continue;
                if (field + 8 > end)
                    return false;
                *value = le64(extra + field);
                field += 8;
            }
            return true;
        }
        i += 4 + length;
    }
    return false;
}

} // namespace zipformat
