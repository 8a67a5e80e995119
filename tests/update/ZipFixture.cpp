/*
 * Builds ZIP archives with libzip's writer, then edits their header bytes in place. buildZip
 * writes the entries to a temporary file and reads the bytes back. For Lzma, Xz and Zstd it has
 * libzip store the encoder's output, then uses ZipPatcher to relabel each such entry with its
 * method, plain-data CRC-32 and plain size. ZipPatcher holds a reference to the caller's array and
 * finds the end record once, in its constructor; every other offset is reached from there through
 * the central directory. toZip64 inserts Zip64 records before the classic end record and saturates
 * that record's fields.
 */
#include "ZipFixture.h"

#include <QFile>
#include <QTemporaryDir>

#include <lzma.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include <memory>
#include <stdexcept>

namespace {

// The ZIP method IDs that buildZip patches in after storing. 0 means libzip's own label stands and
// the entry is not relabelled.
std::uint16_t methodOf(Codec codec) {
    switch (codec) {
    case Codec::Lzma:
        return 14;
    case Codec::Xz:
        return 95;
    case Codec::Zstd:
        return 93;
    default:
        return 0;
    }
}

// Any failing library call or broken layout throws, so a bad fixture stops the test rather than
// producing a wrong archive.
void check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(what);
}

} // namespace

// Encodes a raw LZMA1 stream at preset 6. buildZip later sets general-purpose flag bit 1 to
// announce its end marker.
QByteArray lzmaEntryData(const QByteArray& data) {
    lzma_options_lzma options;
    check(!lzma_lzma_preset(&options, 6), "lzma preset");
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::uint8_t properties[5];
    check(lzma_properties_encode(filters, properties) == LZMA_OK, "lzma properties");

    // Room for the data, half again, and 4096 bytes. For 1000 input bytes that is 5596. If the
    // encoder needs more, lzma_code does not reach LZMA_STREAM_END and check throws.
    QByteArray out(data.size() + data.size() / 2 + 4096, '\0');
    lzma_stream stream = LZMA_STREAM_INIT;
    check(lzma_raw_encoder(&stream, filters) == LZMA_OK, "lzma encoder");
    stream.next_in = reinterpret_cast<const std::uint8_t*>(data.constData());
    stream.avail_in = static_cast<std::size_t>(data.size());
    stream.next_out = reinterpret_cast<std::uint8_t*>(out.data());
    stream.avail_out = static_cast<std::size_t>(out.size());
    check(lzma_code(&stream, LZMA_FINISH) == LZMA_STREAM_END, "lzma encode");
    out.resize(static_cast<qsizetype>(stream.total_out));
    lzma_end(&stream);

    // LZMA SDK version, then the properties' size and the properties.
    QByteArray header("\x10\x02\x05\x00", 4);
    // Together with the 4 bytes before them, these properties make a 9-byte prefix ahead of the
    // raw stream.
    header.append(reinterpret_cast<const char*>(properties), 5);
    return header + out;
}

// A complete .xz container with a CRC64 check. The buffer is sized by lzma_stream_buffer_bound, so
// the single-call encode always has room.
QByteArray xzData(const QByteArray& data) {
    QByteArray out(static_cast<qsizetype>(lzma_stream_buffer_bound(data.size())), '\0');
    std::size_t written = 0;
    check(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr,
                                  reinterpret_cast<const std::uint8_t*>(data.constData()),
                                  data.size(), reinterpret_cast<std::uint8_t*>(out.data()),
                                  &written, out.size()) == LZMA_OK,
          "xz encode");
    out.resize(static_cast<qsizetype>(written));
    return out;
}

// One zstd frame at level 3, written whole, so its header records the content size.
QByteArray zstdData(const QByteArray& data) {
    QByteArray out(static_cast<qsizetype>(ZSTD_compressBound(data.size())), '\0');
    std::size_t n = ZSTD_compress(out.data(), out.size(), data.constData(), data.size(), 3);
    check(!ZSTD_isError(n), "zstd encode");
    out.resize(static_cast<qsizetype>(n));
    return out;
}

