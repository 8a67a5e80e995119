#pragma once

// What a broken package download leaves beside Vantra.zip for the next
// attempt: the address the package came from, the validator it was announced
// with, and its whole length. Only a body whose rest a later request can ask
// for gets one.

#include "Platform.h"
#include "ResponseHead.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

struct ResumeRecord {
    QString address;
    std::string validator; // the strong ETag, or else the Last-Modified date
    std::uint64_t length = 0;

    // The record of a body about to be written from its start: nothing when
    // the answer has no validator (a weak ETag does not count), no known
    // length, or the address cannot stand on a line of its own.
    static std::optional<ResumeRecord> of(const QString& address, const ResponseHead& head);

    QByteArray text() const;
    // Nothing when `text` is not exactly what text() writes.
    static std::optional<ResumeRecord> fromText(const QByteArray& text);

    bool operator==(const ResumeRecord&) const = default;
};

// The record at `path`; nothing when there is none, or no regular file, or
// it cannot be read as one.
std::optional<ResumeRecord> readResumeRecord(const platform::Path& path);

// Writes the record and flushes it and its directory to the disk, so that a
// kill or a power cut after it finds it. Throws the system's reason.
void writeResumeRecord(const platform::Path& path, const ResumeRecord& record);

// Deletes the record; nothing when there is none.
void removeResumeRecord(const platform::Path& path);
