// The update procedure as the user lives it: the questions, stopping the
// product, the steps with the window busy, the launch and the end, against a
// scripted process table and recorded pauses.
#include "BoxAnswerer.h"
#include "ExceptionQt.h"
#include "InstallLabel.h"
#include "ProgressBar.h"
#include "ScriptedProcessTable.h"
#include "UFormAtualizador.h"
#include "UpdaterTestMain.h"

#include <QPushButton>

#include <memory>

using B = QMessageBox::StandardButton;
// Registers the vector type so a QTest data column can carry the script of running answers that
// the ScriptedProcessTable hands out one look at a time.
Q_DECLARE_METATYPE(std::vector<bool>)

namespace {

// The question text the boxes test expects when the first look finds the product running.
const QString confirmStop = QStringLiteral("O Vantra será finalizado após o download do "
                                           "atualizador.\r\n\r\nDeseja realmente atualizar o "
                                           "executável?");
// The question text expected when the first look finds the product not running.
const QString confirm = QStringLiteral("Deseja realmente atualizar o executável?");
// The warning expected when the product is found running after the user has said Yes.
const QString stillOpen =
    QStringLiteral("O Vantra está aberto.\r\n\r\nFeche-o e tente atualizar novamente!");
// The default steps write these lines, and launchLine expects three lines to be on the list at
// launch.
const QStringList threeLines{QStringLiteral("1 - Download do executável."),
                             QStringLiteral("2 - Descompactando o executável."),
                             QStringLiteral("3 - Executável atualizado com sucesso.")};

// One window with everything it does outside itself written to `log`.
struct Procedure {
    // Every effect outside the window, in the order it happened; flows compares the whole list.
    QStringList log;
    // Answers each look with the next scripted value and writes looks and terminations to log; the
    // "never ends" row expects the last value to hold once the script is used up.
    ScriptedProcessTable table;
    // Answers the message boxes in the order given by the deque.
    BoxAnswerer answerer;
    // What the steps do; by default they write the three lines.
    std::function<void(TfrmPrincipal&)> steps = [](TfrmPrincipal& f) {
        for (const QString& l : threeLines)
            f.lblEtapa->AdicionarLinha(l);
    };
    // Optional extra action for the quit request; successEndsTheProgram uses it to end the event
    // loop.
    std::function<void()> quit;
    // Built last in the constructor; the lambdas capture this and only reach form when the window
    // calls them.
    std::unique_ptr<TfrmPrincipal> form;

    Procedure(std::vector<bool> script, std::deque<B> answers)
        : table(std::move(script), log), answerer(std::move(answers)) {
        // Logging the title puts each box's appearance in order among the other effects.
        answerer.onOpen = [this](UpdaterMessageBox& box) {
            log << QStringLiteral("box ") + box.windowTitle();
        };
        ProcedureEnvironment s;
        s.processes = &table;
        // Pauses are recorded, not slept, so the rows run at once and can check each duration.
        s.pause = [this](unsigned ms) { log << QStringLiteral("pause %1").arg(ms); };
        // Calls steps as it stands at call time, so a test may replace steps after construction,
        // as failureThenRetry does.
        s.runSteps = [this](TAtualizador&) {
            log << QStringLiteral("steps");
            steps(*form);
        };
        // Records how many Step lines are shown at launch, so the expected line proves the launch
        // came after all the steps' lines.
        s.launch = [this](const QString& file, void*) {
            log << QStringLiteral("launch %1 after %2 lines")
                       .arg(file)
                       .arg(form->lblEtapa->lines().size());
        };
        s.quit = [this] {
            log << QStringLiteral("quit");
            if (quit)
                quit();
        };
        form = std::make_unique<TfrmPrincipal>(s);
    }

    // Shows the window; its first activation starts the procedure.
    bool start() {
        form->show();
        return QTest::qWaitForWindowActive(form.get());
    }
};

QString launchLine() {
    return QStringLiteral("launch %1/Vantra.exe after 3 lines")
        .arg(QCoreApplication::applicationDirPath());
}

} // namespace

