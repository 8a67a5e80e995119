/*
 * Counts and checksums each chunk of an entry's decoded bytes before passing it to the sink, so a
 * decoder stops at the first byte past the announced size; finish() then checks the total and,
 * where asked, the CRC.
 */
#include "VerifiedSink.h"

#include <zip.h>
#include <zlib.h>

VerifiedSink::VerifiedSink(const ZipEntry& entry, const ByteSink& sink, bool checkCrc)
    : entry_(entry), sink_(sink), checkCrc_(checkCrc),
      crc_(static_cast<std::uint32_t>(crc32_z(0, nullptr, 0))) {}

void VerifiedSink::operator()(const char* data, std::size_t size) {
    if (size == 0)
        return;
    // Compared as a subtraction so that written_ plus size cannot overflow: with size 100 and 90
    // written, a chunk of 20 throws before anything reaches the sink.
    if (size > entry_.size - written_)
        throw entryError(entry_, zipErrorText(ZIP_ER_INCONS));
    written_ += size;
    if (checkCrc_)
        crc_ =
            static_cast<std::uint32_t>(crc32_z(crc_, reinterpret_cast<const Bytef*>(data), size));
    sink_(data, size);
}

void VerifiedSink::finish() const {
    if (written_ != entry_.size)
        throw entryError(entry_, zipErrorText(ZIP_ER_INCONS));
    if (checkCrc_ && crc_ != entry_.crc)
        throw entryError(entry_, zipErrorText(ZIP_ER_CRC));
}
