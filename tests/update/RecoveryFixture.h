// What the recovery tests share: a Product directory's tree as the tests
// compare it, the old and new trees of one update, and one start's recovery.

#pragma once

#include "Exception.h"
#include "ExceptionQt.h"
#include "InstallRecovery.h"
#include "Platform.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace recoverytest {

// Every name below a directory, links not followed, with what it is: "<dir>
// 0755", "<link> target", "<fifo>", or a file's mode and bytes.
using Tree = QMap<QString, QByteArray>;

inline QByteArray modeText(mode_t mode) {
    return QByteArray::number(mode & 07777, 8).rightJustified(4, '0');
}

inline Tree tree(const QString& root) {
    Tree found;
    QDirIterator it(root, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        ::lstat(QFile::encodeName(path).constData(), &st);
        QByteArray state;
        if (S_ISDIR(st.st_mode)) {
            state = "<dir> " + modeText(st.st_mode);
        } else if (S_ISLNK(st.st_mode)) {
            state = "<link> " + QFile::encodeName(QFile::symLinkTarget(path));
        } else if (S_ISFIFO(st.st_mode)) {
            state = "<fifo>";
        } else {
            QFile file(path);
            state = modeText(st.st_mode) + ' ' +
                    (file.open(QIODevice::ReadOnly) ? file.readAll() : "<unreadable>");
        }
        found.insert(QDir(root).relativeFilePath(path), state);
    }
    return found;
}

// The files of a tree, as `tree` shows a file of mode 0644.
inline Tree files(std::initializer_list<std::pair<const char*, const char*>> contents) {
    Tree out;
    for (const auto& [name, content] : contents)
        out.insert(QString::fromUtf8(name), QByteArray("0644 ") + content);
    return out;
}

inline void write(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0644), 0);
}

inline void link(const QString& target, const QString& path) {
    QVERIFY(QFile::link(target, path));
}

inline platform::Path p(const QString& path) {
    return platform::Path(path.toStdU16String());
}

// The updater's own file is not part of what a test compares: the tests
// here run without a Product directory's executable.
inline const Tree oldTree = [] {
    Tree t = files({{"Vantra_old.exe", "old exe"}, {"dados/a.txt", "old a"}});
    t.insert("dados", "<dir> 0755");
    return t;
}();
inline const Tree newTree = [] {
    Tree t = files({{"Vantra_old.exe", "old exe"},
                    {"Vantra.exe", "new exe"},
                    {"dados/a.txt", "new a"},
                    {"novo/b.txt", "new b"}});
    t.insert("dados", "<dir> 0755");
    t.insert("novo", "<dir> 0755");
    return t;
}();
inline QString productIn(const QTemporaryDir& root) {
    const QString product = root.filePath(QStringLiteral("produto")) + u'/';
    for (auto it = oldTree.begin(); it != oldTree.end(); ++it)
        if (!it.value().startsWith("<dir>"))
            write(product + it.key(), it.value().mid(5));
    return product;
}

inline QString recoveryError(const QString& product) {
    try {
        RecuperarAtualizacao(product);
    } catch (const Exception& e) {
        return errorMessage(e);
    }
    return {};
}

inline const QString sentence =
    QStringLiteral("Não foi possível recuperar a atualização interrompida!\r\n\r\n");

inline QString refused(const QString& product, const QString& reason) {
    return sentence + QStringLiteral("The journal \"") + product +
           QStringLiteral("AtualizadorVantra.journal\" was refused: ") + reason +
           QStringLiteral(". It is now \"") + product +
           QStringLiteral("AtualizadorVantra.journal.refused-1\"");
}
} // namespace recoverytest
