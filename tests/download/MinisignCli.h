#pragma once

// Signs files with the real minisign program, as the maker does for a release.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTest>

namespace minisigncli {

// The key pair whose public half the signed test configuration has built in.
inline QString testSecretKey() {
    return QStringLiteral(VANTRA_TEST_SIGNING_KEY);
}
inline QString testPublicKey() {
    return QStringLiteral(VANTRA_TEST_PUBLIC_KEY);
}

inline bool run(const QStringList& arguments) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(VANTRA_TEST_MINISIGN), arguments);
    p.closeWriteChannel(); // password-less keys: nothing is asked
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning("minisign %s: %s", qPrintable(arguments.join(u' ')), p.readAll().constData());
        return false;
    }
    return true;
}

inline QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The .minisig text for `file`: "ED" (prehashed) as minisign -S writes it, or
// the legacy "Ed" form of -l. Empty when minisign failed.
inline QByteArray sign(const QString& file, bool legacy = false,
                       const QString& secretKey = testSecretKey(),
                       const QString& trustedComment = {}) {
    const QString sig =
        file + (legacy ? QStringLiteral(".Ed.minisig") : QStringLiteral(".minisig"));
    QStringList args{QStringLiteral("-S"),
                     QStringLiteral("-s"),
                     secretKey,
                     QStringLiteral("-m"),
                     file,
                     QStringLiteral("-x"),
                     sig};
    if (legacy)
        args << QStringLiteral("-l");
    if (!trustedComment.isEmpty())
        args << QStringLiteral("-t") << trustedComment;
    QFile::remove(sig);
    return run(args) ? readAll(sig) : QByteArray();
}

// A fresh password-less key pair in `dir`, <name>.pub and <name>.key; returns
// the secret key's path.
inline QString generateKeyPair(const QString& dir, const QString& name = QStringLiteral("other")) {
    const QString secret = dir + u'/' + name + QStringLiteral(".key");
    run({QStringLiteral("-G"), QStringLiteral("-f"), QStringLiteral("-W"), QStringLiteral("-p"),
         dir + u'/' + name + QStringLiteral(".pub"), QStringLiteral("-s"), secret});
    return secret;
}

// The public key line of the pair generateKeyPair() made.
inline QString publicKey(const QString& dir, const QString& name = QStringLiteral("other")) {
    const QList<QByteArray> lines = readAll(dir + u'/' + name + QStringLiteral(".pub")).split('\n');
    return lines.size() > 1 ? QString::fromLatin1(lines[1]) : QString();
}

// The trusted comment minisign writes by default, with the given time:
// what the tests sign with to choose when a package was signed.
inline QString commentSignedAt(qint64 seconds, const QString& file = QStringLiteral("Vantra.zip")) {
    return QStringLiteral("timestamp:%1\tfile:%2\thashed").arg(seconds).arg(file);
}

// The "timestamp:" that minisign wrote in a signature's trusted comment.
inline qint64 signedAt(const QByteArray& signature) {
    for (const QByteArray& line : signature.split('\n'))
        if (line.startsWith("trusted comment: "))
            for (const QByteArray& field : line.mid(17).split('\t'))
                if (field.startsWith("timestamp:"))
                    return field.mid(10).toLongLong();
    return -1;
}

} // namespace minisigncli
