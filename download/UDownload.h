#pragma once

#include "HttpClient.h"
#include "PackageArrival.h"
#include "Platform.h"
#include "ResumeRecord.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// Brings the Package into the Product directory.
class TDownload {
public:
    // Opens the package file exclusively, creating it when missing. It is
    // emptied at once unless it holds the start of a package that a record
    // beside it says a later request can ask the rest of.
    TDownload(HttpClient& aIdHTTP, const QString& aCaminhoAtualizar);
    ~TDownload();

    // Backup of the executable, the address lookup, the download and, when the
    // updater was built with a public key, the check of the package's
    // signature and that it was not signed before the installed one; any
    // failure leaves as "Não foi possível realizar o download do aplicativo!"
    // followed by the inner message. A package whose download broke is kept
    // with its record, for the next attempt to ask for the rest; one from
    // another address, or whose record cannot be used, is emptied first.
    void RealizarDownload();

    // Told how the package's body fills the file; none unless set.
    void AcompanharChegada(PackageArrival* chegada) { FChegada = chegada; }

    // Whether this attempt moved Vantra.exe to Vantra_old.exe.
    bool BackupFeito() const { return FBackupFeito; }

    // The open package file, the one handle every later read goes through.
    platform::File& Pacote() { return FExecutavelZip; }

    // Nothing is left to resume: the package was unpacked, or cannot be.
    void DescartarRetomada();
    // The signing time of the package this attempt checked; none without a key.
    std::optional<std::int64_t> DataAssinatura() const { return FDataAssinatura; }

    // Sent by every request.
    static const QString userAgent;

private:
    QString ObterValorConfiguracao(const QString& chave);
    void BaixarPacote(const QString& endereco);
    void GuardarRetomada(const QString& endereco, const ResponseHead& resposta);
    void EsvaziarPacote();
    void VerificarAssinatura(const QString& enderecoPacote, const QStringList& chavesPublicas);

    HttpClient& FIdHTTP;
    platform::File FExecutavelZip;
    QString FCaminhoAtualizar;
    std::optional<ResumeRecord> FRetomada;
    bool FBackupFeito = false;
    std::optional<std::int64_t> FDataAssinatura;
    PackageArrival* FChegada = nullptr;
};
