/*
 * Builds and recognizes the updater's own file names in three shapes: top-level names, matched
 * exactly or by prefix; numbered names of the form "<prefix><digits>-<digits><suffix>"; and named
 * backups ".<target>.vzold". kindOf tries them in that order on a folded copy of the segment, and
 * namesReserved applies it to every segment, treating only the first as top level. The builders at
 * the end produce names that the matchers accept.
 */
#include "ReservedNames.h"

#include "ArquivosProduto.h"
#include "EntryNames.h"

namespace reserved {

namespace {

constexpr char16_t journalName[] = u"AtualizadorVantra.journal";

// Names right in the Product directory; a prefix also covers what is named
// after it.
struct TopLevelName {
    const char16_t* name;
    bool prefix;
    Kind kind;
};
const TopLevelName topLevelNames[] = {
    {journalName, true, Kind::Journal},
    {produto::Pacote, false, Kind::Package},
    {produto::DadosRetomada, false, Kind::Package},
    {produto::DataAssinatura, false, Kind::KeptSigningTime},
};

// "<prefix><digits>-<digits><suffix>", anywhere below.
struct NumberedName {
    const char16_t* prefix;
    const char16_t* suffix;
    Kind kind;
};
constexpr NumberedName temporaryName{u".vz", u".tmp", Kind::Temporary};
constexpr NumberedName numberedBackupName{u".vb", u".old", Kind::Backup};
constexpr NumberedName asideName{u".vd", u".old", Kind::Aside};
const NumberedName numberedNames[] = {temporaryName, numberedBackupName, asideName};
// A backup named after its target: ".<target>.vzold".
constexpr char16_t namedBackupSuffix[] = u".vzold";

// Only ASCII A–Z are lowered and other characters are left as they are, so both sides of any
// comparison must pass through here.
QString asWindowsCompares(const QString& segment) {
    QString name = trimmedAsWindowsDoes(segment);
    for (QChar& c : name)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    return name;
}

bool digits(QStringView text) {
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

bool matches(const QString& name, const NumberedName& pattern) {
    const QString prefix = QString::fromUtf16(pattern.prefix);
    const QString suffix = QString::fromUtf16(pattern.suffix);
    // The length test demands at least one character between prefix and suffix, so ".vz.tmp" (7 =
    // 3 + 4) is refused before slicing, and prefix and suffix never overlap.
    if (name.size() <= prefix.size() + suffix.size() || !name.startsWith(prefix) ||
        !name.endsWith(suffix))
        return false;
    const QStringView middle =
        QStringView(name).mid(prefix.size(), name.size() - prefix.size() - suffix.size());
    // The split is at the first dash, so ".vz12-3.tmp" matches while ".vz12-.tmp", ".vz-3.tmp" and
    // ".vz1-2-3.tmp" do not.
    const qsizetype dash = middle.indexOf(u'-');
    return dash >= 0 && digits(middle.left(dash)) && digits(middle.mid(dash + 1));
}

// For example, (temporaryName, 42, 0) gives ".vz42-0.tmp".
QString numbered(const NumberedName& pattern, std::uint64_t number, unsigned attempt) {
    return QString::fromUtf16(pattern.prefix) + QString::number(number) + u'-' +
           QString::number(attempt) + QString::fromUtf16(pattern.suffix);
}

} // namespace

Kind kindOf(const QString& segment, bool topLevel) {
    const QString name = asWindowsCompares(segment);
    if (topLevel)
        for (const TopLevelName& reserved : topLevelNames) {
            // The table's names are folded as well, because they may hold capitals; the prefix
            // entry makes refusedJournal's names count as Journal too.
            const QString reservedName = asWindowsCompares(QString::fromUtf16(reserved.name));
            if (reserved.prefix ? name.startsWith(reservedName) : name == reservedName)
                return reserved.kind;
        }
    for (const NumberedName& pattern : numberedNames)
        if (matches(name, pattern))
            return pattern.kind;
    // Even ".vzold" alone counts, since it both starts with a dot and ends with the suffix.
    if (name.startsWith(u'.') && name.endsWith(QString::fromUtf16(namedBackupSuffix)))
        return Kind::Backup;
    return Kind::None;
}

bool namesReserved(const QString& relativeName) {
    const QStringList segments = nameSegments(relativeName);
    // Only the first segment is checked as top level, so the package's name inside a subdirectory
    // is allowed.
    for (qsizetype i = 0; i < segments.size(); ++i)
        if (kindOf(segments[i], i == 0) != Kind::None)
            return true;
    return false;
}

bool isLeftover(Kind kind) {
    return kind == Kind::Temporary || kind == Kind::Backup || kind == Kind::Aside;
}

bool installedWithPackage(Kind kind) {
    return kind == Kind::KeptSigningTime;
}

QString journal() {
    return QString::fromUtf16(journalName);
}

QString refusedJournal(unsigned number) {
    return journal() + QStringLiteral(".refused-") + QString::number(number);
}

QString temporary(std::uint64_t entry, unsigned attempt) {
    return numbered(temporaryName, entry, attempt);
}

QString backupNamedAfter(const QString& targetName) {
    return u'.' + targetName + QString::fromUtf16(namedBackupSuffix);
}

QString numberedBackup(std::uint64_t step, unsigned attempt) {
    return numbered(numberedBackupName, step, attempt);
}

QString aside(std::uint64_t number, unsigned attempt) {
    return numbered(asideName, number, attempt);
}

} // namespace reserved
