#pragma once

// The facts of the ZIP format that more than one reader here relies on:
// compression methods, record signatures and sizes, host systems, flags, and
// the little-endian fields every record is made of.

#include <QtEndian>

#include <cstdint>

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
constexpr std::uint32_t splitMarker = 0x08074b50;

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

} // namespace zipformat
