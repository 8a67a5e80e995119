#include "LocalHeader.h"

#include "EntryNameDecoding.h"
#include "ZipFormat.h"

#include <vector>

using namespace zipformat;

namespace {

constexpr std::uint32_t saturated = 0xFFFFFFFF;

// A local Zip64 field holds the size, then the compressed size, each only
// where the header's own is saturated.
bool readZip64Sizes(const std::vector<unsigned char>& extra, LocalHeader& header) {
    for (std::size_t i = 0; i + 4 <= extra.size();) {
        const std::size_t length = le16(&extra[i + 2]);
        if (le16(&extra[i]) == zip64ExtraId) {
            std::size_t field = i + 4;
            const std::size_t end = std::min(field + length, extra.size());
            for (std::uint64_t* value : {&header.size, &header.compressedSize}) {
                if (*value != saturated)
                    continue;
                if (field + 8 > end)
                    return false;
                *value = le64(&extra[field]);
                field += 8;
            }
            return true;
        }
        i += 4 + length;
    }
    return false;
}

} // namespace

LocalHeaderRead readLocalHeader(const platform::File& package, std::uint64_t offset,
                                std::uint64_t available, LocalHeader& header) {
    unsigned char fixed[localHeaderSize];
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
    header.dosTime = le16(fixed + 10);
    header.dosDate = le16(fixed + 12);
    header.crc = le32(fixed + 14);
    header.compressedSize = le32(fixed + 18);
    header.size = le32(fixed + 22);
    const std::uint64_t nameLength = le16(fixed + 26);
    const std::uint64_t extraLength = le16(fixed + 28);
    header.dataOffset = offset + sizeof fixed + nameLength + extraLength;
    if (available < header.dataOffset)
        return LocalHeaderRead::Short;
    std::vector<unsigned char> variable(nameLength + extraLength);
    if (!variable.empty() &&
        package.readAt(offset + sizeof fixed, variable.data(), variable.size()) != variable.size())
        return LocalHeaderRead::Short;
    header.name = QByteArray(reinterpret_cast<const char*>(variable.data()),
                             static_cast<qsizetype>(nameLength));
    if (!header.sizesAfterData() &&
        (header.size == saturated || header.compressedSize == saturated) &&
        !readZip64Sizes(std::vector<unsigned char>(variable.begin() + nameLength, variable.end()),
                        header))
        return LocalHeaderRead::NotAnEntry;
    return LocalHeaderRead::Read;
}

bool agreesWithDirectory(const LocalHeader& header, const ZipEntry& entry,
                         const platform::NameCodePages& codePages) {
    if (header.method != entry.method || header.flags != entry.flags)
        return false;
    if (!header.sizesAfterData() && (header.crc != entry.crc || header.size != entry.size ||
                                     header.compressedSize != entry.compressedSize))
        return false;
    return decodeEntryName(header.name, header.flags & utf8NameFlag, entry.hostSystem == msDosHost,
                           codePages) == entry.name;
}
