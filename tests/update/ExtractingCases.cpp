/*
 * Builds test cases for packages that extract, each listing the files that must be in the Product
 * directory afterwards, plus an empty archive that fails. Builders make the archive with zipOf or
 * patched. withProduct and productAnd add Vantra.exe with newProduct on the entry side and the
 * expected side, and good() pairs with goodWritten(). The positions after the expected files hold,
 * where used, the directories that must exist, the files placed beforehand with their contents and
 * modes, and the locale the extraction runs under.
 */
#include "ExtractionCases.h"

namespace extractiontest {

// Archives that extract.
QList<Case> extractingCases() {
    // An archive with no entries can be read but still fails because Vantra.exe is required; most
    // of the other rows expect no error.
    return {
        {"empty archive", [] { return zipOf({}); }, QStringLiteral("No Vantra.exe in the package")},
        {"archive comment",
         [] { return zipOf(good(), "Pacote de atualização"); },
         {},
         goodWritten()},
        {"archive comment holding an end-record signature",
         [] { return zipOf(good(), "PK\x05\x06 Pacote de atualização de março"); },
         {},
         goodWritten()},
        {"empty entry with a CRC",
         [] {
             // setCrc(0) targets vazio.txt, the stored empty entry. Its nonzero CRC cannot match
             // zero bytes, yet the expected result is a plain empty file with no CRC error.
             return patched(
                 withProduct({file("vazio.txt", "", Codec::Store), file("um.txt", "um")}),
                 [](QByteArray&, ZipPatcher& p) { p.setCrc(0, 0x1234ABCD); });
         },
         {},
         productAnd({{QStringLiteral("vazio.txt"), ""}, {QStringLiteral("um.txt"), "um"}})},
        {"names that only look like devices or the package",
         [] {
             // Each name only resembles a refused one. COM10 has two digits, LPT has no number,
             // CONSOLE and nul_x are longer than a device name, and the package's name is accepted
             // below a directory or with a further extension.
             return zipOf(
                 withProduct({file("CONFIG.SYS", "1"), file("COM10.txt", "2"), file("nul_x", "3"),
                              file("CONSOLE", "4"), file("LPT", "5"), file("dados/Vantra.zip", "6"),
                              file("Vantra.zip.txt", "7")}));
         },
         {},
         productAnd({{QStringLiteral("CONFIG.SYS"), "1"},
                     {QStringLiteral("COM10.txt"), "2"},
                     {QStringLiteral("nul_x"), "3"},
                     {QStringLiteral("CONSOLE"), "4"},
                     {QStringLiteral("LPT"), "5"},
                     {QStringLiteral("dados/Vantra.zip"), "6"},
                     {QStringLiteral("Vantra.zip.txt"), "7"}})},
        {"replaces a product file, adds one in a new directory",
         [] { return zipOf(good()); },
         {},
         goodWritten()},
        {"Zip64 end records",
         [] {
             // toZip64 works on the finished bytes, so the archive is built first and returned
             // only after the conversion.
             QByteArray zip = zipOf(good());
             toZip64(zip);
             return zip;
         },
         {},
         goodWritten()},
        {"names that only look like the updater's own",
         [] {
             // These contrast with the refused names in unsafeNameCases. .vz1.tmp lacks the dash
             // and second number, Vantra.exe.vzold has no leading dot, the journal name sits below
             // a directory, and .vb0-0.old carries another extension.
             return zipOf(withProduct({file("a/.vz1.tmp", "1"), file("Vantra.exe.vzold", "2"),
                                       file("dados/AtualizadorVantra.journal", "3"),
                                       file(".vb0-0.old.txt", "4")}));
         },
         {},
         productAnd({{QStringLiteral("a/.vz1.tmp"), "1"},
                     {QStringLiteral("Vantra.exe.vzold"), "2"},
                     {QStringLiteral("dados/AtualizadorVantra.journal"), "3"},
                     {QStringLiteral(".vb0-0.old.txt"), "4"}})},
        {"name without a dot",
         [] { return zipOf(withProduct({file("LEIAME", "sem extensão")})); },
         {},
         productAnd({{QStringLiteral("LEIAME"), "sem extensão"}})},
        {"nested directories without directory entries",
         [] { return zipOf(withProduct({file("a/b/c/d.txt", text(50))})); },
         {},
         productAnd({{QStringLiteral("a/b/c/d.txt"), text(50)}})},
        {"directory entry",
         [] {
             // A trailing slash makes a directory entry. The expected directories are listed
             // without it, and neither entry adds a file beyond Vantra.exe.
             return zipOf(withProduct({directory("vazio/"), directory("x/y/")}));
         },
         {},
         productAnd({}),
         {QStringLiteral("vazio"), QStringLiteral("x/y")}},
        {"directory entry naming the Product directory itself",
         [] { return zipOf(withProduct({directory("./")})); },
         {},
         productAnd({})},
        {"file entry naming the Product directory itself",
         [] { return zipOf(withProduct({file(".", "x")})); }, unsafe(".")},
        {"same name twice: the later one stays",
         [] {
             // withProduct appends Vantra.exe as the third entry, so setName(1) renames dup-2.txt
             // to dup-1.txt. The archive then holds that name twice with different contents.
             return patched(
                 withProduct({file("dup-1.txt", "primeiro"), file("dup-2.txt", "segundo")}),
                 [](QByteArray&, ZipPatcher& p) { p.setName(1, "dup-1.txt"); });
         },
         {},
         productAnd({{QStringLiteral("dup-1.txt"), "segundo"}})},
        {"same name twice over an existing file",
         [] {
             // Same archive as above, but dup-1.txt already holds other contents, which the later
             // entry must replace.
             return patched(
                 withProduct({file("dup-1.txt", "primeiro"), file("dup-2.txt", "segundo")}),
                 [](QByteArray&, ZipPatcher& p) { p.setName(1, "dup-1.txt"); });
         },
         {},
         productAnd({{QStringLiteral("dup-1.txt"), "segundo"}}),
         {},
         {{QStringLiteral("dup-1.txt"), "antigo"}}},
        // A target is moved aside, not written: its mode does not matter, and
        // the package's attributes then apply.
        {"read-only target is replaced",
         [] {
             // unixMode shifts the mode into the upper 16 bits of the external attributes. 0100640
             // there is a regular file with permissions 0640, the mode expected afterwards, not
             // the old file's 0444.
             return zipOf(good() << withAttributes(file("leitura.txt", "novo conteúdo"), unixHost,
                                                   unixMode(0100640)));
         },
         {},
         goodWritten() << Expected{QStringLiteral("leitura.txt"), "novo conteúdo", 0640},
         {},
         {{QStringLiteral("leitura.txt"), "conteúdo protegido", 0444}}},
        {"target with mode 0000 is replaced",
         [] {
             // The new file gets 0600 from the package even though the old one has no permission
             // bits at all.
             return zipOf(
                 good() << withAttributes(file("zero.bin", "novo"), unixHost, unixMode(0100600)));
         },
         {},
         goodWritten() << Expected{QStringLiteral("zero.bin"), "novo", 0600},
         {},
         {{QStringLiteral("zero.bin"), "antigo", 0000}}},
        {"every supported method",
         [] {
             // Vantra.exe is listed directly rather than through withProduct, so the expected list
             // below is complete without productAnd. The empty stored entry covers zero length for
             // a method.
             return zipOf({file("store.txt", text(20), Codec::Store),
                           file("deflate.txt", text(300), Codec::Deflate),
                           file("bzip2.txt", text(300), Codec::Bzip2),
                           file("lzma.txt", text(3000), Codec::Lzma),
                           file("xz.txt", text(3000), Codec::Xz),
                           file("zstd.txt", text(3000), Codec::Zstd),
                           file("vazio.txt", "", Codec::Store), file("Vantra.exe", newProduct)});
         },
         {},
         {{QStringLiteral("store.txt"), text(20)},
          {QStringLiteral("deflate.txt"), text(300)},
          {QStringLiteral("bzip2.txt"), text(300)},
          {QStringLiteral("lzma.txt"), text(3000)},
          {QStringLiteral("xz.txt"), text(3000)},
          {QStringLiteral("zstd.txt"), text(3000)},
          {QStringLiteral("vazio.txt"), ""},
          {QStringLiteral("Vantra.exe"), newProduct}}},
        {"entry names: UTF-8 flagged, UTF-8 unflagged, OEM code page",
         [] {
             // setFlags(1) clears 0x0800, the ZIP general-purpose flag for UTF-8 names, on
             // ação.txt, and that name must still come out as UTF-8. The entry from an MS-DOS host
             // has its bytes read in the OEM code page instead.
             return patched(
                 withProduct({file("ñandú.txt", "a"), file("ação.txt", "b"),
                              withAttributes(file("\x87\x82u.txt", "c"), msDos, 0x20)}),
                 [](QByteArray&, ZipPatcher& p) { p.setFlags(1, p.flags(1) & ~0x0800); });
         },
         {},
         {{QStringLiteral("ñandú.txt"), "a"},
          {QStringLiteral("ação.txt"), "b"},
          {QStringLiteral("çéu.txt"), "c"},
          {QStringLiteral("Vantra.exe"), newProduct}},
         {},
         {},
         "C"},
        // 0xC6 is "ã" in code page 850 and "╞" in 437; 0xE7 0xE3 are "çã" in 1252.
        {"names in Portuguese code pages under pt_BR: OEM 850, ANSI 1252",
         [] { return zipOf(withProduct(codePageNames())); },
         {},
         productAnd({{QStringLiteral("Configuração.ini"), "oem"},
                     {QStringLiteral("Atualização.txt"), "ansi"}}),
         {},
         {},
         "pt_BR.UTF-8"},
        {"names in code pages under en_US: OEM 437, ANSI 1252",
         [] { return zipOf(withProduct(codePageNames())); },
         {},
         productAnd({{QStringLiteral("Configuraç╞o.ini"), "oem"},
                     {QStringLiteral("Atualização.txt"), "ansi"}}),
         {},
         {},
         "en_US.UTF-8"},
        {"names in Cyrillic code pages under ru_RU: OEM 866, ANSI 1251",
         [] {
             // The entry from an MS-DOS host is the one labelled oem; the other keeps the default
             // host and is labelled ansi, and each is read in its own code page.
             return zipOf(withProduct(
                 {withAttributes(file("\x8F\xE0\xA8\xAC\xA5\xE0.txt", "oem"), msDos, 0x20),
                  file("\xCF\xF0\xE8\xEC\xE5\xF0.ini", "ansi")}));
         },
         {},
         productAnd(
             {{QStringLiteral("Пример.txt"), "oem"}, {QStringLiteral("Пример.ini"), "ansi"}}),
         {},
         {},
         "ru_RU.UTF-8"},
        {"names in code pages under a locale that names none: 850 and 1252",
         [] { return zipOf(withProduct(codePageNames())); },
         {},
         productAnd({{QStringLiteral("Configuração.ini"), "oem"},
                     {QStringLiteral("Atualização.txt"), "ansi"}}),
         {},
         {},
         "C"},
        {"Unix permission bits, without setuid",
         [] {
             // Setuid is dropped (0104755 gives 0755) and group and others lose write (0777 gives
             // 0755). The owner gains write (0444 gives 0644), and a zero permission field gives
             // 0600.
             return zipOf(
                 {withAttributes(file("bin/run.sh", "#!/bin/sh\n"), unixHost, unixMode(0100755)),
                  withAttributes(file("bin/suid", "x"), unixHost, unixMode(0104755)),
                  withAttributes(file("privado.key", "k"), unixHost, unixMode(0100600)),
                  withAttributes(file("somente.txt", "r"), unixHost, unixMode(0100444)),
                  withAttributes(file("Vantra.exe", "sem modo"), unixHost, unixMode(0100000)),
                  withAttributes(file("todos.txt", "w"), unixHost, unixMode(0100777))});
         },
         {},
         {{QStringLiteral("bin/run.sh"), "#!/bin/sh\n", 0755},
          {QStringLiteral("bin/suid"), "x", 0755},
          {QStringLiteral("privado.key"), "k", 0600},
          {QStringLiteral("somente.txt"), "r", 0644},
          {QStringLiteral("Vantra.exe"), "sem modo", 0600},
          {QStringLiteral("todos.txt"), "w", 0755}}},
        {"MS-DOS attributes: the owner keeps writing",
         [] {
             // 0x01 is the MS-DOS read-only attribute and 0x20 the archive attribute; both files
             // end up 0644.
             return zipOf({withAttributes(file("leitura.dll", "r"), msDos, 0x01 | 0x20),
                           withAttributes(file("normal.dll", "w"), msDos, 0x20),
                           file("Vantra.exe", newProduct)});
         },
         {},
         productAnd({{QStringLiteral("leitura.dll"), "r", 0644},
                     {QStringLiteral("normal.dll"), "w", 0644}})},
    };
}

} // namespace extractiontest
