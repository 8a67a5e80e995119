#pragma once

#include "Exception.h"
#include "Platform.h"

#include <QString>

#include <cstdint>
#include <vector>

struct zip;

// One member of the package as its central directory lists it.
struct ZipEntry {
    std::uint64_t index = 0;
    QString name; // decoded: UTF-8 when flagged or valid, else the system's code page
    bool directory = false;
    bool symlink = false;
    bool encrypted = false;
    std::uint16_t method = 0;
    std::uint16_t flags = 0; // general purpose
    std::uint16_t versionNeeded = 0;
    bool localHeaderFound = false;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t localHeaderOffset = 0;
    std::uint16_t dosDate = 0;
    std::uint16_t dosTime = 0;
    std::uint8_t hostSystem = 0;
    std::uint32_t externalAttributes = 0;
};

// An entry's failure: "<reason> in entry <name>".
Exception entryError(const ZipEntry& entry, const QString& reason);

// The ZIP library's words for one of its error codes, followed by the
// system's for `systemError` where the code is one of the system's.
QString zipErrorText(int zipErrorCode, int systemError = 0);

// The package read through its open handle, after the opening checks in
// their order: "Invalid Stream", "Unhandled Archive Type", "Directory does
// not exist", "Invalid file - not a PKZip file". The handle must outlive it.
class ZipPackage {
public:
    ZipPackage(const platform::File& package, const platform::Path& baseDirectory);
    ~ZipPackage();
    ZipPackage(const ZipPackage&) = delete;
    ZipPackage& operator=(const ZipPackage&) = delete;

    const std::vector<ZipEntry>& entries() const { return entries_; }
    zip* archive() const { return archive_; }
    const platform::File& file() const { return file_; }
    void close();

private:
    const platform::File& file_;
    zip* archive_ = nullptr;
    std::vector<ZipEntry> entries_;
};
