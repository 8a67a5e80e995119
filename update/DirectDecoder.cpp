#include "DirectDecoder.h"

#include "ExceptionQt.h"
#include "ZipFormat.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <new>

using namespace zipformat;

namespace {

// Large enough that a read costs little per byte, small enough that a block
// inflated is still in the cache when its CRC is computed and it is written.
constexpr std::size_t inputChunk = 256 << 10;
constexpr std::size_t outputChunk = 256 << 10;

// The library's own text for the error, so that both paths read alike.
[[noreturn]] void failWith(const ZipEntry& entry, int zipErrorCode, int systemError = 0) {
    throw entryError(entry, zipErrorText(zipErrorCode, systemError));
}

// The entry's compressed bytes, from the end of its local header to the size
// the central directory gives, read at offsets through the package's handle.
class CompressedData {
public:
    CompressedData(const platform::File& file, const ZipEntry& entry) : file_(file), entry_(entry) {
        unsigned char header[localHeaderSize];
        if (readAt(entry.localHeaderOffset, header, sizeof header) != sizeof header ||
            le32(header) != localHeaderSignature)
            failWith(entry, ZIP_ER_INCONS);
        offset_ = entry.localHeaderOffset + sizeof header + le16(header + 26) + le16(header + 28);
        left_ = entry.compressedSize;
    }

    std::uint64_t left() const { return left_; }

    std::size_t read(unsigned char* data, std::size_t size) {
        std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, left_));
        std::size_t n = readAt(offset_, data, wanted);
        if (n < wanted)
            failWith(entry_, ZIP_ER_EOF);
        offset_ += n;
        left_ -= n;
        return n;
    }

private:
    std::size_t readAt(std::uint64_t offset, void* data, std::size_t size) {
        try {
            return file_.readAt(offset, data, size);
        } catch (const Exception& e) {
            // The library's words for it, with the system's reason.
            throw entryError(entry_, QStringLiteral("Read error: ") +
                                         QString::fromStdU16String(e.message()));
        }
    }

    const platform::File& file_;
    const ZipEntry& entry_;
    std::uint64_t offset_ = 0;
    std::uint64_t left_ = 0;
};

// One call of inflate() into `output`, its failures named as the library names them.
int inflateStep(const ZipEntry& entry, z_stream& z, char* output) {
    z.next_out = reinterpret_cast<Bytef*>(output);
    z.avail_out = static_cast<uInt>(outputChunk);
    const int ret = inflate(&z, Z_NO_FLUSH);
    if (ret == Z_MEM_ERROR)
        throw std::bad_alloc();
    // No progress with input and room for output would never end.
    const bool stuck = ret == Z_BUF_ERROR && z.avail_in > 0;
    if ((ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR) || stuck)
        failWith(entry, ZIP_ER_ZLIB, stuck || ret == Z_NEED_DICT ? Z_DATA_ERROR : ret);
    return ret;
}

} // namespace

struct DirectDecoder::Inflater {
    z_stream stream{};
    bool ready = false;
    ~Inflater() {
        if (ready)
            inflateEnd(&stream);
    }
};

DirectDecoder::DirectDecoder()
    : inflater_(std::make_unique<Inflater>()), input_(new unsigned char[inputChunk]),
      output_(new char[outputChunk]) {}

DirectDecoder::~DirectDecoder() = default;

bool DirectDecoder::handles(const ZipEntry& entry) {
    return entry.method == methodStore || entry.method == methodDeflate;
}

std::size_t DirectDecoder::bufferBytes() {
    return inputChunk + outputChunk;
}

void DirectDecoder::decode(const platform::File& package, const ZipEntry& entry,
                           const ByteSink& sink) {
    VerifiedSink out(entry, sink, true);
    if (entry.size == 0) // nothing to decode, and no CRC to compare
        return;
    CompressedData data(package, entry);
    if (entry.method == methodStore) {
        while (data.left() > 0) {
            std::size_t n = data.read(input_.get(), inputChunk);
            out(reinterpret_cast<const char*>(input_.get()), n);
        }
        out.finish();
        return;
    }

    startInflating(entry);
    z_stream& z = inflater_->stream;
    for (;;) {
        if (z.avail_in == 0) {
            // Data that ends before the stream does leaves the size short,
            // which the size check names.
            if (data.left() == 0)
                break;
            z.next_in = input_.get();
            z.avail_in = static_cast<uInt>(data.read(input_.get(), inputChunk));
        }
        const int ret = inflateStep(entry, z, output_.get());
        out(output_.get(), outputChunk - z.avail_out);
        if (ret == Z_STREAM_END)
            break;
    }
    out.finish();
}

void DirectDecoder::startInflating(const ZipEntry& entry) {
    z_stream& z = inflater_->stream;
    int ret = inflater_->ready ? inflateReset(&z) : inflateInit2(&z, -MAX_WBITS);
    if (ret == Z_MEM_ERROR)
        throw std::bad_alloc();
    if (ret != Z_OK)
        failWith(entry, ZIP_ER_ZLIB, ret);
    inflater_->ready = true;
    z.avail_in = 0;
}

void DirectDecoder::inflateToStreamEnd(
    const platform::File& package, std::uint64_t dataOffset, ZipEntry& entry, const ByteSink& sink,
    const std::function<std::uint64_t(std::uint64_t)>& readable) {
    startInflating(entry);
    z_stream& z = inflater_->stream;
    std::uint64_t at = dataOffset;
    std::uint64_t size = 0;
    uLong crc = crc32(0, nullptr, 0);
    for (;;) {
        if (z.avail_in == 0) {
            const std::uint64_t end = readable(at + 1);
            const std::size_t wanted =
                end > at ? static_cast<std::size_t>(std::min<std::uint64_t>(inputChunk, end - at))
                         : 0;
            const std::size_t n = wanted ? package.readAt(at, input_.get(), wanted) : 0;
            if (n == 0)
                failWith(entry, ZIP_ER_EOF);
            z.next_in = input_.get();
            z.avail_in = static_cast<uInt>(n);
            at += n;
        }
        const int ret = inflateStep(entry, z, output_.get());
        const std::size_t produced = outputChunk - z.avail_out;
        crc =
            crc32(crc, reinterpret_cast<const Bytef*>(output_.get()), static_cast<uInt>(produced));
        size += produced;
        sink(output_.get(), produced);
        if (ret == Z_STREAM_END)
            break;
    }
    entry.crc = static_cast<std::uint32_t>(crc);
    entry.size = size;
    entry.compressedSize = at - z.avail_in - dataOffset;
}