QByteArray zstdDataClaimingWindow(const QByteArray& data, int windowLog) {
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), &ZSTD_freeCCtx);
    // The 64 spare bytes go beyond ZSTD_compressBound for the streaming calls' framing.
    QByteArray out(static_cast<qsizetype>(ZSTD_compressBound(data.size()) + 64), '\0');
    ZSTD_inBuffer in{data.constData(), static_cast<std::size_t>(data.size()), 0};
    ZSTD_outBuffer o{out.data(), static_cast<std::size_t>(out.size()), 0};
    // A first call that does not end the frame leaves its size unknown.
    check(!ZSTD_isError(ZSTD_compressStream2(cctx.get(), &o, &in, ZSTD_e_continue)), "zstd");
    std::size_t left;
    do {
        // With ZSTD_e_end the return value is the number of bytes still to flush, so the loop
        // repeats until it is 0.
        left = ZSTD_compressStream2(cctx.get(), &o, &in, ZSTD_e_end);
        check(!ZSTD_isError(left), "zstd end");
    } while (left != 0);
    out.resize(static_cast<qsizetype>(o.pos));
    // Magic number, frame header descriptor, then the window descriptor.
    check((static_cast<unsigned char>(out[4]) & 0x20) == 0, "zstd single segment");
    // Writes the exponent windowLog - 10 into bits 3 to 7, with mantissa 0. For windowLog 27, (27
    // - 10) << 3 = 136, and the header claims 2^27 bytes.
    out[5] = static_cast<char>((windowLog - 10) << 3);
    return out;
}

QByteArray xzDataClaimingLargestDictionary(const QByteArray& data) {
    QByteArray xz = xzData(data);
    // The first block header follows the 12-byte stream header; its LZMA2
    // filter flags are the filter ID 0x21, the property size 1, the property.
    const int block = 12;
    // The block header's first byte encodes its length as (byte + 1) * 4. A byte of 2 gives a
    // 12-byte header whose last 4 bytes are its CRC-32.
    const int size = (static_cast<unsigned char>(xz[block]) + 1) * 4;
    const int filter = static_cast<int>(xz.indexOf(QByteArray("\x21\x01", 2), block));
    // The property byte at filter + 2 must lie inside the header and before its CRC.
    check(filter > block && filter + 3 <= block + size - 4, "xz filter flags");
    // Sets the dictionary property to the value the header file describes as the largest
    // dictionary.
    xz[filter + 2] = 40;
    // Recomputes the header's CRC-32 over all but its last 4 bytes and stores it little-endian, so
    // only the dictionary claim is wrong.
    std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(xz.constData() + block), size - 4));
    for (int i = 0; i < 4; ++i)
        xz[block + size - 4 + i] = static_cast<char>(crc >> (8 * i));
    return xz;
}

// A linear congruential generator that keeps the top byte of each state. The same seed always
// gives the same bytes.
QByteArray noise(int size, std::uint32_t seed) {
    QByteArray out(size, '\0');
    for (int i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        out[i] = char(seed >> 24);
    }
    return out;
}

