/*
 * Reads the ZIP layout without the library. It finds end-of-central-directory signatures in the
 * file's tail and follows each to the directory it names, through the Zip64 locator and record
 * when a field is saturated. It then walks that directory's headers into CentralRecords.
 * readCentralRecords tries every end record from the last one backwards and reports Ambiguous when
 * two different directories both walk cleanly. looksLikeZip is the cheaper test that comes before
 * it.
 */
#include "ZipLayout.h"

#include "PackageFile.h"
#include "ZipFormat.h"

#include <algorithm>
#include <cstring>

using namespace zipformat;

namespace {

// The end record plus the longest comment a 16-bit length allows: 22 + 65535 = 65557 bytes, the
// farthest back an end record can start.
constexpr std::uint64_t longestTail = endRecordSize + 0xFFFF;

std::vector<unsigned char> readTail(PackageReader& file, std::uint64_t size) {
    // A 1000-byte file is read whole, and a larger one only for its last 65557 bytes; a failed
    // read leaves an empty tail, which callers treat as holding no end record.
    std::uint64_t length = std::min(size, longestTail);
    std::vector<unsigned char> tail(length);
    if (!file.readExactly(size - length, tail.data(), tail.size()))
        tail.clear();
    return tail;
}

struct Directory {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t entries = 0;
};

// The directory an end record at `position` names, through its Zip64 record
// where a field is saturated. False when the records do not hold together.
bool directoryOf(PackageReader& file, const unsigned char* end, std::uint64_t position,
                 Directory& directory) {
    // Entry count at offset 10, directory size at 12, directory offset at 16; all ones in any of
    // them sends the read to the Zip64 record.
    directory.entries = le16(end + 10);
    directory.size = le32(end + 12);
    directory.offset = le32(end + 16);
    std::uint64_t limit = position;
    if (directory.entries == 0xFFFF || directory.size == 0xFFFFFFFF ||
        directory.offset == 0xFFFFFFFF) {
        // The Zip64 locator is the 20 bytes just before the end record, and its offset 8 holds
        // where the Zip64 end record starts.
        unsigned char locator[20];
        if (position < sizeof locator ||
            !file.readExactly(position - 20, locator, sizeof locator) ||
            le32(locator) != zip64LocatorSignature)
            return false;
        std::uint64_t recordOffset = le64(locator + 8);
        unsigned char record[56];
        // The Zip64 record must start no later than its locator; its 64-bit count, size and offset
        // sit at 32, 40 and 48.
        if (recordOffset > position - 20 ||
            !file.readExactly(recordOffset, record, sizeof record) ||
            le32(record) != zip64EndSignature)
            return false;
        directory.entries = le64(record + 32);
        directory.size = le64(record + 40);
        directory.offset = le64(record + 48);
        // With Zip64 the directory must end before the Zip64 record; otherwise it must end before
        // the end record.
        limit = recordOffset;
    }
    // Written as a subtraction so that offset plus size cannot overflow: offset 100 and size 50
    // against a limit of 140 fail.
    return directory.offset <= limit && directory.size <= limit - directory.offset;
}

// The sizes and the local header's offset, from the Zip64 extra field where
// the header's own fields are saturated.
bool zip64Fields(PackageReader& file, std::uint64_t at, const unsigned char* h,
                 CentralRecord& record, std::uint64_t& offset) {
    // Sizes at 20 and 24, local header offset at 42; the extra field is read only when one of the
    // three is 0xFFFFFFFF.
    record.size = le32(h + 24);
    record.compressedSize = le32(h + 20);
    offset = le32(h + 42);
    if (record.size != 0xFFFFFFFF && record.compressedSize != 0xFFFFFFFF && offset != 0xFFFFFFFF)
        return true;
    std::vector<unsigned char> extra(le16(h + 30));
    // The extra field follows the 46 fixed bytes and the name; a saturated field with no extra
    // field fails the walk.
    if (extra.empty() ||
        !file.readExactly(at + centralHeaderSize + le16(h + 28), extra.data(), extra.size()))
        return false;
    return readZip64Values(extra.data(), extra.size(),
                           {&record.size, &record.compressedSize, &offset});
}

bool walk(PackageReader& file, const Directory& directory, std::vector<CentralRecord>& records) {
    std::vector<CentralRecord> found;
    std::vector<std::uint64_t> localOffsets;
    std::uint64_t at = 0;
    unsigned char h[centralHeaderSize];
    // Stops after the announced number of entries, or when another fixed header would not fit
    // inside the directory's size.
    while (at + sizeof h <= directory.size && found.size() < directory.entries) {
        std::uint64_t headerAt = directory.offset + at;
        if (!file.readExactly(headerAt, h, sizeof h) || le32(h) != centralHeaderSignature)
            return false;
        CentralRecord record;
        record.versionNeeded = le16(h + 6);
        record.flags = le16(h + 8);
        record.dosTime = le16(h + 12);
        record.dosDate = le16(h + 14);
        record.crc = le32(h + 16);
        record.nameLength = le16(h + 28);
        std::uint64_t localOffset = 0;
        if (!zip64Fields(file, headerAt, h, record, localOffset))
            return false;
        found.push_back(record);
        localOffsets.push_back(localOffset);
        // Each header takes its 46 fixed bytes plus its name, extra field and comment lengths.
        at += sizeof h + static_cast<std::uint64_t>(le16(h + 28)) + le16(h + 30) + le16(h + 32);
    }
    // Fewer headers than announced, or a last header whose variable fields run past the
    // directory's size, means the directory does not hold together.
    if (at > directory.size || found.size() != directory.entries)
        return false;
    for (std::size_t i = 0; i < found.size(); ++i) {
        unsigned char signature[4];
        // A missing local header does not fail the walk; it is only recorded per record.
        found[i].localHeaderFound =
            file.readExactly(localOffsets[i], signature, sizeof signature) &&
            le32(signature) == localHeaderSignature;
        found[i].localHeaderOffset = localOffsets[i];
    }
    // The caller's vector changes only after a whole walk succeeds, so a failed directory never
    // replaces one already chosen.
    records = std::move(found);
    return true;
}

} // namespace

