#include "BodyTarget.h"

#include "ExceptionQt.h"

namespace {

Exception tooLarge(std::uint64_t maxBytes) {
    return exceptionWith(QStringLiteral("The response body is larger than %1 bytes.").arg(maxBytes));
}

} // namespace

void TextTarget::begin(std::uint64_t announcedLength) {
    if (announcedLength > maxBytes_)
        throw tooLarge(maxBytes_);
}

void TextTarget::write(const char* data, std::size_t size) {
    if (bytes_.size() + size > maxBytes_)
        throw tooLarge(maxBytes_);
    bytes_.append(data, static_cast<qsizetype>(size));
}

void FileTarget::begin(std::uint64_t announcedLength) {
    file_.seek(0);
    // Claims the space first, so that a full disk fails before the transfer.
    // Some file systems keep what a failed reservation got: give it back.
    if (announcedLength > 0) {
        try {
            file_.reserve(announcedLength);
        } catch (...) {
            try {
                file_.truncate(0);
            } catch (...) {
            }
            throw;
        }
    }
}

void FileTarget::write(const char* data, std::size_t size) {
    file_.write(data, size);
    written_ += size;
}

void FileTarget::finish() {
    file_.truncate(written_);
}
