/*
 * Runs the two body targets. TextTarget keeps the body in memory up to a byte limit. FileTarget
 * writes at a running position that starts at the offset it was given.
 */
#include "BodyTarget.h"

#include "ExceptionQt.h"

namespace {

Exception tooLarge(std::uint64_t maxBytes) {
    return exceptionWith(
        QStringLiteral("The response body is larger than %1 bytes.").arg(maxBytes));
}

} // namespace

void TextTarget::begin(const ResponseHead& head, std::uint64_t) {
    if (head.announcedLength() > maxBytes_)
        throw tooLarge(maxBytes_);
}

void TextTarget::write(const char* data, std::size_t size) {
    // The running total is checked, not just this block, so exactly maxBytes passes and one byte
    // more fails.
    if (bytes_.size() + size > maxBytes_)
        throw tooLarge(maxBytes_);
    bytes_.append(data, static_cast<qsizetype>(size));
}

void FileTarget::begin(const ResponseHead& head, std::uint64_t offset) {
    position_ = offset;
    if (offset == 0) {
        // A body taken from its start replaces what the file held, while a resumed body keeps the
        // first offset bytes.
        file_.truncate(0);
        if (beforeBody_)
            beforeBody_(head);
    }
    // Claims the space first, so that a full disk fails before the transfer.
    file_.allocate(offset, head.announcedLength());
    if (arrival_)
        arrival_->bodyBegins(offset);
}

void FileTarget::write(const char* data, std::size_t size) {
    file_.writeAt(position_, data, size);
    position_ += size;
    if (arrival_)
        arrival_->arrived(position_);
}

void FileTarget::finish() {
    // Drops any claimed space beyond what arrived, so after a break the file's size is the point
    // to resume from.
    file_.truncate(position_);
}
