/*
 * Builds and drives the updater's single window: two fixed panels, a step label, a progress bar
 * and an update button. The first activation, and each later button click, run
 * ExecutarAtualizacao. It asks for confirmation, may end the running product, then runs a
 * TAtualizador, built on the step label and the HTTP client, through the ProcedureEnvironment. The
 * client's work callbacks move the bar and process events, so the window repaints while closing is
 * refused. Handlers are delivered as a custom event to the window itself, so the application's
 * event delivery sees their exceptions; at the end the product is launched and the application
 * quits.
 */
#include "UFormAtualizador.h"

#include "Anchors.h"
#include "ApplicationPaths.h"
#include "ArquivosProduto.h"
#include "InstallLabel.h"
#include "MessageBoxes.h"
#include "ProcessControl.h"
#include "ProgressBar.h"
#include "SystemColors.h"
#include "UAtualizador.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include <optional>

// Q_INIT_RESOURCE cannot be used inside a namespace, hence this free function; the constructor
// calls it before buildLayout loads any ':/' image.
static void initAssets() {
    Q_INIT_RESOURCE(assets);
}

// Filled by PrepararEtapas; the launch path is this plus NomeExecutavel, so the directory must end
// with its separator.
QString CaminhoAtualizador;
// Set by main to the window it creates on its stack; null before that.
TfrmPrincipal* frmPrincipal = nullptr;

namespace {

// Serves both to find and end the running product and as the file opened once the update is done.
const QString NomeExecutavel = QString::fromUtf16(produto::Executavel);

// Carries one of the window's handlers through the application's event delivery.
class HandlerEvent : public QEvent {
public:
    using Handler = void (TfrmPrincipal::*)();
    explicit HandlerEvent(Handler handler) : QEvent(kind()), handler(handler) {}
    // Registered once, on first use, and shared by every HandlerEvent, so event() can tell these
    // apart from Qt's own events.
    static Type kind() {
        static const Type type = static_cast<Type>(registerEventType());
        return type;
    }
    // A member taking no arguments, called on the receiving window by event().
    const Handler handler;
};

// A font asked for by name; where it is not installed the system's closest
// sans-serif stands in.
QFont fonte(const QString& family, bool bold) {
    QFont font(family);
    font.setStyleHint(QFont::SansSerif);
    // A fixed height of 11 pixels rather than a point size.
    font.setPixelSize(11);
    font.setBold(bold);
    return font;
}

QFrame* painel(QWidget* parent, const QString& name, const QRect& geometry) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(name);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setLineWidth(1);
    panel->setGeometry(geometry);
    return panel;
}

QLabel* imagem(QWidget* parent, const QString& name, const QRect& geometry, const QString& file) {
    auto* image = new QLabel(parent);
    image->setObjectName(name);
    image->setGeometry(geometry);
    // A missing resource gives a null pixmap, and the label stays blank.
    image->setPixmap(QPixmap(file));
    image->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return image;
}

} // namespace

TfrmPrincipal::TfrmPrincipal(ProcedureEnvironment environment, QWidget* parent)
    : QWidget(parent), FAmbiente(std::move(environment)) {
    initAssets();
    buildLayout();

    // The client's progress callbacks go to the bar handlers; the lambdas capture this, which
    // holds since the client is a member of the window.
    IdHTTP1.OnWorkBegin = [this](TWorkMode mode, std::int64_t max) { IdHTTP1WorkBegin(mode, max); };
    IdHTTP1.OnWork = [this](TWorkMode mode, std::int64_t count) { IdHTTP1Work(mode, count); };
    IdHTTP1.OnWorkEnd = [this](TWorkMode mode) { IdHTTP1WorkEnd(mode); };
    // The click goes through dispatch, so an exception from the update reaches
    // UpdaterApplication::notify and is shown there.
    connect(btnAtualizar, &QPushButton::clicked, this,
            [this] { dispatch(&TfrmPrincipal::btnAtualizarClick); });
}

