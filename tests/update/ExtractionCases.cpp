/*
 * Provides the helpers the extraction test tables are built from, plus three of those tables.
 * FixtureEntry values come from file, directory and withAttributes, and lists of them become bytes
 * through buildZip via zipOf or patched. patched passes the built bytes and a ZipPatcher over them
 * to an editing callback. Expected results come from goodWritten and productAnd, which mirror good
 * and withProduct, so a change on the entry side needs the same change on the expected side.
 */
#include "ExtractionCases.h"

#include <list>

namespace extractiontest {

FixtureEntry file(const char* name, const QByteArray& data, Codec codec) {
    FixtureEntry e;
    e.name = name;
    e.data = data;
    e.codec = codec;
    return e;
}

FixtureEntry directory(const char* name) {
    FixtureEntry e;
    e.name = name;
    e.directory = true;
    return e;
}

// Only the host system and external attributes change; the host decides how those bits are read,
// as the Unix and MS-DOS rows show.
FixtureEntry withAttributes(FixtureEntry e, int hostSystem, std::uint32_t attributes) {
    e.hostSystem = hostSystem;
    e.externalAttributes = attributes;
    return e;
}

// ZIP keeps a Unix mode in the upper half of the external attributes. For example, 0100755
// (0x81ED) becomes 0x81ED0000.
std::uint32_t unixMode(std::uint32_t mode) {
    return mode << 16;
}

// Each line is the word, a space, i * 7919 % 1000 and a newline, so i = 0, 1, 2 give 0, 919 and
// 838. The output depends only on the arguments, so expected contents can be rebuilt by calling it
// again.
QByteArray text(int lines, const char* word) {
    QByteArray out;
    for (int i = 0; i < lines; ++i)
        out += QByteArray(word) + ' ' + QByteArray::number(i * 7919 % 1000) + '\n';
    return out;
}

// Must stay in step with goodWritten, which lists the same names and contents as expected files.
QList<FixtureEntry> good() {
    return {file("Vantra.exe", "versão nova do produto"), file("dados/novo.txt", "novo")};
}

// Takes text(size / 8 + 1), then overwrites every seventh byte with the top byte of i * 2654435761
// wrapped to 32 bits (0 for i = 0), then keeps the first size bytes. The result depends only on
// size, so the archive and the expectation can each call it.
QByteArray sample(int size) {
    QByteArray out = text(size / 8 + 1);
    for (int i = 0; i < out.size(); i += 7)
        out[i] = static_cast<char>((i * 2654435761u) >> 24);
    return out.left(size);
}

QByteArray zipOf(QList<FixtureEntry> entries, const QByteArray& comment) {
    return buildZip(entries, comment);
}

// Same bytes as Vantra.exe in good() and goodWritten, which spell the literal out instead of using
// this constant.
const QByteArray newProduct = "versão nova do produto";

// Appends Vantra.exe last, so with n caller entries it sits at index n and patches by index reach
// the caller's entries first.
QList<FixtureEntry> withProduct(QList<FixtureEntry> entries) {
    return entries << file("Vantra.exe", newProduct);
}

QList<Expected> productAnd(QList<Expected> written) {
    return written << Expected{QStringLiteral("Vantra.exe"), newProduct};
}

QList<Expected> goodWritten() {
    return {{QStringLiteral("Vantra.exe"), "versão nova do produto"},
            {QStringLiteral("dados/novo.txt"), "novo"}};
}

// The archive is built and the patcher made over it before the callback runs. The callback gets
// both, so it can edit raw bytes at offsets the patcher reports.
QByteArray patched(QList<FixtureEntry> entries,
                   const std::function<void(QByteArray&, ZipPatcher&)>& patch) {
    QByteArray zip = buildZip(entries);
    ZipPatcher patcher(zip);
    patch(zip, patcher);
    return zip;
}

// The first entry comes from an MS-DOS host, so its name goes through the OEM code page; the
// second keeps file's default host and is the one labelled ansi.
QList<FixtureEntry> codePageNames() {
    return {withAttributes(file("Configura\x87\xC6o.ini", "oem"), msDos, 0x20),
            file("Atualiza\xE7\xE3o.txt", "ansi")};
}

QList<FixtureEntry> goodAnd(FixtureEntry bad) {
    return good() << bad;
}

QList<Case> bufferBoundaryCases() {
    // The rows are built once and kept in a static. Each tag's text lives in a static std::list,
    // whose elements never move, so the const char* tag held by each Case stays valid for the
    // whole run.
    static const QList<Case> rows = [] {
        static std::list<QByteArray> tags;
        const std::pair<const char*, Codec> methods[] = {
            {"stored", Codec::Store}, {"deflated", Codec::Deflate}, {"bzip2", Codec::Bzip2},
            {"LZMA", Codec::Lzma},    {"zstd", Codec::Zstd},        {"xz", Codec::Xz}};
        // The sizes straddle 1 MiB: 1048575, 1048576 and 1048577 bytes for each of the six
        // methods, 18 rows in all.
        const std::pair<const char*, int> sizes[] = {
            {"1 MiB - 1", (1 << 20) - 1}, {"1 MiB", 1 << 20}, {"1 MiB + 1", (1 << 20) + 1}};
        QList<Case> all;
        for (const auto& [method, codec] : methods) {
            for (const auto& [sizeName, size] : sizes) {
                tags.push_back(QByteArray(method) + ", " + sizeName);
                all.push_back(
                    {tags.back().constData(),
                     [codec = codec, size = size] {
                         return zipOf(withProduct({file("dados/limite.bin", sample(size), codec)}));
                     },
                     {},
                     productAnd({{QStringLiteral("dados/limite.bin"), sample(size)}})});
            }
        }
        return all;
    }();
    return rows;
}

// Makes an archive whose last end record points at a copy of the central directory appended after
// the first end record. In the first directory, the last entry's version-needed field (offset 6)
// becomes 99, so the two directories disagree.
QByteArray withSecondDirectory(QList<FixtureEntry> entries) {
    QByteArray zip = buildZip(entries);
    ZipPatcher first(zip);
    const int end = first.endRecord();
    // Offset 16 of the end record is where the central directory starts; the directory runs from
    // there up to the end record.
    const int directory = static_cast<int>(first.get32(end + 16));
    const QByteArray secondDirectory = zip.mid(directory, end - directory);
    // 22 bytes is the fixed part of an end record, without any comment.
    QByteArray secondEnd = zip.mid(end, 22);
    // This change comes after both copies were taken, so the appended directory keeps the original
    // value.
    first.put16(first.central(static_cast<int>(entries.size()) - 1) + 6, 99);
    zip.append(secondDirectory);
    zip.append(secondEnd);
    ZipPatcher second(zip);
    // end + 22 is where the appended directory starts, right after the first end record.
    second.put32(second.endRecord() + 16, static_cast<std::uint32_t>(end + 22));
    return zip;
}

QString unsafe(const char* name) {
    return QStringLiteral("Unsafe file name in entry ") + QString::fromUtf8(name);
}

Case unsafeName(const char* tag, const char* name) {
    // The name pointer is captured as is, and every caller passes a string literal. The bad entry
    // follows good(), so good entries come before it in the archive.
    return {tag, [name] { return zipOf(goodAnd(file(name, "fora"))); }, unsafe(name)};
}

// Used both for the entry and for the expected message, so both carry the same 256 bytes.
QByteArray longName() {
    return QByteArray(256, 'n');
}

// The package is not an archive we can read.
QList<Case> unreadablePackageCases() {
    // Both the zero-byte case and the missing-package case return empty bytes. Only the final true
    // of the latter turns it into an absent file, giving File not found instead of Invalid Stream.
    return {
        {"zero-byte package", [] { return QByteArray(); }, QStringLiteral("Invalid Stream")},
        {"HTML page instead of the package",
         [] { return QByteArray("<html><body><h1>404 Not Found</h1></body></html>\n"); },
         QStringLiteral("Unhandled Archive Type")},
        {"truncated archive",
         [] {
             QByteArray zip = zipOf({file("Vantra.exe", text(4000))});
             // Half of an archive with a 4000-line entry keeps its start but loses the central
             // directory and end record at the end.
             return zip.left(zip.size() / 2);
         },
         QStringLiteral("Unhandled Archive Type")},
        {"shorter than an end record", [] { return QByteArray("PK\x05\x06\0\0\0\0", 8); },
         QStringLiteral("Unhandled Archive Type")},
        {"damaged central directory",
         [] {
             // central(1) is the second central header; zeroing its first four bytes removes its
             // signature.
             return patched(good(), [](QByteArray&, ZipPatcher& p) { p.put32(p.central(1), 0); });
         },
         QStringLiteral("Invalid file - not a PKZip file")},
        {"end record pointing past the file",
         [] {
             return patched(good(), [](QByteArray&, ZipPatcher& p) {
                 // 0x00FFFFFF is 16777215 bytes as the directory offset, far beyond this small
                 // archive.
                 p.put32(p.endRecord() + 16, 0x00FFFFFF);
             });
         },
         QStringLiteral("Invalid file - not a PKZip file")},
        {"split marker but no archive",
         [] { return QByteArray("PK\x07\x08", 4) + QByteArray(200, 'x'); },
         QStringLiteral("Invalid file - not a PKZip file")},
        {"no package at all",
         [] { return QByteArray(); },
         QStringLiteral("File not found"),
         {},
         {},
         {},
         nullptr,
         true},
        {"end record repeated: still one directory",
         [] {
             QByteArray zip = zipOf(good());
             // Appending the last 22 bytes duplicates the end record. The copy still points at the
             // same directory, so the package extracts normally.
             return zip + zip.right(22);
         },
         {},
         goodWritten()},
        {"two central directories",
         [] { return withSecondDirectory(goodAnd(file("futuro.bin", "x"))); },
         QStringLiteral("Zip archive inconsistent")},
        {"archive announcing further parts",
         [] {
             // Offset 4 of the end record is this disk's number, and 1 marks the archive as one
             // part of several.
             return patched(good(),
                            [](QByteArray&, ZipPatcher& p) { p.put16(p.endRecord() + 4, 1); });
         },
         QStringLiteral("Multi-disk zip archives not supported")},
    };
}

// Names that would write outside the Product directory.
QList<Case> unsafeNameCases() {
    return {
        unsafeName("parent directory", "../fora.txt"),
        unsafeName("parent directory deeper down", "dados/../../fora.txt"),
        unsafeName("parent directory with backslashes", "dados\\..\\..\\fora.txt"),
        unsafeName("parent directory as Windows trims it", "dados/.. /../fora.txt"),
        unsafeName("absolute name", "/tmp/fora.txt"),
        unsafeName("UNC name", "\\\\servidor\\share\\fora.txt"),
        unsafeName("drive letter", "C:/fora.txt"),
        unsafeName("drive-relative name", "C:fora.txt"),
        unsafeName("alternate data stream", "Vantra.exe:oculto"),
        unsafeName("device name", "NUL"),
        unsafeName("device name with an extension", "dados/com1.tar.gz"),
        unsafeName("device name with spaces before its extension", "Aux .log"),
        unsafeName("device name with trailing dots and spaces", "prn. ."),
        unsafeName("device name as a directory", "lpt9/leiame.txt"),
        unsafeName("the package's own name", "Vantra.zip"),
        unsafeName("the package's name as Windows trims it", "VANTRA.ZIP. "),
        unsafeName("the name of the package's resume record", "Vantra.zip.resume"),
        unsafeName("that name as Windows trims it", "vantra.zip.RESUME ."),
        {"symbolic link entry",
         [] {
             // 0120777 carries the symbolic-link file type in its upper bits, and the stored data
             // is the link's target.
             return zipOf(goodAnd(withAttributes(file("dados/link", "/etc/passwd", Codec::Store),
                                                 unixHost, unixMode(0120777))));
         },
         QStringLiteral("Symbolic link not supported in entry dados/link")},
        // The updater's own files: a start would take them for its own and
        // delete or move them.
        unsafeName("the journal's name", "AtualizadorVantra.journal"),
        unsafeName("the journal's name in other case", "atualizadorvantra.JOURNAL"),
        unsafeName("the journal's name as Windows trims it", "AtualizadorVantra.journal. ."),
        unsafeName("a directory named like the journal", "AtualizadorVantra.journal/x.txt"),
        unsafeName("a refused journal's name", "AtualizadorVantra.journal.refused-1"),
        unsafeName("a directory named like the package", "vantra.zip/x.txt"),
        unsafeName("a temporary's name", "a/.vz1-0.tmp"),
        unsafeName("a temporary's name in other case", "a/.VZ1-0.TMP"),
        unsafeName("a backup's name", ".Vantra.exe.vzold"),
        unsafeName("a numbered backup's name", "dados/.vb0-0.old"),
        unsafeName("a set-aside file's name", ".vd3-1.old"),
        unsafeName("a directory named like a backup", ".dados.vzold/x.txt"),
        unsafeName("the kept signing time's name", "AtualizadorVantra.timestamp"),
        unsafeName("the kept signing time's name as Windows trims it",
                   "atualizadorvantra.TIMESTAMP ."),
        unsafeName("a directory named like the kept signing time",
                   "AtualizadorVantra.timestamp/x.txt"),
    };
}

// A target that cannot be replaced: nothing changes, and the good entries
// before it are moved back.
QList<Case> irreplaceableTargetCases() {
    // These rows place files beforehand. plugins/p.dll makes plugins a directory, and a file named
    // a blocks both a/b and a/.
    return {
        {"directory where a file should go",
         [] { return zipOf(good() << file("plugins", "um arquivo")); },
         QStringLiteral("Is a directory in entry plugins"),
         {},
         {},
         {{QStringLiteral("plugins"), QByteArray()}, {QStringLiteral("plugins/p.dll"), "p"}}},
        {"last segment longer than the file system allows",
         [] { return zipOf(good() << file(longName().constData(), "longo")); },
         QStringLiteral("File name too long in entry ") + QString::fromLatin1(longName())},
        {"a file where an entry needs a directory",
         [] { return zipOf(good() << file("a/b", "b")); },
         QStringLiteral("Not a directory in entry a/b"),
         {},
         {},
         {{QStringLiteral("a"), "um arquivo"}}},
        {"a file where a directory entry goes",
         [] { return zipOf(good() << directory("a/")); },
         QStringLiteral("Not a directory in entry a/"),
         {},
         {},
         {{QStringLiteral("a"), "um arquivo"}}},
        {"package without Vantra.exe",
         [] {
             // No entry is named Vantra.exe at all, so the package is refused though every entry
             // is readable.
             return zipOf({file("dados/novo.txt", "novo"), file("LEIAME.txt", "leia")});
         },
         QStringLiteral("No Vantra.exe in the package")},
        {"Vantra.exe only below a directory",
         [] { return zipOf({file("bin/Vantra.exe", "novo")}); },
         QStringLiteral("No Vantra.exe in the package")},
        // Known only once it is in place: here names are case-sensitive.
        {"VANTRA.EXE is another file than Vantra.exe",
         [] {
             return zipOf({file("dados/novo.txt", "novo"), file("VANTRA.EXE", "novo")});
         },
         QStringLiteral("No Vantra.exe in the package")},
    };
}

} // namespace extractiontest
