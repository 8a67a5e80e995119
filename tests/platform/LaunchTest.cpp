// The POSIX launch with real processes: an executable started on its own,
// anything else handed to the desktop's opener.
#include "Exception.h"
#include "Platform.h"
#include "PlatformTestFiles.h"

#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <sstream>
#include <unistd.h>

using namespace platform;

// Each test function runs against real child processes and real files in a directory of its own.
class LaunchTest : public QObject {
    Q_OBJECT
    QTemporaryDir tmp_;
    Path dir_;

private slots:
    void init() {
        QVERIFY(tmp_.isValid());
        dir_ = freshDirectory(tmp_);
    }

    void shellOpenStartsAnExecutableDetachedInTheCurrentDirectory() {
        Path script = dir_ / "Vantra.exe";
        Path out = dir_ / "out";
        // The script records its working directory, its session id and its argument count under a
        // .tmp name, sleeps a second, then renames the file to out, so out only appears whole and
        // only about a second after the start.
        writeText(script, "#!/bin/sh\npwd > '" + out.string() +
                              ".tmp'\n"
                              "ps -o sid= -p $$ >> '" +
                              out.string() +
                              ".tmp'\n"
                              "echo \"$#\" >> '" +
                              out.string() +
                              ".tmp'\n"
                              "sleep 1\nmv '" +
                              out.string() + ".tmp' '" + out.string() + "'\n");
        ::chmod(script.c_str(), 0755);
        auto before = std::chrono::steady_clock::now();
        shellOpen(script);
        // shellOpen must return well inside the script's one-second sleep, here under 900 ms, so
        // it cannot have waited for the child to end.
        QVERIFY(std::chrono::steady_clock::now() - before < std::chrono::milliseconds(900));
        QVERIFY(!fileExists(out)); // not waited for
        QVERIFY(eventually([&] { return fileExists(out); }));

        std::istringstream lines(readText(out));
        std::string cwd, sid, arguments;
        std::getline(lines, cwd);
        std::getline(lines, sid);
        std::getline(lines, arguments);
        QCOMPARE(cwd, std::filesystem::current_path().string());
        // A session id different from the test's own shows the child was started in a session of
        // its own.
        QVERIFY(std::atoi(sid.c_str()) != ::getsid(0));
        // "0" means the executable was started with no arguments.
        QCOMPARE(arguments, std::string("0"));
    }

    void shellOpenHandsOtherFilesToTheDesktopOpener() {
        Path bin = dir_ / "bin";
        std::filesystem::create_directory(bin);
        Path opened = dir_ / "opened";
        writeText(bin / "xdg-open", "#!/bin/sh\necho \"$1\" > '" + opened.string() + "'\n");
        ::chmod((bin / "xdg-open").c_str(), 0755);
        std::string oldPath = std::getenv("PATH");
        ::setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);

        Path document = dir_ / "notes.txt";
        writeText(document, "not a program");
        shellOpen(document);
        shellOpen(dir_ / "missing.exe"); // nothing to open: nothing started
        bool openedDocument = eventually([&] { return fileExists(opened); });
        ::usleep(200000);
        ::setenv("PATH", oldPath.c_str(), 1);
        QVERIFY(openedDocument);
        // The 200 ms wait gives a second opener run, for missing.exe, time to overwrite opened, so
        // this content shows only the document was handed over.
        QCOMPARE(readText(opened), document.string() + "\n");
    }
};

QTEST_GUILESS_MAIN(LaunchTest)
#include "LaunchTest.moc"