QByteArray buildZip(const QList<FixtureEntry>& entries, const QByteArray& comment) {
    // The directory, and the written file with it, are removed when buildZip returns, so the bytes
    // are read back before then.
    QTemporaryDir dir;
    QByteArray path = dir.filePath(QStringLiteral("fixture.zip")).toLocal8Bit();
    int error = 0;
    zip_t* za = zip_open(path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    check(za, "zip_open");

    std::vector<QByteArray> keep; // libzip reads the buffers at zip_close
    QList<int> relabelled;
    for (const FixtureEntry& e : entries) {
        zip_int64_t index;
        if (e.directory) {
            index = zip_dir_add(za, e.name.constData(), ZIP_FL_ENC_GUESS);
        } else {
            QByteArray payload = e.data;
            // A preset payload replaces the codec's output, but the codec still decides the label
            // and the patched CRC and size.
            if (!e.compressed.isNull())
                payload = e.compressed;
            else if (e.codec == Codec::Lzma)
                payload = lzmaEntryData(e.data);
            else if (e.codec == Codec::Xz)
                payload = xzData(e.data);
            else if (e.codec == Codec::Zstd)
                payload = zstdData(e.data);
            keep.push_back(payload);
            zip_source_t* src =
                zip_source_buffer(za, keep.back().constData(), keep.back().size(), 0);
            index = zip_file_add(za, e.name.constData(), src, ZIP_FL_ENC_GUESS);
            check(index >= 0, "zip_file_add");
            // Lzma, Xz and Zstd payloads are stored here and relabelled after zip_close.
            zip_int32_t method = e.codec == Codec::Deflate ? ZIP_CM_DEFLATE
                                 : e.codec == Codec::Bzip2 ? ZIP_CM_BZIP2
                                                           : ZIP_CM_STORE;
            check(zip_set_file_compression(za, index, method, 0) == 0, "compression");
            if (e.encrypted)
                check(zip_file_set_encryption(za, index, ZIP_EM_TRAD_PKWARE, "segredo") == 0,
                      "encryption");
        }
        // This check covers the directory branch. The file branch was already checked above.
        check(index >= 0, "zip add");
        if (e.hostSystem >= 0)
            check(zip_file_set_external_attributes(za, index, 0,
                                                   static_cast<zip_uint8_t>(e.hostSystem),
                                                   e.externalAttributes) == 0,
                  "attributes");
        if (e.mtime)
            check(zip_file_set_mtime(za, index, e.mtime, 0) == 0, "mtime");
    }
    if (!comment.isEmpty())
        zip_set_archive_comment(za, comment.constData(), static_cast<zip_uint16_t>(comment.size()));
    check(zip_close(za) == 0, "zip_close");

    QFile file(QString::fromLocal8Bit(path));
    // Builds the 22-byte end record by hand: 4 signature bytes, 16 zero bytes for disks, counts,
    // size and offset, then the comment length little-endian.
    if (entries.isEmpty() && !file.exists()) { // libzip writes no file for an empty archive
        QByteArray end("PK\x05\x06", 4);
        end.append(16, '\0');
        end.append(char(comment.size() & 0xFF)).append(char(comment.size() >> 8));
        return end + comment;
    }
    check(file.open(QIODevice::ReadOnly), "read fixture");
    QByteArray zip = file.readAll();

    ZipPatcher patch(zip);
    // Entry i of the list is patched as the i-th central header, which takes libzip's directory to
    // be in the order the entries were added.
    for (int i = 0; i < entries.size(); ++i) {
        const FixtureEntry& e = entries[i];
        if (e.directory || methodOf(e.codec) == 0)
            continue;
        patch.setMethod(i, methodOf(e.codec));
        // The CRC and size come from the plain data, because libzip computed them over the stored
        // payload.
        patch.setCrc(i, static_cast<std::uint32_t>(
                            crc32(0, reinterpret_cast<const Bytef*>(e.data.constData()),
                                  static_cast<uInt>(e.data.size()))));
        patch.setUncompressedSize(i, static_cast<std::uint32_t>(e.data.size()));
        if (e.codec == Codec::Lzma)
            patch.setFlags(i, patch.flags(i) | 0x0002); // end marker present
    }
    return zip;
}

ZipPatcher::ZipPatcher(QByteArray& zip) : zip_(zip) {
    // Scans backwards from the last offset where a 22-byte end record fits. The first signature
    // met, which is the one nearest the end, is used.
    for (int i = static_cast<int>(zip.size()) - 22; i >= 0; --i)
        if (get32(i) == 0x06054b50) {
            end_ = i;
            break;
        }
    check(end_ >= 0, "no end record");
}

// Starts at the directory offset stored at end record + 16 and steps over each header's 46 fixed
// bytes plus its name, extra and comment lengths. The cost grows with the entry's index.
int ZipPatcher::central(int entry) const {
    int at = static_cast<int>(get32(end_ + 16));
    for (int i = 0; i < entry; ++i)
        at += 46 + get16(at + 28) + get16(at + 30) + get16(at + 32);
    check(get32(at) == 0x02014b50, "central header");
    return at;
}

int ZipPatcher::local(int entry) const {
    return static_cast<int>(get32(central(entry) + 42));
}

// Uses the local header's own name and extra lengths, which may differ from the central header's.
int ZipPatcher::data(int entry) const {
    int at = local(entry);
    return at + 30 + get16(at + 26) + get16(at + 28);
}

// Each setter writes both the central and the local copy, so a reader that compares them finds
// them in agreement.
void ZipPatcher::setMethod(int entry, std::uint16_t method) {
    put16(central(entry) + 10, method);
    put16(local(entry) + 8, method);
}

void ZipPatcher::setFlags(int entry, std::uint16_t flags) {
    put16(central(entry) + 8, flags);
    put16(local(entry) + 6, flags);
}

std::uint16_t ZipPatcher::flags(int entry) const {
    return get16(central(entry) + 8);
}

void ZipPatcher::setCrc(int entry, std::uint32_t crc) {
    put32(central(entry) + 16, crc);
    put32(local(entry) + 14, crc);
}

std::uint32_t ZipPatcher::crc(int entry) const {
    return get32(central(entry) + 16);
}

void ZipPatcher::setUncompressedSize(int entry, std::uint32_t size) {
    put32(central(entry) + 24, size);
    put32(local(entry) + 22, size);
}

void ZipPatcher::setVersionNeeded(int entry, std::uint16_t version) {
    put16(central(entry) + 6, version);
    put16(local(entry) + 4, version);
}

// Throws unless the new name has exactly the stored length, because nothing after the name is
// moved.
void ZipPatcher::setName(int entry, const QByteArray& name) {
    int c = central(entry);
    int l = local(entry);
    check(get16(c + 28) == name.size() && get16(l + 26) == name.size(), "name length");
    zip_.replace(c + 46, name.size(), name);
    zip_.replace(l + 30, name.size(), name);
}

// All fields are little-endian. put32 and get32 are built from two 16-bit halves.
void ZipPatcher::put16(int at, std::uint16_t value) {
    zip_[at] = static_cast<char>(value & 0xFF);
    zip_[at + 1] = static_cast<char>(value >> 8);
}

void ZipPatcher::put32(int at, std::uint32_t value) {
    put16(at, static_cast<std::uint16_t>(value & 0xFFFF));
    put16(at + 2, static_cast<std::uint16_t>(value >> 16));
}

std::uint16_t ZipPatcher::get16(int at) const {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(zip_[at]) |
                                      static_cast<unsigned char>(zip_[at + 1]) << 8);
}