bool looksLikeZip(PackageReader& file, std::uint64_t size) {
    if (size < endRecordSize)
        return false;
    unsigned char head[4];
    // A file that begins with the split marker counts as a ZIP without a tail scan.
    if (file.readExactly(0, head, sizeof head) && le32(head) == splitMarker)
        return true;
    std::vector<unsigned char> tail = readTail(file, size);
    for (std::size_t i = 0; i + 4 <= tail.size(); ++i)
        if (le32(&tail[i]) == endSignature)
            return true;
    return false;
}

CentralDirectory readCentralRecords(PackageReader& file, std::uint64_t size,
                                    std::vector<CentralRecord>& records) {
    std::vector<unsigned char> tail = readTail(file, size);
    if (tail.size() < endRecordSize)
        return CentralDirectory::Unreadable;
    // Every end record that leads to a directory counts: the ZIP library may
    // take another one than the last, so two different directories leave no
    // way of knowing which records it reads.
    std::uint64_t tailStart = size - tail.size();
    bool found = false;
    Directory chosen;
    // Starts at the last position where a full 22-byte end record fits and goes back to the tail's
    // start, so the record nearest the file's end is tried first.
    for (std::size_t i = tail.size() - endRecordSize + 1; i-- > 0;) {
        if (le32(&tail[i]) != endSignature)
            continue;
        Directory directory;
        if (!directoryOf(file, &tail[i], tailStart + i, directory))
            continue;
        if (found) {
            // An end record that names the same directory as the chosen one adds nothing.
            if (directory.offset == chosen.offset && directory.size == chosen.size &&
                directory.entries == chosen.entries)
                continue;
            std::vector<CentralRecord> other;
            // A second, different directory counts only if it walks cleanly; one that fails is
            // passed over like any stray signature.
            if (walk(file, directory, other)) {
                records.clear();
                return CentralDirectory::Ambiguous;
            }
        } else if (walk(file, directory, records)) {
            found = true;
            chosen = directory;
        }
    }
    return found ? CentralDirectory::Read : CentralDirectory::Unreadable;
}
