/*
 * Opens the package twice: once through its own layout reader and once through the ZIP library. It
 * accepts the package only when both see the same directory, record for record, by name length,
 * CRC and sizes. Each entry then joins the library's stat with the fields only the layout reader
 * gives into a ZipEntry. The checks run in a fixed order, so a package fails with the first
 * message that fits. close() releases the library's handle and clears it, so the destructor can
 * call it again.
 */
#include "ZipPackage.h"

#include "EntryNameDecoding.h"
#include "ExceptionQt.h"
#include "PackageFile.h"
#include "ZipFormat.h"
#include "ZipLayout.h"

#include <zip.h>

#include <filesystem>
#include <memory>
#include <system_error>

using namespace zipformat;

namespace {

// The library reads the central directory a few KiB at a time.
constexpr std::size_t readBuffer = 64 << 10;
constexpr std::size_t layoutReadBuffer = 64 << 10;

bool directoryExists(const platform::Path& base) {
    std::error_code ec;
    return std::filesystem::is_directory(base, ec);
}

bool endsWithSeparator(const QString& name) {
    return name.endsWith(u'/') || name.endsWith(u'\\');
}

} // namespace

Exception entryError(const ZipEntry& entry, const QString& reason) {
    return exceptionWith(reason + QStringLiteral(" in entry ") + entry.name);
}

// An error record is filled and released only to get the library's text for the code.
QString zipErrorText(int zipErrorCode, int systemError) {
    zip_error_t error;
    zip_error_init(&error);
    zip_error_set(&error, zipErrorCode, systemError);
    QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

ZipPackage::ZipPackage(const platform::File& package, const platform::Path& baseDirectory)
    : file_(package) {
    // The layout's small scattered reads go through a reader of their own, so
    // that the library's can read ahead for the entries' data.
    PackageReader layout(package, layoutReadBuffer);
    const std::uint64_t size = layout.size();
    // An empty file fails before any ZIP test; looksLikeZip would also refuse it, being under 22
    // bytes.
    if (size == 0)
        throw exceptionWith(QStringLiteral("Invalid Stream"));
    if (!looksLikeZip(layout, size))
        throw exceptionWith(QStringLiteral("Unhandled Archive Type"));
    // The destination is checked only after the file looks like a ZIP, which keeps the documented
    // order of messages.
    if (!directoryExists(baseDirectory))
        throw exceptionWith(QStringLiteral("Directory does not exist"));
    std::vector<CentralRecord> records;
    CentralDirectory directory = readCentralRecords(layout, size, records);
    // Ambiguous fails before the library is asked, because its choice of directory could not be
    // matched; Unreadable waits until after the library's open, so the library's own failures are
    // reported first.
    if (directory == CentralDirectory::Ambiguous)
        throw exceptionWith(QStringLiteral("Zip archive inconsistent"));

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = packageSource(package, readBuffer, &error);
    if (!source) {
        QString text = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        throw exceptionWith(text);
    }
    // The source is freed here only when the open fails; an opened archive holds it.
    archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive_) {
        zip_source_free(source);
        int code = zip_error_code_zip(&error);
        QString text = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        // Only multi-disk, memory, read and seek errors keep the library's words; any other
        // refusal reads as not a ZIP.
        if (code == ZIP_ER_MULTIDISK || code == ZIP_ER_MEMORY || code == ZIP_ER_READ ||
            code == ZIP_ER_SEEK)
            throw exceptionWith(text);
        throw exceptionWith(QStringLiteral("Invalid file - not a PKZip file"));
    }
    zip_error_fini(&error);

    zip_int64_t count = zip_get_num_entries(archive_, 0);
    // A count that differs from the layout reader's means the two read different directories.
    if (directory != CentralDirectory::Read || count < 0 ||
        static_cast<std::uint64_t>(count) != records.size()) {
        close();
        throw exceptionWith(QStringLiteral("Invalid file - not a PKZip file"));
    }

    const platform::NameCodePages codePages = platform::nameCodePages();
    entries_.reserve(records.size());
    // Index i means the same record to both, since the records are in central-directory order,
    // which is the library's index order.
    for (std::uint64_t i = 0; i < records.size(); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        // Raw names, so the bytes can be measured against the header's name length and decoded
        // here by the UTF-8 flag and the host system.
        const char* name = zip_get_name(archive_, i, ZIP_FL_ENC_RAW);
        if (zip_stat_index(archive_, i, ZIP_FL_ENC_RAW, &st) != 0 || !name) {
            close();
            throw exceptionWith(QStringLiteral("Invalid file - not a PKZip file"));
        }
        const CentralRecord& record = records[i];
        const QByteArray storedName(name);
        // Any difference in name length, CRC or sizes means the library read another record than
        // the layout reader did.
        if (static_cast<std::size_t>(storedName.size()) != record.nameLength ||
            st.crc != record.crc || st.size != record.size ||
            st.comp_size != record.compressedSize) {
            close();
            throw exceptionWith(QStringLiteral("Zip archive inconsistent"));
        }
        ZipEntry entry;
        entry.index = i;
        zip_file_get_external_attributes(archive_, i, 0, &entry.hostSystem,
                                         &entry.externalAttributes);
        entry.name = decodeEntryName(storedName, record.flags & utf8NameFlag,
                                     entry.hostSystem == msDosHost, codePages);
        entry.method = static_cast<std::uint16_t>(st.comp_method);
        entry.encrypted =
            (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
        entry.crc = st.crc;
        entry.size = st.size;
        entry.compressedSize = st.comp_size;
        entry.localHeaderOffset = records[i].localHeaderOffset;
        entry.versionNeeded = records[i].versionNeeded;
        entry.flags = records[i].flags;
        entry.localHeaderFound = records[i].localHeaderFound;
        entry.dosDate = records[i].dosDate;
        entry.dosTime = records[i].dosTime;
        // The Unix mode is the high 16 bits of the external attributes; 0170000 masks its file
        // type, where 0120000 is a symlink and 0040000 a directory.
        std::uint32_t unixType = (entry.externalAttributes >> 16) & 0170000;
        bool unixEntry = entry.hostSystem == unixHost;
        entry.symlink = unixEntry && unixType == 0120000;
        // A trailing slash or backslash or the DOS directory bit marks a directory from any host,
        // and the Unix directory type does so only for Unix entries.
        entry.directory = endsWithSeparator(entry.name) ||
                          (entry.externalAttributes & dosDirectory) ||
                          (unixEntry && unixType == 0040000);
        entries_.push_back(std::move(entry));
    }
}

ZipPackage::~ZipPackage() {
    close();
}

void ZipPackage::close() {
    if (archive_) {
        zip_discard(archive_); // read-only: nothing to write back
        // Cleared so that the destructor's call after an explicit close does nothing.
        archive_ = nullptr;
    }
}
