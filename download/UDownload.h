#pragma once

#include "HttpClient.h"
#include "Platform.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// Brings the Package into the Product directory.
class TDownload {
public:
    // Opens the package file exclusively, creating or emptying it.
    TDownload(HttpClient& aIdHTTP, const QString& aCaminhoAtualizar);
    ~TDownload();

    // Backup of the executable, the address lookup, the download and, when the
    // updater was built with a public key, the check of the package's
    // signature and that it was not signed before the installed one; any
    // failure leaves as "Não foi possível realizar o download do aplicativo!"
    // followed by the inner message.
    void RealizarDownload();

    // Whether this attempt moved Vantra.exe to Vantra_old.exe.
    bool BackupFeito() const { return FBackupFeito; }

    // The signing time of the package this attempt checked; none without a key.
    std::optional<std::int64_t> DataAssinatura() const { return FDataAssinatura; }

    // Sent by every request.
    static const QString userAgent;

private:
    QString ObterValorConfiguracao(const QString& chave);
    void VerificarAssinatura(const QString& enderecoPacote, const QStringList& chavesPublicas);

    HttpClient& FIdHTTP;
    platform::File FExecutavelZip;
    QString FCaminhoAtualizar;
    bool FBackupFeito = false;
    std::optional<std::int64_t> FDataAssinatura;
};
