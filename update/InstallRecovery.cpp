#include "InstallRecovery.h"

#include "ArquivosProduto.h"
#include "ExceptionQt.h"
#include "InstallJournal.h"
#include "Leftovers.h"
#include "LinkSafeFiles.h"
#include "ReservedNames.h"
#include "UAtualizador.h"

#include <QStringList>

#include <optional>
#include <set>

namespace {

using platform::NodeType;
using platform::Path;

Path toPath(const QString& text) {
    return Path(text.toStdU16String());
}

QString shown(const Path& path) {
    return u'"' + QString::fromStdU16String(path.u16string()) + u'"';
}

// The journal's text, unless it is larger than any the updater writes.
std::optional<std::string> readBounded(platform::File& journal) {
    std::string text;
    char buffer[65536];
    while (std::size_t got = journal.read(buffer, sizeof buffer)) {
        text.append(buffer, got);
        if (text.size() > InstallJournal::largestSize)
            return std::nullopt;
    }
    return text;
}

// Why the record cannot be trusted, when a name it gives lies through a link
// (which a planted journal would use to reach outside).
QString throughLink(const InstallJournal::Record& record, const Path& base) {
    std::set<Path> checked;
    auto linkAlong = [&](const Path& relative) -> Path {
        if (relative.empty() || !checked.insert(relative).second)
            return {};
        return platform::firstLinkAlong(base, relative);
    };
    std::vector<Path> directories = record.directories; // each of these must be one itself
    for (const Path& temporary : record.temporaries)
        directories.push_back(temporary.parent_path());
    for (const InstallJournal::Move& move : record.moves)
        directories.push_back(move.target.parent_path());
    for (const Path& directory : directories)
        if (Path link = linkAlong(directory); !link.empty())
            return QStringLiteral("it names a path through the link ") + shown(base / link);
    return {};
}

// Puts the Product directory back as the journal's record says, collecting
// what could not be done. A name that cannot even be looked at counts as not
// done.
class PutBack {
public:
    explicit PutBack(const Path& base) : base_(base) {}

    QStringList run(const InstallJournal::Record& record) {
        if (record.installed) {
            // Forward: every target holds its new file; a backup in use waits
            // for a later start.
            for (const InstallJournal::Move& move : record.moves)
                if (!move.backup.empty())
                    attempt(move.backup, deleted,
                            [&] { platform::deleteFileBelow(base_, move.backup); });
        } else {
            for (auto it = record.moves.rbegin(); it != record.moves.rend(); ++it)
                attempt(it->target, notPutBack, [&] { undo(*it); });
        }
        for (const Path& temporary : record.temporaries)
            attempt(temporary, deleted, [&] { platform::deleteFileBelow(base_, temporary); });
        if (!record.installed)
            for (auto it = record.directories.rbegin(); it != record.directories.rend(); ++it)
                platform::removeEmptyDirectoryBelow(base_,
                                                    *it); // one not empty holds what is not ours
        return left_;
    }

private:
    bool there(const Path& relative) const {
        return platform::nodeTypeBelow(base_, relative) != NodeType::Absent;
    }

    // While the staged name is there, the target holds its old file (the
    // backup being a second name of it) or nothing; once it is gone, the
    // target holds the new file, and the backup, if there, the old one.
    void undo(const InstallJournal::Move& move) {
        const bool hasBackup = !move.backup.empty() && there(move.backup);
        if (there(move.staged)) {
            if (!hasBackup)
                return;
            if (there(move.target))
                platform::deleteFileBelow(base_, move.backup);
            else if (!platform::renameBelow(base_, move.backup, move.target))
                throw Exception(u"Its name is taken");
        } else if (move.backup.empty()) {
            // A file that was not there before; a running image cannot be
            // deleted, only renamed.
            if (there(move.target))
                discardOrSetAside(base_, move.target);
        } else if (hasBackup) {
            replaceSettingAside(base_, move.backup, move.target);
        }
    }

    template <typename Action>
    void attempt(const Path& relative, const char* failure, Action action) {
        try {
            action();
        } catch (const std::exception& e) {
            left_ << shown(base_ / relative) + QString::fromUtf8(failure) + errorMessage(e);
        }
    }

    static constexpr const char* deleted = " could not be deleted. ";
    static constexpr const char* notPutBack = " could not be put back. ";

    const Path& base_;
    QStringList left_;
};

// A journal the updater cannot trust is moved out of the way of later
// updates, never acted on.
[[noreturn]] void refuse(const Path& base, const QString& reason) {
    const Path journal = toPath(reserved::journal());
    QString where;
    try {
        for (unsigned number = 1; where.isEmpty(); ++number) {
            const Path aside = toPath(reserved::refusedJournal(number));
            if (platform::renameBelow(base, journal, aside))
                where = QStringLiteral(". It is now ") + shown(base / aside);
        }
    } catch (const std::exception& e) {
        where = QStringLiteral(". It could not be set aside: ") + errorMessage(e);
    }
    throw exceptionWith(QStringLiteral("The journal ") + shown(base / journal) +
                        QStringLiteral(" was refused: ") + reason + where);
}

// Why the journal cannot be trusted; empty once the directory is put back.
QString recover(platform::File& journal, const Path& base) {
    std::optional<std::string> text = readBounded(journal);
    if (!text)
        return QStringLiteral("it is larger than 64 MiB");
    QString refusal;
    std::optional<InstallJournal::Record> record = InstallJournal::parse(*text, refusal);
    if (!record)
        return refusal;
    if (QString link = throughLink(*record, base); !link.isEmpty())
        return link;
    QStringList left = PutBack(base).run(*record);
    if (!left.isEmpty())
        throw exceptionWith(left.join(QStringLiteral("\r\n")));
    return {};
}

} // namespace

void RecuperarAtualizacao(const QString& caminhoAtualizar) {
    try {
        const Path base = toPath(caminhoAtualizar);
        const Path journalPath = InstallJournal::pathIn(base);
        const NodeType type = platform::nodeTypeBelow(base, toPath(reserved::journal()));
        if (type != NodeType::Absent && type != NodeType::File)
            refuse(base, QStringLiteral("it is not a regular file"));
        bool held = false;
        std::optional<platform::File> journal;
        if (type == NodeType::File)
            journal = platform::File::openLocked(journalPath, held);
        // A live updater's journal, or its package during the download: the
        // directory is that updater's to change.
        if (held || (!journal && platform::lockedByAnother(
                                     produto::caminho(caminhoAtualizar, produto::Pacote))))
            return;
        if (journal) {
            if (QString refusal = recover(*journal, base); !refusal.isEmpty()) {
                journal->close(); // Windows renames no file that is open
                refuse(base, refusal);
            }
            journal->deleteAndClose(journalPath);
        }
        // Also mends an attempt killed during the download.
        RestaurarExecutavel(caminhoAtualizar);
        sweepLeftovers(base);
    } catch (const std::exception& e) {
        throw wrapped(u"Não foi possível recuperar a atualização interrompida!", e);
    }
}
