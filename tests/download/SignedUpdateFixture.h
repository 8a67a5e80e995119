// What the signed update tests share: a product's package zipped by the zip
// program and signed as the maker signs it, the file server's answers to one
// update, one update run, and the Product directory's tree.

#pragma once

#include "DownloadFixture.h"
#include "Exception.h"
#include "ExceptionQt.h"
#include "HttpClient.h"
#include "MinisignCli.h"
#include "UAtualizador.h"

#include <QMap>
#include <QProcess>
#include <QStringList>

#include <memory>
#include <optional>

namespace signedupdatetest {

using namespace std::chrono_literals;
using namespace downloadtest;
using testsupport::TlsTestServer;

inline const QString updateFailed = QStringLiteral("Não foi possível atualizar o aplicativo!");
inline const std::string oldProduct = "Vantra 1.0";
inline const std::string newProduct = "Vantra 2.0";

struct Steps : IEtapaAtualizador {
    QStringList lines;
    void AdicionarLinha(const QString& linha) override { lines << linha; }
    void ProcessarMensagens() override {}
};

inline const fs::path keptName = "AtualizadorVantra.timestamp";

inline std::string kept(qint64 signedAt) {
    return "timestamp:" + std::to_string(signedAt) + "\n";
}

// A package of the product at `version` ("2.0"), zipped by the zip program.
inline std::string packageOf(const QString& work, const std::string& version) {
    const QString content = work + QStringLiteral("/conteudo-") + QString::fromStdString(version);
    QDir().mkpath(content);
    writeFile((content + "/Vantra.exe").toStdString(), "Vantra " + version);
    writeFile((content + "/LEIAME.txt").toStdString(), "Vantra " + version + "\r\n");
    const QString zip = content + QStringLiteral(".zip");
    QProcess zipper;
    zipper.setWorkingDirectory(content);
    zipper.start(QStringLiteral("zip"), {QStringLiteral("-q"), zip, QStringLiteral("Vantra.exe"),
                                         QStringLiteral("LEIAME.txt")});
    if (!zipper.waitForFinished(30000) || zipper.exitCode() != 0)
        return {};
    return readFile(zip.toStdString());
}

// The package signed as the maker signs it, at `signedAt` unless it is 0 (now,
// minisign's own comment); written as Vantra.zip, the name the address ends with.
inline QByteArray signatureOf(const QString& work, const std::string& package,
                              qint64 signedAt = 0) {
    const QString file = work + QStringLiteral("/Vantra.zip");
    writeFile(file.toStdString(), package);
    return minisigncli::sign(file, false, minisigncli::testSecretKey(),
                             signedAt ? minisigncli::commentSignedAt(signedAt) : QString());
}

inline std::string signatureAnswer(const QByteArray& signature) {
    return withLength("HTTP/1.1 200 OK", signature.toStdString(), "Content-Type: text/plain\r\n");
}

// The file server's answers to one update: the settings, the package, its signature.
inline std::unique_ptr<TlsTestServer> serving(const std::string& package,
                                              const QByteArray& signature) {
    auto server = fileServer();
    server->enqueue(settingsDocument());
    server->enqueue(withLength("HTTP/1.1 200 OK", package, "Content-Type: application/zip\r\n"));
    server->enqueue(signatureAnswer(signature));
    return server;
}

// One update by this updater, through `client` when given; the failure's
// message, if any.
inline std::optional<QString> update(const QString& caminho, QStringList* stepLines = nullptr,
                                     HttpClient* client = nullptr) {
    Steps steps;
    HttpClient own(2s);
    std::optional<QString> failure;
    try {
        TAtualizador(steps, client ? *client : own, caminho).Atualizar();
    } catch (const std::exception& e) {
        failure = errorMessage(e);
    }
    if (stepLines)
        *stepLines = steps.lines;
    return failure;
}

// Every file below the Product directory but the package, with its content.
using Tree = QMap<QString, std::string>;

inline Tree tree(const fs::path& dir) {
    Tree found;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.path().filename() != "Vantra.zip")
            found.insert(QString::fromStdString(entry.path().lexically_relative(dir).string()),
                         entry.is_directory() ? "<dir>" : readFile(entry.path()));
    return found;
}

} // namespace signedupdatetest
