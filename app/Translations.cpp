/*
 * Finds and installs Qt's own translation catalogue for a locale. Catalogues compiled into the
 * program's resources come first. When the locale has none, another country's catalogue of the
 * same language is used.
 */
#include "Translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

QString qtTranslationFile(const QLocale& locale, const QString& directory) {
    // The probe only finds the file that QTranslator's locale search picks, and
    // installQtTranslations loads that file again.
    QTranslator probe;
    if (probe.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), directory))
        return probe.filePath();
    const QString language = QLocale::languageToCode(locale.language());
    // Example: for pt_PT with only qtbase_pt_BR.qm present, the load above fails and the pattern
    // qtbase_pt_*.qm matches that file; with several matches the first by name is taken.
    const QStringList sameLanguage = QDir(directory).entryList(
        {QStringLiteral("qtbase_%1_*.qm").arg(language)}, QDir::Files, QDir::Name);
    return sameLanguage.isEmpty() ? QString() : QDir(directory).filePath(sameLanguage.first());
}

QString qtTranslationsDirectory() {
    // Only the carried ones then: a translations folder beside the program is
    // the Product directory's, not ours.
    const QString carried = QStringLiteral(":/translations");
    return QDir(carried).exists() ? carried : QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

bool installQtTranslations(QCoreApplication& application, const QLocale& locale) {
    const QString file = qtTranslationFile(locale, qtTranslationsDirectory());
    if (file.isEmpty())
        return false;
    // Parented to the application so it lives as long as the application; a file that fails to
    // load is deleted here instead.
    auto* translator = new QTranslator(&application);
    if (!translator->load(file)) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}