class ProcedureTest : public QObject {
    Q_OBJECT

private slots:
    // The current directory is moved to a temporary one, so the launch line only matches if the
    // product path comes from the application directory. The directory is static so it outlives
    // this slot.
    void initTestCase() {
        // The product is started from the Product directory, not from here.
        static QTemporaryDir elsewhere;
        QVERIFY(QDir::setCurrent(elsewhere.path()));
    }

    // running is the table's answers look by look, answers the box answers in order, and expected
    // the full log.
    void flows_data() {
        QTest::addColumn<std::vector<bool>>("running");
        QTest::addColumn<QList<B>>("answers");
        QTest::addColumn<QStringList>("expected");
        // Every walk of the table is a look, the one that terminates included.
        const QString look = QStringLiteral("look: running"), gone = QStringLiteral("look: gone");
        const QString kill = QStringLiteral("terminate %1").arg(ScriptedProcessTable::ProductId);
        // The success tail shared by the rows that reach the steps: steps, a 3000 ms pause, the
        // launch, then quit.
        const QStringList done{"steps", "pause 3000", launchLine(), "quit"};
        // One look before the question; after No nothing else happens.
        QTest::newRow("not running, No")
            << std::vector<bool>{false} << QList<B>{B::No} << QStringList{gone, "box Atualização"};
        QTest::newRow("running, No")
            << std::vector<bool>{true} << QList<B>{B::No} << QStringList{look, "box Atualização"};
        // After Yes the table is looked at again before the steps.
        QTest::newRow("not running, Yes") << std::vector<bool>{false} << QList<B>{B::Yes}
                                          << QStringList{gone, "box Atualização", gone} + done;
        // Trace: true before the question, true after Yes leads to the termination, then false;
        // the next look reuses the last false, giving two gone lines before the steps.
        QTest::newRow("gone at the first look")
            << std::vector<bool>{true, true, false} << QList<B>{B::Yes}
            << QStringList{look, "box Atualização", look, kill, gone, gone} + done;
        // One more running answer after the termination costs exactly one 1000 ms pause.
        QTest::newRow("gone after one wait")
            << std::vector<bool>{true, true, true, false} << QList<B>{B::Yes}
            << QStringList{look, "box Atualização", look, kill, look, "pause 1000", gone, gone} +
                   done;
        // After the termination there are four looks and three 1000 ms pauses; the fourth look
        // still finds it running and the warning box is shown instead of the steps.
        QTest::newRow("never ends")
            << std::vector<bool>{true} << QList<B>{B::Yes, B::Ok}
            << QStringList{look, "box Atualização", look, kill,         look, "pause 1000",
                           look, "pause 1000",      look, "pause 1000", look, "box Atenção"};
        // Not running at first, running after Yes: the warning is shown with no termination and no
        // pause.
        QTest::newRow("started while the question was open")
            << std::vector<bool>{false, true} << QList<B>{B::Yes, B::Ok}
            << QStringList{gone, "box Atualização", look, "box Atenção"};
    }
    void flows() {
        QFETCH(std::vector<bool>, running);
        QFETCH(QList<B>, answers);
        QFETCH(QStringList, expected);
        // The QList answers are copied into the deque the answerer takes.
        Procedure p(running, {answers.begin(), answers.end()});
        QVERIFY(p.start());
        // Waits until the log equals expected; the second compare after 50 ms shows nothing was
        // appended later, and the window must end enabled in every row.
        QTRY_COMPARE(p.log, expected);
        QTest::qWait(50);
        QCOMPARE(p.log, expected); // and nothing after
        QVERIFY(p.form->isEnabled());
    }