std::uint32_t ZipPatcher::get32(int at) const {
    return static_cast<std::uint32_t>(get16(at)) | static_cast<std::uint32_t>(get16(at + 2)) << 16;
}

void toZip64(QByteArray& zip) {
    ZipPatcher p(zip);
    const int end = p.endRecord();
    const std::uint64_t entries = p.get16(end + 10);
    const std::uint64_t size = p.get32(end + 12);
    const std::uint64_t offset = p.get32(end + 16);

    auto le = [](std::uint64_t value, int bytes) {
        QByteArray out;
        for (int i = 0; i < bytes; ++i)
            out.append(char(value >> (8 * i) & 0xFF));
        return out;
    };
    // The 56-byte Zip64 end record. Its size field, 44, excludes its own 12 leading bytes.
    // Inserted at the old end offset, it starts exactly where the 20-byte locator says.
    QByteArray record = le(0x06064b50, 4) + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 4) +
                        le(0, 4) + le(entries, 8) + le(entries, 8) + le(size, 8) + le(offset, 8);
    QByteArray locator = le(0x07064b50, 4) + le(0, 4) + le(std::uint64_t(end), 8) + le(1, 4);
    zip.insert(end, record + locator);

    // A new patcher is needed because the insert moved the end record forward by 76 bytes.
    ZipPatcher q(zip);
    q.put16(q.endRecord() + 8, 0xFFFF);
    q.put16(q.endRecord() + 10, 0xFFFF);
    q.put32(q.endRecord() + 12, 0xFFFFFFFF);
    q.put32(q.endRecord() + 16, 0xFFFFFFFF);
}
