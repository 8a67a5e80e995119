#include "PackageSignature.h"

#include "ExceptionQt.h"
#include "MinisignFormat.h"
#include "RequestAddress.h"
#include "SignatureCrypto.h"
#include "SigningTime.h"

#include <optional>
#include <vector>

namespace {

constexpr std::size_t blockSize = 1 << 16;

// At explicit offsets: the staging workers read the same handle meanwhile, and
// on Windows their positioned reads move the handle's file position.
template <typename Consume> void readWhole(platform::File& file, Consume consume) {
    std::vector<char> block(blockSize);
    std::uint64_t at = 0;
    while (std::size_t n = file.readAt(at, block.data(), block.size())) {
        consume(block.data(), n);
        at += n;
    }
}

std::array<unsigned char, 64> blake2bOf(platform::File& file) {
    crypto::Blake2b512 hash;
    readWhole(file, [&hash](const char* data, std::size_t n) { hash.update(data, n); });
    return hash.digest();
}

// The legacy form signs the file itself, which Ed25519 takes only in one piece.
QByteArray contentOf(platform::File& file) {
    QByteArray content;
    readWhole(file, [&content](const char* data, std::size_t n) {
        content.append(data, static_cast<qsizetype>(n));
    });
    return content;
}

// The key among `keys` that made the signature.
const minisign::PublicKey& signingKey(const std::vector<minisign::PublicKey>& keys,
                                      const minisign::Signature& sig) {
    for (const minisign::PublicKey& key : keys)
        if (key.keyId == sig.keyId)
            return key;
    QStringList trusted;
    for (const minisign::PublicKey& key : keys)
        trusted << minisign::keyIdText(key.keyId);
    throw exceptionWith(
        QStringLiteral("The package was signed with another key (key ID %1; this updater "
                       "trusts %2).")
            .arg(minisign::keyIdText(sig.keyId), trusted.join(QStringLiteral(" and "))));
}

[[noreturn]] void commentFault(const QString& fault) {
    throw exceptionWith(QStringLiteral("The trusted comment of the package signature ") + fault +
                        u'.');
}

// The value of the field `name` ("timestamp", "file") among the tab-separated
// "name:value" fields minisign writes; other fields may come in any order.
QByteArray commentField(const QByteArray& comment, const char* name) {
    const QByteArray prefix = QByteArray(name) + ':';
    std::optional<QByteArray> value;
    for (const QByteArray& field : comment.split('\t')) {
        if (!field.startsWith(prefix))
            continue;
        if (value)
            commentFault(
                QStringLiteral("has more than one \"%1\" field").arg(QString::fromLatin1(prefix)));
        value = field.mid(prefix.size());
    }
    if (!value)
        commentFault(QStringLiteral("has no \"%1\" field").arg(QString::fromLatin1(prefix)));
    return *value;
}

// The signed comment binds the signature to one file name and one time: a
// genuine signature of another package, or of an older one, is no use on
// this one.
std::int64_t checkComment(const QByteArray& comment, const QString& enderecoPacote) {
    const QByteArray timestamp = commentField(comment, "timestamp");
    const QByteArray file = commentField(comment, "file");
    const std::optional<std::int64_t> seconds = secondsSinceEpoch(timestamp);
    if (!seconds)
        commentFault(QStringLiteral("has a \"timestamp:\" field that is not a time in seconds "
                                    "(\"%1\")")
                         .arg(QString::fromUtf8(timestamp)));
    const QByteArray name = lastPathSegment(requestUrl(enderecoPacote));
    if (file != name)
        throw exceptionWith(QStringLiteral("The package signature is for the file \"%1\", not for "
                                           "\"%2\", the name the package address ends with.")
                                .arg(QString::fromUtf8(file), QString::fromUtf8(name)));
    return *seconds;
}

} // namespace

QString enderecoAssinatura(const QString& enderecoPacote) {
    return enderecoPacote + QStringLiteral(".minisig");
}

std::int64_t verificarAssinaturaPacote(platform::File& pacote, const QByteArray& assinatura,
                                       const QStringList& chavesPublicas,
                                       const QString& enderecoPacote) {
    std::vector<minisign::PublicKey> keys;
    for (const QString& chave : chavesPublicas)
        keys.push_back(minisign::parsePublicKey(chave.toLatin1()));
    const minisign::Signature sig = minisign::parseSignature(assinatura);
    const minisign::PublicKey& key = signingKey(keys, sig);

    bool valid;
    if (sig.algorithm == minisign::Algorithm::Ed25519Blake2b) {
        const auto digest = blake2bOf(pacote);
        valid = crypto::ed25519Verify(key.key, digest.data(), digest.size(), sig.signature);
    } else {
        // Whoever serves the package chooses the form: not a size of its choosing in memory.
        if (pacote.size() > tamanhoMaximoFormaLegada)
            throw exceptionWith(QStringLiteral(
                "The package signature uses the legacy form, which this updater checks only up "
                "to 64 MiB; sign with minisign's default."));
        const QByteArray content = contentOf(pacote);
        valid = crypto::ed25519Verify(key.key, content.constData(),
                                      static_cast<std::size_t>(content.size()), sig.signature);
    }
    if (!valid)
        throw exceptionWith(QStringLiteral("The package signature is not valid."));

    QByteArray signedComment(reinterpret_cast<const char*>(sig.signature.data()),
                             qsizetype(sig.signature.size()));
    signedComment += sig.trustedComment;
    if (!crypto::ed25519Verify(key.key, signedComment.constData(),
                               static_cast<std::size_t>(signedComment.size()), sig.globalSignature))
        throw exceptionWith(
            QStringLiteral("The trusted comment of the package signature is not valid."));
    return checkComment(sig.trustedComment, enderecoPacote);
}

void recusarPacoteAnterior(std::int64_t assinadoEm, std::int64_t instaladoAssinadoEm) {
    if (assinadoEm < instaladoAssinadoEm)
        throw exceptionWith(
            QStringLiteral("The package is older than the one installed (signed %1; installed %2).")
                .arg(utcText(assinadoEm), utcText(instaladoAssinadoEm)));
}
