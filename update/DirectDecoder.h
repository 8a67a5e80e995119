#pragma once

#include "EntryDecoder.h"
#include "Platform.h"
#include "ZipPackage.h"

#include <cstdint>
#include <functional>
#include <memory>

// Stored and deflated entries read straight from the package file: the
// compressed bytes land in our buffer, zlib inflates them into our output, and
// the CRC-32 is computed once, on that output. The library's layers would copy
// each byte several times in small blocks.
class DirectDecoder {
public:
    DirectDecoder();
    ~DirectDecoder();
    DirectDecoder(const DirectDecoder&) = delete;
    DirectDecoder& operator=(const DirectDecoder&) = delete;

    static bool handles(const ZipEntry& entry);
    // The input and output buffers it holds.
    static std::size_t bufferBytes();

    // As decodeEntry(), with the library's messages; `package` is read at
    // offsets, so several decoders share it.
    void decode(const platform::File& package, const ZipEntry& entry, const ByteSink& sink);

    // A deflated entry whose CRC-32 and sizes come after its data: inflated
    // from `dataOffset` to the end of its stream, reading only the bytes
    // `readable` allows (given the least end wanted, it returns how far the
    // file may be read, and may wait for bytes to arrive first). Sets
    // `entry`'s CRC-32, size and compressed size to what it decoded.
    void inflateToStreamEnd(const platform::File& package, std::uint64_t dataOffset,
                            ZipEntry& entry, const ByteSink& sink,
                            const std::function<std::uint64_t(std::uint64_t)>& readable);

private:
    struct Inflater;
    void startInflating(const ZipEntry& entry);
    std::unique_ptr<Inflater> inflater_;
    std::unique_ptr<unsigned char[]> input_;
    std::unique_ptr<char[]> output_;
};
