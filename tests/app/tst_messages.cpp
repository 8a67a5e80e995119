// What the user reads: the error display, the boxes' Ctrl+C copy, the
// application title and the language of the buttons.
#include "ApplicationPaths.h"
#include "BoxAnswerer.h"
#include "ExceptionQt.h"
#include "Translations.h"
#include "UpdaterTestMain.h"

#include <QClipboard>
#include <QLibraryInfo>

#include <stdexcept>

namespace {

// Separator in a box's copied text: title, text and buttons each end in \r\n followed by this
// line.
const QString rule = QStringLiteral("---------------------------\r\n");

// Throws from its event handler, as a window handler of the updater may.
class Thrower : public QObject {
public:
    std::function<void()> action;
    // Counted before action runs, so an event whose action throws is still counted.
    int handled = 0;

protected:
    void customEvent(QEvent*) override {
        ++handled;
        action();
    }
};

} // namespace

class MessagesTest : public QObject {
    Q_OBJECT

private slots:
    void fullStop_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        // The rows show where withFullStop adds a full stop. It adds one after a letter, a digit,
        // a slash or an emoji written as a surrogate pair. It adds none after !, ., ), a space, a
        // line break or a hyphen, nor to an empty text.
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("exclamation") << "Falhou!"
                                     << "Falhou!";
        QTest::newRow("full stop") << "Falhou."
                                   << "Falhou.";
        QTest::newRow("parenthesis") << "Falhou (10054)"
                                     << "Falhou (10054)";
        QTest::newRow("space") << "Falhou "
                               << "Falhou ";
        QTest::newRow("line break") << "Falhou!\r\n\r\n"
                                    << "Falhou!\r\n\r\n";
        QTest::newRow("hyphen, just below") << "a-"
                                            << "a-";
        QTest::newRow("slash, just above") << "a/"
                                           << "a/.";
        QTest::newRow("letter") << "Host not found"
                                << "Host not found.";
        QTest::newRow("digit") << "Error 404"
                               << "Error 404.";
        QTest::newRow("accented letter") << "Não foi possível"
                                         << "Não foi possível.";
        QTest::newRow("surrogate pair")
            << QString::fromUtf8("fim 😀") << QString::fromUtf8("fim 😀.");
    }
    void fullStop() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(withFullStop(message), shown);
    }

    void title_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        // The title is the file name after the last separator, cut at its first dot, with the
        // first character kept and the rest lowered. Example: "/x/ÉLAN.exe" gives "ÉLAN", then
        // "Élan"; ".hidden" leaves nothing before the dot.
        QTest::newRow("the updater") << "/opt/vantra/AtualizadorVantra"
                                     << "Atualizadorvantra";
        QTest::newRow("cut at the first dot") << "/opt/vantra/Atualizador.novo.exe"
                                              << "Atualizador";
        QTest::newRow("dot in a directory") << "/opt/v.1/AtualizadorVantra"
                                            << "Atualizadorvantra";
        QTest::newRow("first keeps its case") << "/x/atualizadorVantra"
                                              << "atualizadorvantra";
        QTest::newRow("non-ASCII lowered") << "/x/ÉLAN.exe"
                                           << "Élan";
        QTest::newRow("no directory") << "AtualizadorVantra"
                                      << "Atualizadorvantra";
        QTest::newRow("nothing before the dot") << "/x/.hidden"
                                                << "";
#ifdef _WIN32
        // Backslash separators are expected only on Windows, so this row exists only there.
        QTest::newRow("backslashes") << "C:\\Prog\\AtualizadorVantra.exe"
                                     << "Atualizadorvantra";
