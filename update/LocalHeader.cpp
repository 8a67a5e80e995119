/*
 * Reads an entry's local header from a package that may not be fully written yet, and checks it
 * against the central directory's record of that entry. readLocalHeader reports Short whenever the
 * available prefix or a read ends early, and NotAnEntry for a wrong signature or an unreadable
 * Zip64 field. It fills the header in place as it goes. agreesWithDirectory then compares only the
 * fields that must match.
 */
#include "LocalHeader.h"

#include "EntryNameDecoding.h"
#include "ZipFormat.h"

#include <vector>

using namespace zipformat;

namespace {

// All 32 bits set: a size field holding this value has its real size in a Zip64 extra field.
constexpr std::uint32_t saturated = 0xFFFFFFFF;
// Flags that only describe the data (the compression's options, sizes written
// after it), which writers do not always set alike in both headers; the ones
// that change how an entry is read (encryption, the name's encoding) must agree.
constexpr std::uint16_t describingOnly = 0x0006 | 0x0008;

} // namespace

LocalHeaderRead readLocalHeader(const platform::File& package, std::uint64_t offset,
                                std::uint64_t available, LocalHeader& header) {
    unsigned char fixed[localHeaderSize];
    // Short covers both an available prefix that ends too early and a read that returns fewer
    // bytes.
    if (available < offset + sizeof fixed)
        return LocalHeaderRead::Short;
    if (package.readAt(offset, fixed, sizeof fixed) != sizeof fixed)
        return LocalHeaderRead::Short;
    if (le32(fixed) != localHeaderSignature)
        return LocalHeaderRead::NotAnEntry;
    header.offset = offset;
    header.versionNeeded = le16(fixed + 4);
    header.flags = le16(fixed + 6);
    header.method = le16(fixed + 8);
    header.crc = le32(fixed + 14);
    header.compressedSize = le32(fixed + 18);
    header.size = le32(fixed + 22);
    // Both lengths are widened to 64 bits, so the data offset is summed without overflow. For
    // example, a 12-byte name and a 20-byte extra field put the data 32 bytes past the end of the
    // fixed part.
    const std::uint64_t nameLength = le16(fixed + 26);
    const std::uint64_t extraLength = le16(fixed + 28);
    header.dataOffset = offset + sizeof fixed + nameLength + extraLength;
    if (available < header.dataOffset)
        return LocalHeaderRead::Short;
    // The name and the extra field are read together in one read; the name comes first.
    std::vector<unsigned char> variable(nameLength + extraLength);
    if (!variable.empty() &&
        package.readAt(offset + sizeof fixed, variable.data(), variable.size()) != variable.size())
        return LocalHeaderRead::Short;
    header.name = QByteArray(reinterpret_cast<const char*>(variable.data()),
                             static_cast<qsizetype>(nameLength));
    const unsigned char* extra = variable.data() + nameLength;
    // Each extra record is a 2-byte id, a 2-byte length and that many bytes. The walk stops once a
    // record's 4-byte head would pass the end.
    for (std::size_t i = 0; i + 4 <= extraLength; i += 4 + le16(extra + i + 2))
        header.zip64 = header.zip64 || le16(extra + i) == zip64ExtraId;
    // With bit 3 set, the header's own sizes are not read, so no Zip64 lookup is made.
    if (!header.sizesAfterData() &&
        (header.size == saturated || header.compressedSize == saturated)) {
        // A local Zip64 field holds both sizes whichever was saturated.
        header.size = header.compressedSize = saturated;
        // Both sizes are marked saturated first so that both are taken from the field. A field
        // that cannot supply them makes the bytes NotAnEntry, not Short.
        if (!readZip64Values(extra, extraLength, {&header.size, &header.compressedSize}))
            return LocalHeaderRead::NotAnEntry;
    }
    return LocalHeaderRead::Read;
}

bool agreesWithDirectory(const LocalHeader& header, const ZipEntry& entry,
                         const platform::NameCodePages& codePages) {
    // Bits 1 to 3 (mask 0x000E) are ignored. For example, header flags 0x0808 and directory flags
    // 0x0800 agree, while a difference in bit 0 does not.
    if (header.method != entry.method ||
        (header.flags & ~describingOnly) != (entry.flags & ~describingOnly))
        return false;
    if (!header.sizesAfterData() && (header.crc != entry.crc || header.size != entry.size ||
                                     header.compressedSize != entry.compressedSize))
        return false;
    // The header has no host field, so the directory entry's host decides the MS-DOS decoding; the
    // header's own flag decides UTF-8.
    return decodeEntryName(header.name, header.flags & utf8NameFlag, entry.hostSystem == msDosHost,
                           codePages) == entry.name;
}
