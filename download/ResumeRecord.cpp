/*
 * Builds, writes and reads a four-line text record of an address, a validator and a length, each
 * line ending in a newline. of() gives a record only for a length-framed response that has a
 * validator, a nonzero length and an address without line breaks. fromText() parses what
 * readResumeRecord loads and refuses text that is not in that layout or whose fields fail their
 * checks. Files hold at most largestRecord bytes, and a write flushes both the file and its
 * directory.
 */
#include "ResumeRecord.h"

#include <QList>

#include <charconv>
#include <limits>

namespace {

const QByteArray firstLine = QByteArrayLiteral("AtualizadorVantra resume 1");
const QByteArray addressField = QByteArrayLiteral("address=");
const QByteArray validatorField = QByteArrayLiteral("validator=");
const QByteArray lengthField = QByteArrayLiteral("length=");

// Far above any address a settings document names.
constexpr std::uint64_t largestRecord = 64 * 1024;

// A char of 0x80 or above fails one of the two tests whether char is signed or not; empty text is
// refused, so an empty validator never passes.
bool printableAscii(const std::string& text) {
    for (char c : text)
        if (c < 0x20 || c > 0x7E)
            return false;
    return !text.empty();
}

// from_chars must consume every byte: for "12x" it stops at 'x' and the value is refused.
// Overflow, zero and anything above the int64 maximum are refused too, so the length fits a signed
// offset.
std::optional<std::uint64_t> lengthOf(const QByteArray& digits) {
    std::uint64_t value = 0;
    const char* end = digits.constData() + digits.size();
    auto [stop, error] = std::from_chars(digits.constData(), end, value);
    if (error != std::errc() || stop != end || value == 0 ||
        value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return value;
}

} // namespace

std::optional<ResumeRecord> ResumeRecord::of(const QString& address, const ResponseHead& head) {
    ResumeRecord record{address, head.rangeValidator(), head.announcedLength()};
    // The size test keeps every record small enough for readResumeRecord, which refuses larger
    // files, to read back.
    if (record.validator.empty() || head.framing() != ResponseHead::Framing::Length ||
        record.length == 0 || address.isEmpty() || address.contains(u'\n') ||
        address.contains(u'\r') || record.text().size() > qsizetype(largestRecord))
        return std::nullopt;
    return record;
}

QByteArray ResumeRecord::text() const {
    return firstLine + '\n' + addressField + address.toUtf8() + '\n' + validatorField +
           QByteArray::fromStdString(validator) + '\n' + lengthField +
           QByteArray::number(static_cast<qulonglong>(length)) + '\n';
}

std::optional<ResumeRecord> ResumeRecord::fromText(const QByteArray& text) {
    if (!text.endsWith('\n'))
        return std::nullopt;
    // Dropping the final newline leaves exactly four parts for well-formed text; an extra trailing
    // "\n" yields a fifth, empty part and is refused.
    const QList<QByteArray> lines = text.chopped(1).split('\n');
    if (lines.size() != 4 || lines[0] != firstLine || !lines[1].startsWith(addressField) ||
        !lines[2].startsWith(validatorField) || !lines[3].startsWith(lengthField))
        return std::nullopt;
    ResumeRecord record;
    const QByteArray address = lines[1].mid(addressField.size());
    record.address = QString::fromUtf8(address);
    record.validator = lines[2].mid(validatorField.size()).toStdString();
    std::optional<std::uint64_t> length = lengthOf(lines[3].mid(lengthField.size()));
    // What goes on the wire must be what a response gave: no line breaks or
    // control characters smuggled into a header line.
    if (!length || address.isEmpty() || record.address.toUtf8() != address ||
        address.contains('\r') || !printableAscii(record.validator))
        return std::nullopt;
    record.length = *length;
    return record;
}

std::optional<ResumeRecord> readResumeRecord(const platform::Path& path) {
    try {
        std::optional<platform::File> file = platform::File::openExclusiveIfExists(path);
        if (!file || file->size() > largestRecord)
            return std::nullopt;
        return ResumeRecord::fromText(QByteArray::fromStdString(file->readToEnd()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void writeResumeRecord(const platform::Path& path, const ResumeRecord& record) {
    const QByteArray text = record.text();
    platform::File file = platform::File::openExclusive(path);
    // The open keeps existing content, so a shorter record would otherwise leave the tail of a
    // longer one.
    file.truncate(0);
    file.write(text.constData(), static_cast<std::size_t>(text.size()));
    file.flush();
    file.close();
    // Flushing the parent directory makes the file's name, not just its bytes, survive a power
    // cut.
    platform::flushDirectories({path.parent_path()});
}

void removeResumeRecord(const platform::Path& path) {
    platform::deleteFile(path);
}
