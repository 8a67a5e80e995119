/*
 * Builds test cases in which one entry of an otherwise good package is corrupt or uses something
 * the extractor refuses, and pairs each with the exact error text expected. Each builder appends
 * the bad entry to the two entries of good(), so it is always entry 2. It then either edits the
 * finished archive bytes through patched() and a ZipPatcher, or alters the FixtureEntry before
 * zipOf builds it. Every builder is a lambda, so the archive is only made when the case runs.
 */
#include "ExtractionCases.h"

#include <QTest>

namespace extractiontest {

// A bad entry: nothing of the product changes.
QList<Case> badEntryCases() {
    return {
        {"CRC mismatch",
         [] {
             // XOR with 1 flips only the lowest bit, so the stored CRC is off by exactly one bit
             // while the data and sizes stay valid.
             return patched(goodAnd(file("dados/ruim.bin", text(400))),
                            [](QByteArray&, ZipPatcher& p) { p.setCrc(2, p.crc(2) ^ 1); });
         },
         QStringLiteral("CRC error in entry dados/ruim.bin")},
        {"damaged deflate data",
         [] {
             return patched(goodAnd(file("dados/ruim.bin", text(400))),
                            [](QByteArray& zip, ZipPatcher& p) {
                                // Offset 10 of a central directory header holds the compression
                                // method. Checking that it is 8 (Deflate) makes sure the byte
                                // written next lands on a deflate block header rather than on
                                // stored bytes.
                                QVERIFY(p.get16(p.central(2) + 10) == 8);
                                zip[p.data(2)] = char(0xFF); // block type 3 does not exist
                            });
         },
         QStringLiteral("Zlib error: data error in entry dados/ruim.bin")},
        {"size smaller than the data",
         [] {
             return patched(goodAnd(file("dados/ruim.bin", text(400))),
                            [](QByteArray&, ZipPatcher& p) {
                                // Offset 24 of the central header is the uncompressed size; one
                                // byte less than the data really inflates to makes the entry
                                // disagree with its own header.
                                p.setUncompressedSize(2, p.get32(p.central(2) + 24) - 1);
                            });
         },
         QStringLiteral("Zip archive inconsistent in entry dados/ruim.bin")},
        {"size larger than the data",
         [] {
             return patched(goodAnd(file("dados/ruim.bin", text(400))),
                            [](QByteArray&, ZipPatcher& p) {
                                // One byte more than the inflated data gives the same
                                // inconsistency error as the smaller size for Deflate.
                                p.setUncompressedSize(2, p.get32(p.central(2) + 24) + 1);
                            });
         },
         QStringLiteral("Zip archive inconsistent in entry dados/ruim.bin")},
        {"encrypted entry",
         [] {
             FixtureEntry e = file("segredo.txt", "confidencial");
             e.encrypted = true;
             return zipOf(goodAnd(e));
         },
         QStringLiteral("Encryption method not supported in entry segredo.txt")},
        {"unsupported method (Deflate64)",
         [] {
             // Method 9 is Deflate64 in the ZIP format; only the method field changes, so the
             // rejection rests on that number alone.
             return patched(goodAnd(file("dados/d64.bin", text(400))),
                            [](QByteArray&, ZipPatcher& p) { p.setMethod(2, 9); });
         },
         QStringLiteral("Compression method not supported in entry dados/d64.bin")},
        {"version needed above 6.3",
         [] {
             // The version field is major times ten plus minor, so 64 means 6.4, one step above
             // 6.3.
             return patched(goodAnd(file("futuro.bin", "x")),
                            [](QByteArray&, ZipPatcher& p) { p.setVersionNeeded(2, 64); });
         },
         QStringLiteral("Version needed to extract not supported in entry futuro.bin")},
        {"local header without its signature",
         [] {
             // Zeroing the first four bytes of the local header removes its signature, while the
             // central directory still points there.
             return patched(goodAnd(file("dados/ruim.bin", "x")),
                            [](QByteArray&, ZipPatcher& p) { p.put32(p.local(2), 0); });
         },
         QStringLiteral("Zip archive inconsistent in entry dados/ruim.bin")},
        {"LZMA CRC mismatch",
         [] {
             return patched(goodAnd(file("lzma.bin", text(500), Codec::Lzma)),
                            [](QByteArray&, ZipPatcher& p) { p.setCrc(2, p.crc(2) + 1); });
         },
         QStringLiteral("CRC error in entry lzma.bin")},
        {"LZMA data shorter than its size",
         [] {
             return patched(goodAnd(file("lzma.bin", text(500), Codec::Lzma)),
                            [](QByteArray&, ZipPatcher& p) {
                                // For LZMA, a declared size one larger than what the stream
                                // decodes to is reported as invalid compressed data, not as an
                                // inconsistent archive as with Deflate.
                                p.setUncompressedSize(2, p.get32(p.central(2) + 24) + 1);
                            });
         },
         QStringLiteral("Compressed data invalid in entry lzma.bin")},
        {"xz CRC mismatch",
         [] {
             return patched(goodAnd(file("xz.bin", text(500), Codec::Xz)),
                            [](QByteArray&, ZipPatcher& p) { p.setCrc(2, p.crc(2) + 1); });
         },
         QStringLiteral("CRC error in entry xz.bin")},
        {"zstd CRC mismatch",
         [] {
             return patched(goodAnd(file("zstd.bin", text(500), Codec::Zstd)),
                            [](QByteArray&, ZipPatcher& p) { p.setCrc(2, p.crc(2) + 1); });
         },
         QStringLiteral("CRC error in entry zstd.bin")},
        {"LZMA dictionary beyond the memory limit",
         [] {
             return patched(goodAnd(file("lzma.bin", text(500), Codec::Lzma)),
                            [](QByteArray&, ZipPatcher& p) {
                                // In a ZIP LZMA entry, a properties byte follows the two version
                                // bytes and the two-byte properties size, so the four bytes at
                                // offset 5 are the dictionary size, here set to its largest value.
                                p.put32(p.data(2) + 5, 0xFFFFFFFF); // after version and sizes
                                // 300u << 20 is 314572800 bytes (300 MiB), so the declared size
                                // also lies above the 256 MiB limit named in the message.
                                p.setUncompressedSize(2, 300u << 20);
                            });
         },
         QStringLiteral("Compressed data needs more than 256 MiB of memory in entry lzma.bin")},
        {"xz dictionary beyond the memory limit",
         [] {
             FixtureEntry e = file("xz.bin", text(500), Codec::Xz);
             e.compressed = xzDataClaimingLargestDictionary(e.data);
             return zipOf(goodAnd(e));
         },
         QStringLiteral("Compressed data needs more than 256 MiB of memory in entry xz.bin")},
        {"zstd window beyond the memory limit",
         [] {
             FixtureEntry e = file("zstd.bin", text(500), Codec::Zstd);
             e.compressed = zstdDataClaimingWindow(e.data, 28);
             return zipOf(goodAnd(e));
         },
         QStringLiteral("Compressed data needs more than 256 MiB of memory in entry zstd.bin")},
        {"damaged zstd data",
         [] {
             // A zstd frame starts with a four-byte magic number, and zeroing its first byte
             // breaks it.
             return patched(goodAnd(file("zstd.bin", text(500), Codec::Zstd)),
                            [](QByteArray& zip, ZipPatcher& p) { zip[p.data(2)] = 0; });
         },
         QStringLiteral("Compressed data invalid in entry zstd.bin")},
    };
}

} // namespace extractiontest