TfrmPrincipal::~TfrmPrincipal() = default;

void TfrmPrincipal::buildLayout() {
    setObjectName(QStringLiteral("frmPrincipal"));
    setWindowTitle(QStringLiteral("Atualizador"));
    setWindowIcon(QIcon(QStringLiteral(":/AtualizadorVantra.png")));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // 482 by 174: Panel2 takes the left 137 pixels and Panel1 the remaining 345, side by side.
    setFixedSize(482, 174);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    setFont(fonte(QStringLiteral("Tahoma"), false));
    const QFont negrito = fonte(QStringLiteral("MS Sans Serif"), true);

    // Panel1 first: it comes first in the keyboard order.
    Panel1 = painel(this, QStringLiteral("Panel1"), QRect(137, 0, 345, 174));

    sbEtapa = new QFrame(Panel1);
    sbEtapa->setObjectName(QStringLiteral("sbEtapa"));
    sbEtapa->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    sbEtapa->setGeometry(5, 43, 254, 73);
    // Zero margins let lblEtapa fill the sunken frame.
    auto* conteudo = new QVBoxLayout(sbEtapa);
    conteudo->setContentsMargins(0, 0, 0, 0);

    lblEtapa = new InstallLabel(sbEtapa);
    lblEtapa->setObjectName(QStringLiteral("lblEtapa"));
    lblEtapa->setFont(negrito);
    QPalette etapa = lblEtapa->palette();
    // Step text is drawn in the system's desktop colour.
    etapa.setColor(QPalette::WindowText, desktopColor());
    lblEtapa->setPalette(etapa);
    conteudo->addWidget(lblEtapa);

    pbProgresso = new ProgressBar(Panel1);
    pbProgresso->setObjectName(QStringLiteral("pbProgresso"));
    pbProgresso->setOrientation(Qt::Horizontal);
    // Range 0 to 500 holds until the first transfer begins, when IdHTTP1WorkBegin sets the maximum
    // from the expected total.
    pbProgresso->setRange(0, 500);
    pbProgresso->setValue(0);
    pbProgresso->setGeometry(5, 138, 333, 17);

    imgTitulo = imagem(Panel1, QStringLiteral("imgTitulo"), QRect(5, 1, 32, 32),
                       QStringLiteral(":/titulo.png"));

    lblTitulo = new QLabel(Panel1);
    lblTitulo->setObjectName(QStringLiteral("lblTitulo"));
    lblTitulo->setGeometry(5, 7, 333, 20);
    lblTitulo->setTextFormat(Qt::PlainText);
    // Eleven leading spaces put the text right of the 32-pixel icon, which covers the label from x
    // 5 to 37.
    lblTitulo->setText(QString(11, u' ') +
                       QStringLiteral(":: Etapas de Atualização do Executável ::"));
    lblTitulo->setFont(negrito);
    lblTitulo->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Its own roles: a child otherwise takes the window's button-face role.
    lblTitulo->setBackgroundRole(QPalette::Window);
    lblTitulo->setForegroundRole(QPalette::WindowText);
    lblTitulo->setAutoFillBackground(true);
    QPalette titulo = lblTitulo->palette();
    titulo.setColor(QPalette::Window, applicationWorkspaceColor());
    titulo.setColor(QPalette::WindowText, Qt::white);
    lblTitulo->setPalette(titulo);

    btnAtualizar = new QPushButton(Panel1);
    btnAtualizar->setObjectName(QStringLiteral("btnAtualizar"));
    btnAtualizar->setGeometry(263, 57, 75, 38);
    btnAtualizar->setText(QStringLiteral("Atualizar"));
    btnAtualizar->setIcon(QIcon(QStringLiteral(":/atualizar.png")));
    btnAtualizar->setIconSize(QSize(16, 16));
    btnAtualizar->setFocusPolicy(Qt::StrongFocus);
    // Focus starts on the button, so Space starts an update.
    btnAtualizar->setFocus();

    // The icon lies over the left end of the title band.
    imgTitulo->raise();

    // Created after Panel1, so it comes after it in keyboard order.
    Panel2 = painel(this, QStringLiteral("Panel2"), QRect(0, 0, 137, 174));
    imgVantra = imagem(Panel2, QStringLiteral("imgVantra"), QRect(1, 1, 135, 172),
                       QStringLiteral(":/vantra.gif"));

    Anchors::set(Panel2, Qt::LeftEdge | Qt::TopEdge | Qt::BottomEdge);
    Anchors::set(Panel1, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge);
    Anchors::set(lblTitulo, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge);
    Anchors::set(sbEtapa, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge);
    Anchors::set(btnAtualizar, Qt::RightEdge | Qt::BottomEdge);
    Anchors::set(pbProgresso, Qt::LeftEdge | Qt::RightEdge | Qt::BottomEdge);
}

