#pragma once

// The rows of the extraction test: the packages, what each must leave in the
// Product directory, and the helpers that build them.

#include "ZipFixture.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace extractiontest {

struct Existing {
    QString path;
    QByteArray content; // a directory when null
    int mode = 0644;
};

struct Expected {
    QString path;
    QByteArray content;
    int mode = -1; // -1: not checked
};

struct Case {
    const char* tag;
    std::function<QByteArray()> package;
    QString error = {};            // the inner message; empty when the step succeeds
    QList<Expected> files = {};    // on success: what was written (everything else unchanged)
    QStringList directories = {};  // on success: directories that must exist
    QList<Existing> existing = {}; // besides the product's usual files
    const char* locale = nullptr;  // LC_ALL while the step runs
    bool noPackage = false;        // no Vantra.zip at all
};

FixtureEntry file(const char* name, const QByteArray& data, Codec codec = Codec::Deflate);
FixtureEntry directory(const char* name);
// Large and repetitive enough to be deflated rather than stored.
QByteArray text(int lines, const char* word = "linha");
// Good entries that replace a product file and add a new one; a failing
// case that came after them must still leave both untouched.
QList<FixtureEntry> good();
QByteArray zipOf(QList<FixtureEntry> entries, const QByteArray& comment = {});

// The rows, in the order they run.
QList<Case> unreadablePackageCases();
QList<Case> extractingCases();
QList<Case> badEntryCases();
QList<Case> unsafeNameCases();
QList<Case> irreplaceableTargetCases();
// Every method at the sizes around the decoding buffer's, where a decoder
// that fills its output exactly must still see its data's end.
QList<Case> bufferBoundaryCases();

// What the case rows share.
FixtureEntry withAttributes(FixtureEntry e, int hostSystem, std::uint32_t attributes);
constexpr int msDos = 0;
constexpr int unixHost = 3;
std::uint32_t unixMode(std::uint32_t mode);
// Compressible, but not to nothing.
QByteArray sample(int size);
extern const QByteArray newProduct;
// Every package that installs must hold the product's executable.
QList<FixtureEntry> withProduct(QList<FixtureEntry> entries);
QList<Expected> productAnd(QList<Expected> written);
QList<Expected> goodWritten();
// The archive after `patch`, which gets the bytes and a patcher over them.
QByteArray patched(QList<FixtureEntry> entries,
                   const std::function<void(QByteArray&, ZipPatcher&)>& patch);
// One name in each code page an entry can be read with.
QList<FixtureEntry> codePageNames();
QList<FixtureEntry> goodAnd(FixtureEntry bad);
// The archive with a second central directory and end record after its own:
// the first directory says the last entry needs version 9.9, the second 2.0.
QByteArray withSecondDirectory(QList<FixtureEntry> entries);
QString unsafe(const char* name);
Case unsafeName(const char* tag, const char* name);
// One byte more than ext4 and tmpfs allow in a name; the temporary's own
// short name lets it be staged.
QByteArray longName();

} // namespace extractiontest