    // index picks which of the boxes seen so far is checked, counting from zero.
    void boxes_data() {
        QTest::addColumn<std::vector<bool>>("running");
        QTest::addColumn<QList<B>>("answers");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("icon");
        QTest::addColumn<QList<B>>("buttons");
        QTest::addColumn<int>("defaultButton");
        QTest::newRow("confirm and stop")
            << std::vector<bool>{true} << QList<B>{B::No} << 0 << "Atualização" << confirmStop
            << int(QMessageBox::Question) << QList<B>{B::Yes, B::No} << int(B::Yes);
        QTest::newRow("confirm") << std::vector<bool>{false} << QList<B>{B::No} << 0
                                 << "Atualização" << confirm << int(QMessageBox::Question)
                                 << QList<B>{B::Yes, B::No} << int(B::Yes);
        QTest::newRow("still open")
            << std::vector<bool>{false, true} << QList<B>{B::Yes, B::Ok} << 1 << "Atenção"
            << stillOpen << int(QMessageBox::Warning) << QList<B>{B::Ok} << int(B::Ok);
    }
    // Both button lists are sorted before comparing, so only the set of buttons is checked, not
    // their order.
    void boxes() {
        QFETCH(std::vector<bool>, running);
        QFETCH(QList<B>, answers);
        QFETCH(int, index);
        QFETCH(QString, caption);
        QFETCH(QString, text);
        QFETCH(int, icon);
        QFETCH(QList<B>, buttons);
        QFETCH(int, defaultButton);
        Procedure p(running, {answers.begin(), answers.end()});
        QVERIFY(p.start());
        // Waits until the box at index has been shown.
        QTRY_COMPARE(int(p.answerer.seen().size()), index + 1);
        const BoxAnswerer::Seen& s = p.answerer.seen()[index];
        QCOMPARE(s.caption, caption);
        QCOMPARE(s.text, text);
        QCOMPARE(int(s.icon), icon);
        QList<B> shown = s.buttons;
        std::sort(shown.begin(), shown.end());
        std::sort(buttons.begin(), buttons.end());
        QCOMPARE(shown, buttons);
        QCOMPARE(int(s.defaultButton), defaultButton);
    }

    // The error is shown, the window stays usable, and the button asks again;
    // the new attempt starts from an empty Step list.
    void failureThenRetry() {
        // Answers: Yes to the question, Ok to the error box, Yes to the retry.
        Procedure p({false}, {B::Yes, B::Ok, B::Yes});
        p.steps = [](TfrmPrincipal& f) {
            f.lblEtapa->AdicionarLinha(threeLines[0]);
            // Leaves the bar at 400 of 1000 before the throw, so the test can show that the
            // failure keeps the bar as it was.
            f.IdHTTP1.OnWorkBegin(TWorkMode::wmRead, 1000);
            f.IdHTTP1.OnWork(TWorkMode::wmRead, 400);
            throw exceptionWith(
                QStringLiteral("Não foi possível atualizar o aplicativo!\r\n\r\nfalha de teste"));
        };
        QVERIFY(p.start());
        const QString title = static_cast<UpdaterApplication*>(qApp)->title();
        // Entries 0 to 3 are gone, the question, gone and steps, so entry 4 is the error box,
        // titled with the application's title.
        QTRY_COMPARE(p.log.value(4), QStringLiteral("box ") + title);
        QTRY_VERIFY(p.form->isEnabled());
        // The shown text ends with an added full stop.
        QCOMPARE(p.answerer.seen()[1].text,
                 QStringLiteral("Não foi possível atualizar o aplicativo!\r\n\r\nfalha de teste."));
        QCOMPARE(int(p.answerer.seen()[1].icon), int(QMessageBox::Critical));
        QCOMPARE(p.answerer.seen()[1].buttons, QList<B>{B::Ok});
        QCOMPARE(p.form->lblEtapa->lines(), QStringList{threeLines[0]});
        QCOMPARE(p.form->pbProgresso->value(), 400);
        // The 3000 ms pause belongs only to the success tail, so its absence shows the tail was
        // skipped.
        QVERIFY(!p.log.contains(QStringLiteral("pause 3000")));

        QStringList atStart;
        // Captures the Step list as the retry's steps begin.
        p.steps = [&](TfrmPrincipal& f) {
            atStart = f.lblEtapa->lines();
            for (const QString& l : threeLines)
                f.lblEtapa->AdicionarLinha(l);
        };
        // Cleared so that the checks below see only the retry.
        p.log.clear();
        QTest::mouseClick(p.form->btnAtualizar, Qt::LeftButton);
        QTRY_COMPARE(p.log.value(p.log.size() - 1), QStringLiteral("quit"));
        // The failed attempt left one line; the retry must begin with none.
        QCOMPARE(atStart, QStringList());
        QVERIFY(p.log.contains(launchLine()));
    }