// --- handlers ----------------------------------------------------------------

void TfrmPrincipal::IdHTTP1Work(TWorkMode, std::int64_t aWorkCount) {
    // Each report moves the bar, then processes pending events: the window repaints, and clicks or
    // close requests can arrive while the steps run.
    pbProgresso->setPosition(ProgressBar::low32(aWorkCount));
    QCoreApplication::processEvents();
}

void TfrmPrincipal::IdHTTP1WorkBegin(TWorkMode, std::int64_t aWorkCountMax) {
    // The position is reset before the maximum changes, so a bar left full by an earlier transfer
    // starts empty.
    pbProgresso->setPosition(0);
    pbProgresso->setMaximumHeld(ProgressBar::low32(aWorkCountMax));
}

void TfrmPrincipal::IdHTTP1WorkEnd(TWorkMode) {
    // Fills the bar whatever count came last.
    pbProgresso->setPosition(pbProgresso->maximum());
}

void TfrmPrincipal::FormShow() {
    PrepararEtapas();
}

void TfrmPrincipal::FormActivate() {
    ExecutarAtualizacao();
}

void TfrmPrincipal::btnAtualizarClick() {
    ExecutarAtualizacao();
}

// --- events ------------------------------------------------------------------

void TfrmPrincipal::dispatch(void (TfrmPrincipal::*handler)()) {
    // sendEvent delivers at once through the application's notify, so the handler has returned
    // when dispatch does, and a std::exception it throws is caught and shown there.
    HandlerEvent event(handler);
    QCoreApplication::sendEvent(this, &event);
}

bool TfrmPrincipal::event(QEvent* event) {
    if (event->type() == HandlerEvent::kind()) {
        (this->*static_cast<HandlerEvent*>(event)->handler)();
        return true;
    }
    // Only the first activation starts the update; it runs once the
    // activation itself is complete.
    if (event->type() == QEvent::WindowActivate && !FAtivado) {
        FAtivado = true;
        // Posted rather than sent, it still passes through notify, so its errors are shown like
        // those of a click.
        QCoreApplication::postEvent(this, new HandlerEvent(&TfrmPrincipal::FormActivate));
    }
    // Every event, the activation included, still reaches QWidget.
    return QWidget::event(event);
}

void TfrmPrincipal::showEvent(QShowEvent* event) {
    // Restoring a minimized window shows it again without a new start.
    if (!event->spontaneous() && !FMostrado) {
        FMostrado = true;
        dispatch(&TfrmPrincipal::FormShow);
        // Centres the fixed-size window on the part of its screen that taskbars and docks leave
        // free.
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(),
                                        screen()->availableGeometry()));
    }
    QWidget::showEvent(event);
}

void TfrmPrincipal::closeEvent(QCloseEvent* event) {
    // A close request is refused while the steps run and accepted otherwise.
    if (FExecutando)
        event->ignore();
    else
        event->accept();
}

// --- the update --------------------------------------------------------------

