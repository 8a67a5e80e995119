#include "SigningTime.h"

#include "ArquivosProduto.h"
#include "ExceptionQt.h"
#include "Platform.h"

#include <QDateTime>

#include <optional>

namespace {

// 9999-12-31T23:59:59Z: beyond it the date has no ISO 8601 text of four digits.
constexpr std::int64_t lastSecond = 253402300799;

constexpr char field[] = "timestamp:";

// Longer than any the updater writes: a file this size is not one of them.
constexpr std::size_t largestFile = 64;

} // namespace

std::optional<std::int64_t> secondsSinceEpoch(QByteArrayView digits) {
    if (digits.isEmpty())
        return std::nullopt;
    std::int64_t seconds = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        seconds = seconds * 10 + (c - '0');
        if (seconds > lastSecond)
            return std::nullopt;
    }
    return seconds;
}

QString utcText(std::int64_t seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate);
}

std::optional<std::int64_t> lerDataAssinaturaInstalada(const QString& caminhoAtualizar) {
    const platform::Path path = produto::caminho(caminhoAtualizar, produto::DataAssinatura);
    if (!platform::existsNoFollow(path))
        return std::nullopt;
    // Read through a handle that follows no link; anything else at the name
    // (a link, a FIFO) holds no time.
    std::optional<platform::File> file;
    try {
        file = platform::File::openExclusiveIfExists(path);
    } catch (const std::exception&) {
    }
    char buffer[largestFile + 1];
    const std::size_t size = file ? file->readAt(0, buffer, sizeof buffer) : 0;
    QByteArrayView text(buffer, static_cast<qsizetype>(size));
    // Written with "\n"; a person may have saved it with "\r\n".
    if (text.endsWith("\n"))
        text.chop(1);
    if (text.endsWith("\r"))
        text.chop(1);
    std::optional<std::int64_t> seconds;
    if (file && size <= largestFile && text.startsWith(field))
        seconds = secondsSinceEpoch(text.sliced(qsizetype(sizeof field) - 1));
    if (!seconds)
        throw exceptionWith(QStringLiteral("The file \"%1\" does not hold the signing time of the "
                                           "installed package.")
                                .arg(QString::fromStdU16String(path.u16string())));
    return seconds;
}

QByteArray textoDataAssinatura(std::int64_t seconds) {
    return field + QByteArray::number(seconds) + '\n';
}
