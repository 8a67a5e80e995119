#include "UDownload.h"

#include "ArquivosProduto.h"
#include "BuildConfig.h"
#include "Exception.h"
#include "ExceptionQt.h"
#include "PackageSignature.h"
#include "RequestAddress.h"
#include "SettingsLookup.h"
#include "SigningTime.h"

#include <utility>

namespace {

// Holds back a client's work events while it fetches what is not the package,
// so that the progress bar keeps showing the package's download.
class WorkEventsHeld {
public:
    explicit WorkEventsHeld(HttpClient& client)
        : client_(client), begin_(std::exchange(client.OnWorkBegin, nullptr)),
          work_(std::exchange(client.OnWork, nullptr)),
          end_(std::exchange(client.OnWorkEnd, nullptr)) {}
    ~WorkEventsHeld() {
        client_.OnWorkBegin = std::move(begin_);
        client_.OnWork = std::move(work_);
        client_.OnWorkEnd = std::move(end_);
    }
    WorkEventsHeld(const WorkEventsHeld&) = delete;
    WorkEventsHeld& operator=(const WorkEventsHeld&) = delete;

private:
    HttpClient& client_;
    decltype(HttpClient::OnWorkBegin) begin_;
    decltype(HttpClient::OnWork) work_;
    decltype(HttpClient::OnWorkEnd) end_;
};

} // namespace

const QString TDownload::userAgent =
    QStringLiteral("Mozilla/5.0 (Windows NT 6.1; WOW64; rv:12.0) Gecko/20100101 Firefox/12.0");

TDownload::TDownload(HttpClient& aIdHTTP, const QString& aCaminhoAtualizar)
    : FIdHTTP(aIdHTTP), FExecutavelZip(platform::File::openExclusive(
                            produto::caminho(aCaminhoAtualizar, produto::Pacote))),
      FCaminhoAtualizar(aCaminhoAtualizar) {
    FIdHTTP.UserAgent = userAgent;
    try {
        FRetomada = readResumeRecord(produto::caminho(FCaminhoAtualizar, produto::DadosRetomada));
        const std::uint64_t guardado = FExecutavelZip.size();
        // Without a record nothing is resumed: emptied now, before any traffic.
        if (!FRetomada || guardado == 0 || guardado > FRetomada->length)
            EsvaziarPacote();
    } catch (const Exception& e) {
        throw Exception(u"Cannot create file \"" +
                        produto::caminho(FCaminhoAtualizar, produto::Pacote).u16string() + u"\". " +
                        e.message());
    }
}

TDownload::~TDownload() = default;

void TDownload::RealizarDownload() {
    try {
        // Never replaces an existing backup; a failed move is not an error.
        FBackupFeito = platform::moveFile(produto::caminho(FCaminhoAtualizar, produto::Executavel),
                                          produto::caminho(FCaminhoAtualizar, produto::Backup));
        FIdHTTP.setCaFile(build_config::arquivoCa());
        FIdHTTP.PrepararTls();
        const QString endereco = ObterValorConfiguracao(QStringLiteral("executavelvantra"));
        const QStringList chavesPublicas = build_config::chavesPublicas();
        // Without a signature only TLS vouches for the package.
        if (chavesPublicas.isEmpty() && schemeOf(requestUrl(endereco)) == UrlScheme::Http)
            throw exceptionWith(QStringLiteral("The package address \"%1\" is not secure: https is "
                                               "required.")
                                    .arg(endereco));
        BaixarPacote(endereco);
        if (!chavesPublicas.isEmpty())
            VerificarAssinatura(endereco, chavesPublicas);
    } catch (const std::exception& e) {
        // What arrived stays on the disk for the next attempt to go on from.
        if (FRetomada) {
            try {
                FExecutavelZip.flush();
            } catch (const std::exception&) {
            }
        }
        throw wrapped(u"Não foi possível realizar o download do aplicativo!", e);
    }
}

void TDownload::DescartarRetomada() {
    FRetomada.reset();
    removeResumeRecord(produto::caminho(FCaminhoAtualizar, produto::DadosRetomada));
}

void TDownload::BaixarPacote(const QString& endereco) {
    FileTarget alvo(
        FExecutavelZip,
        [this, &endereco](const ResponseHead& resposta) { GuardarRetomada(endereco, resposta); },
        FChegada);
    if (FRetomada && FRetomada->address == endereco) {
        const RangeRequest resto{FExecutavelZip.size(), FRetomada->length, FRetomada->validator};
        if (FIdHTTP.GetRest(endereco, alvo, resto) != RangeAnswer::Unusable)
            return;
    }
    // Nothing of another package, nor of an answer that could not be used,
    // is kept: one plain request.
    if (FRetomada)
        EsvaziarPacote();
    FIdHTTP.Get(endereco, alvo);
}

void TDownload::GuardarRetomada(const QString& endereco, const ResponseHead& resposta) {
    const platform::Path caminho = produto::caminho(FCaminhoAtualizar, produto::DadosRetomada);
    FRetomada = ResumeRecord::of(endereco, resposta);
    if (FRetomada) {
        try {
            // The emptied file is on the disk before a record that would resume it.
            FExecutavelZip.flush();
            writeResumeRecord(caminho, *FRetomada);
            return;
        } catch (const std::exception&) {
            FRetomada.reset(); // the download goes on; only a later resume is lost
        }
    }
    removeResumeRecord(caminho);
}

void TDownload::EsvaziarPacote() {
    FExecutavelZip.truncate(0);
    DescartarRetomada();
}

QString TDownload::ObterValorConfiguracao(const QString& chave) {
    // A client of its own for each lookup: nothing of it outlives the lookup.
    HttpClient cliente(FIdHTTP.readTimeout(), FIdHTTP.slowBodyWindow());
    cliente.UserAgent = userAgent;
    cliente.setCaFile(build_config::arquivoCa());
    cliente.PrepararTls();
    return valorDaChave(cliente.Get(enderecoDadosConexao(), tamanhoMaximoDadosConexao), chave);
}

void TDownload::VerificarAssinatura(const QString& enderecoPacote,
                                    const QStringList& chavesPublicas) {
    try {
        const QByteArray assinatura = [&] {
            const WorkEventsHeld semProgresso(FIdHTTP);
            return FIdHTTP.GetBytes(enderecoAssinatura(enderecoPacote), tamanhoMaximoAssinatura);
        }();
        const std::int64_t assinadoEm =
            verificarAssinaturaPacote(FExecutavelZip, assinatura, chavesPublicas, enderecoPacote);
        // No going back to a package with holes that a later one mended.
        if (const auto instalado = lerDataAssinaturaInstalada(FCaminhoAtualizar))
            recusarPacoteAnterior(assinadoEm, *instalado);
        FDataAssinatura = assinadoEm;
    } catch (...) {
        // What no signature vouches for must not be left where extraction
        // looks, nor resumed.
        try {
            EsvaziarPacote();
        } catch (...) {
        }
        throw;
    }
}