void TfrmPrincipal::PrepararEtapas() {
    // Clears the shown steps and takes the executable's own directory as the Product directory.
    lblEtapa->clear();
    CaminhoAtualizador = directoryOf(QCoreApplication::applicationFilePath());
}

bool TfrmPrincipal::ConfirmarAtualizacao() {
    // Yes and No, with Yes the default for both questions.
    const QList<QMessageBox::StandardButton> simNao{QMessageBox::Yes, QMessageBox::No};
    if (ProcessoEmExecucao(NomeExecutavel)) {
        if (showMessageBox(this, QStringLiteral("Atualização"),
                           QStringLiteral("O Vantra será finalizado após o download do "
                                          "atualizador.\r\n\r\nDeseja realmente atualizar o "
                                          "executável?"),
                           QMessageBox::Question, simNao, QMessageBox::Yes) != QMessageBox::Yes)
            return false;
        FinalizarProcesso(NomeExecutavel);
        // Example: a product that ends 1.5 s after being told is still seen at checks 0 and 1,
        // with a 1000 ms pause after each, and is gone at check 2, so 2 s are waited; one that
        // never ends costs three pauses.
        for (int tentativa = 0; tentativa < TentativasFinalizacao; ++tentativa) {
            if (!ProcessoEmExecucao(NomeExecutavel))
                break;
            FAmbiente.pause(1000);
        }
    } else if (showMessageBox(this, QStringLiteral("Atualização"),
                              QStringLiteral("Deseja realmente atualizar o executável?"),
                              QMessageBox::Question, simNao,
                              QMessageBox::Yes) != QMessageBox::Yes) {
        return false;
    }
    // Checked on both paths: a product still running after the waits, or started after the
    // question, stops the update with a warning.
    if (ProcessoEmExecucao(NomeExecutavel)) {
        showMessageBox(this, QStringLiteral("Atenção"),
                       QStringLiteral("O Vantra está aberto.\r\n\r\nFeche-o e tente atualizar "
                                      "novamente!"),
                       QMessageBox::Warning, {QMessageBox::Ok}, QMessageBox::Ok);
        return false;
    }
    return true;
}

void TfrmPrincipal::ExecutarAtualizacao() {
    // Returns at once while an update runs, when the user declines, or when the product is still
    // running.
    if (FExecutando || !ConfirmarAtualizacao())
        return;
    // Held in an optional so the guard can destroy it before the window is enabled again.
    std::optional<TAtualizador> atualizador;
    atualizador.emplace(*lblEtapa, IdHTTP1, CaminhoAtualizador);
    // Runs on every exit from here, normal or by an exception from the steps, so a failed update
    // leaves the window enabled and focused on the button for another try.
    const auto fim = qScopeGuard([&] {
        atualizador.reset();
        FExecutando = false;
        setEnabled(true);
        btnAtualizar->setFocus();
    });
    // Done again at each start, so a second try gets a fresh path and an empty step list.
    PrepararEtapas();
    FExecutando = true;
    setEnabled(false);
    // Runs the steps synchronously; real() calls TAtualizador::Atualizar.
    FAmbiente.runSteps(*atualizador);
    // The window is usable again during the 3000 ms pause before the launch; the guard repeats
    // these steps for the exception path.
    FExecutando = false;
    setEnabled(true);
    FAmbiente.pause(3000);
    // Opens the product's executable from the Product directory, with this window's native handle
    // as owner.
    FAmbiente.launch(CaminhoAtualizador + NomeExecutavel, reinterpret_cast<void*>(winId()));
    // The guard still runs as this method returns after the quit request.
    FAmbiente.quit();
}

bool TfrmPrincipal::ProcessoEmExecucao(const QString& nome) {
    // Goes through the environment's process table, which real() points at the system's and tests
    // may replace; it must not be null.
    return platform::processRunning(*FAmbiente.processes, nome.toStdU16String());
}

void TfrmPrincipal::FinalizarProcesso(const QString& nome) {
    platform::terminateProcesses(*FAmbiente.processes, nome.toStdU16String());
}