    // The first activation is declined, giving two log entries. The line and the bar state are
    // then set by hand, and a second No through the button must leave both untouched.
    void declineLeavesTheWindowAsItWas() {
        Procedure p({false}, {B::No, B::No});
        QVERIFY(p.start());
        QTRY_COMPARE(p.log.size(), 2);
        p.form->lblEtapa->AdicionarLinha(threeLines[0]);
        p.form->IdHTTP1.OnWorkBegin(TWorkMode::wmRead, 1000);
        p.form->IdHTTP1.OnWork(TWorkMode::wmRead, 300);
        QTest::mouseClick(p.form->btnAtualizar, Qt::LeftButton);
        QTRY_COMPARE(p.log.size(), 4);
        QCOMPARE(p.form->lblEtapa->lines(), QStringList{threeLines[0]});
        QCOMPARE(p.form->pbProgresso->maximum(), 1000);
        QCOMPARE(p.form->pbProgresso->value(), 300);
    }

    // Coming back to the window does not start the procedure again.
    void onlyTheFirstActivationStarts() {
        // After focus moves to another window and back, the log must still hold only the first
        // run's two entries.
        Procedure p({false}, {B::No});
        QVERIFY(p.start());
        QTRY_COMPARE(p.log.size(), 2);
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        p.form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(p.form.get()));
        QTest::qWait(50);
        QCOMPARE(p.log.size(), 2);
    }

    // While the steps run the window takes no input and refuses to close.
    void busyWindow() {
        // Inside the steps the click goes to a disabled button and close is refused. The event
        // processing must not start a second run, so steps and the question each appear once.
        Procedure p({false}, {B::Yes});
        bool enabled = true, closed = true;
        p.steps = [&](TfrmPrincipal& f) {
            enabled = f.isEnabled();
            QTest::mouseClick(f.btnAtualizar, Qt::LeftButton);
            closed = f.close();
            f.lblEtapa->AdicionarLinha(threeLines[0]);
            f.lblEtapa->ProcessarMensagens();
        };
        QVERIFY(p.start());
        QTRY_COMPARE(p.log.value(p.log.size() - 1), QStringLiteral("quit"));
        QVERIFY(!enabled);
        QVERIFY(!closed);
        QCOMPARE(p.log.count(QStringLiteral("steps")), 1);
        QCOMPARE(p.log.count(QStringLiteral("box Atualização")), 1);
    }

    // The success path's end request ends the event loop with code 0.
    void successEndsTheProgram() {
        // The first question is declined; the button click, posted to run inside exec, answers
        // Yes, and the quit request then ends the loop with 0. The 5000 ms timer exits with 3 so a
        // hang fails instead of blocking.
        Procedure p({false}, {B::No, B::Yes});
        p.quit = [] { QCoreApplication::quit(); };
        QVERIFY(p.start());
        QTRY_COMPARE(p.log.size(), 2);
        QTimer::singleShot(0, [&] { QTest::mouseClick(p.form->btnAtualizar, Qt::LeftButton); });
        QTimer::singleShot(5000, [] { QCoreApplication::exit(3); });
        QCOMPARE(QApplication::exec(), 0);
        QCOMPARE(p.log.value(p.log.size() - 1), QStringLiteral("quit"));
    }

    // Closing the idle window must make exec return 0 before the 5000 ms guard exits with 3.
    void closingTheIdleWindowEndsWithZero() {
        Procedure p({false}, {B::No});
        QVERIFY(p.start());
        QTRY_COMPARE(p.log.size(), 2);
        QTimer::singleShot(0, [&] { p.form->close(); });
        QTimer::singleShot(5000, [] { QCoreApplication::exit(3); });
        QCOMPARE(QApplication::exec(), 0);
    }
};

UPDATER_TEST_MAIN(ProcedureTest)
#include "tst_procedure.moc"