#endif
    }
    void title() {
        QFETCH(QString, path);
        QFETCH(QString, title);
        QCOMPARE(applicationTitle(path), title);
    }

    void productDirectory() {
#ifdef _WIN32
        // On Windows the directory comes back with backslashes and a trailing one, even from a
        // forward-slash path; a root keeps its separator.
        QCOMPARE(directoryOf("C:/Prog/AtualizadorVantra.exe"), QStringLiteral("C:\\Prog\\"));
        QCOMPARE(directoryOf("C:/AtualizadorVantra.exe"), QStringLiteral("C:\\"));
#else
        QCOMPARE(directoryOf("/opt/vantra/AtualizadorVantra"), QStringLiteral("/opt/vantra/"));
        QCOMPARE(directoryOf("/AtualizadorVantra"), QStringLiteral("/"));
#endif
    }

    void mnemonics_data() {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("plain");
        // A single & is dropped, a doubled one becomes one literal &, and a trailing one
        // disappears.
        QTest::newRow("marker") << "&Sim"
                                << "Sim";
        QTest::newRow("inside") << "N&ão"
                                << "Não";
        QTest::newRow("doubled") << "A && B"
                                 << "A & B";
        QTest::newRow("trailing") << "OK&"
                                  << "OK";
        QTest::newRow("none") << "OK"
                              << "OK";
    }
    void mnemonics() {
        QFETCH(QString, caption);
        QFETCH(QString, plain);
        QCOMPARE(withoutMnemonic(caption), plain);
    }

    void windowsLayout() {
        // Each button caption is followed by three spaces on one shared line, and a text with
        // several lines keeps its own \r\n inside its section.
        QCOMPARE(windowsCopyText("Atenção", "O Vantra está aberto.\r\n\r\nFeche-o!", {"OK"}),
                 rule + "Atenção\r\n" + rule + "O Vantra está aberto.\r\n\r\nFeche-o!\r\n" + rule +
                     "OK   \r\n" + rule);
        QCOMPARE(windowsCopyText("A", "B", {"Sim", "Não"}),
                 rule + "A\r\n" + rule + "B\r\n" + rule + "Sim   Não   \r\n" + rule);
    }

    // Debian ships Portuguese for Brazil only; Portugal gets it too.
    void translationFile_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("file");
        // A Portuguese locale other than Brazil's falls back to the pt_BR catalogue; a locale
        // without any gives an empty path, whose file name compares as empty.
        QTest::newRow("Brazil") << "pt_BR"
                                << "qtbase_pt_BR.qm";
        QTest::newRow("Portugal") << "pt_PT"
                                  << "qtbase_pt_BR.qm";
        QTest::newRow("Germany") << "de_DE"
                                 << "qtbase_de.qm";
        QTest::newRow("no catalogue") << "kl_GL"
                                      << "";
    }
    void translationFile() {
        QFETCH(QString, locale);
        QFETCH(QString, file);
        const QString found =
            qtTranslationFile(QLocale(locale), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
        QCOMPARE(QFileInfo(found).fileName(), file);
    }

    // A program that carries Qt's catalogue (this test does, as the Windows
    // program) reads that one alone: Portuguese from inside it, and no other
    // language from Qt's translations directory.
    void carriedCatalogue() {
        // The translations directory is the resource prefix, so only compiled-in catalogues can be
        // found.
        QCOMPARE(qtTranslationsDirectory(), QStringLiteral(":/translations"));
        QCOMPARE(qtTranslationFile(QLocale(QStringLiteral("pt_PT")), qtTranslationsDirectory()),
                 QStringLiteral(":/translations/qtbase_pt_BR.qm"));
        QCOMPARE(qtTranslationFile(QLocale(QStringLiteral("de_DE")), qtTranslationsDirectory()),
                 QString());
    }

    // Ctrl+C on a box, in Portuguese, as the user presses it.
    void copyOfABox() {
        QVERIFY(installQtTranslations(*qApp, QLocale(QStringLiteral("pt_PT"))));
        // The answerer closes the box with No while the default is Yes, so a returned No proves
        // the answer came from the box.
        BoxAnswerer answerer({QMessageBox::No});
        QString copied;
        answerer.onOpen = [&](UpdaterMessageBox& box) {
            // Ctrl+C goes to the focused widget when there is one, as a user's key press would,
            // and the clipboard is read while the box is still open.
            QWidget* target = box.focusWidget() ? box.focusWidget() : &box;
            QTest::keyClick(target, Qt::Key_C, Qt::ControlModifier);
            copied = QGuiApplication::clipboard()->text();
        };
        const auto answer = showMessageBox(
            nullptr, "Atualização", "Deseja realmente atualizar o executável?",
            QMessageBox::Question, {QMessageBox::Yes, QMessageBox::No}, QMessageBox::Yes);
        QCOMPARE(answer, QMessageBox::No);
        // The buttons read Sim and Não because of the installed pt_PT catalogue, in the order Yes,
        // No given to showMessageBox.
        QCOMPARE(copied, rule + "Atualização\r\n" + rule +
                             "Deseja realmente atualizar o executável?\r\n" + rule +
                             "Sim   Não   \r\n" + rule);
    }

    // An error escaping an event handler: one box, and the program goes on.
    void errorDisplay_data() {
        QTest::addColumn<bool>("ours");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        // ours chooses between the program's own exception and a std::runtime_error; both reach
        // the same box, with a full stop added unless the text ends in a line break.
        QTest::newRow("wrapped error")
            << true << "Não foi possível atualizar o aplicativo!\r\n\r\nHost not found"
            << "Não foi possível atualizar o aplicativo!\r\n\r\nHost not found.";
        QTest::newRow("empty cause") << true << "Não foi possível atualizar o aplicativo!\r\n\r\n"
                                     << "Não foi possível atualizar o aplicativo!\r\n\r\n";
        QTest::newRow("library error") << false << "bad things"
                                       << "bad things.";
    }
    void errorDisplay() {
        QFETCH(bool, ours);
        QFETCH(QString, message);
        QFETCH(QString, shown);
        BoxAnswerer answerer;
        QString copied;
        answerer.onOpen = [&](UpdaterMessageBox& box) {
            QTest::keyClick(&box, Qt::Key_C, Qt::ControlModifier);
            copied = QGuiApplication::clipboard()->text();
        };
        Thrower thrower;
        thrower.action = [&] {
            if (ours)
                throw exceptionWith(message);
            throw std::runtime_error(message.toStdString());
        };
        // The event loop delivers the event, and QTRY_COMPARE keeps it running until the one box
        // has been seen or the timeout passes.
        QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
        QTRY_COMPARE(int(answerer.seen().size()), 1);
        const BoxAnswerer::Seen& s = answerer.seen()[0];
        const QString title = static_cast<UpdaterApplication*>(qApp)->title();
        QCOMPARE(title, applicationTitle(QCoreApplication::applicationFilePath()));
        // The caption is the application title derived from the executable's path, the same one
        // the application reports.
        QCOMPARE(s.caption, title);
        QCOMPARE(s.text, shown);
        QCOMPARE(int(s.icon), int(QMessageBox::Critical));
        QCOMPARE(s.buttons, QList<QMessageBox::StandardButton>{QMessageBox::Ok});
        // The copy repeats the box in the framed layout, with OK as its only button.
        QCOMPARE(copied, rule + title + "\r\n" + rule + shown + "\r\n" + rule + "OK   \r\n" + rule);

        // A second, harmless event checks that the loop still runs after the exception: handled
        // reaches 2 and no further box appears.
        thrower.action = [] {};
        QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
        QTRY_COMPARE(thrower.handled, 2);
        QCOMPARE(int(answerer.seen().size()), 1);
    }
};

UPDATER_TEST_MAIN(MessagesTest)
#include "tst_messages.moc"
