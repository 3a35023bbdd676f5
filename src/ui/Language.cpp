#include "Language.h"

#include "Settings.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace netvia::ui {

namespace {

bool IsEnglish(const QString &tag)
{
    const QString language = tag.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0);
    return language.compare(QLatin1String("en"), Qt::CaseInsensitive) == 0;
}

} // namespace

QLocale ChooseLanguage(const QString &setting, const QStringList &uiLanguages)
{
    const QString chosen = setting.trimmed();
    bool english = false;
    if (chosen.compare(QLatin1String("en"), Qt::CaseInsensitive) == 0)
        english = true;
    else if (chosen.compare(QLatin1String("pt"), Qt::CaseInsensitive) == 0)
        english = false;
    else
        english = !uiLanguages.isEmpty() && IsEnglish(uiLanguages.front());
    return english ? QLocale(QLocale::English, QLocale::UnitedStates)
                   : QLocale(QLocale::Portuguese, QLocale::Brazil);
}

QLocale WindowsLanguage()
{
    return ChooseLanguage(ReadSetting(QLatin1String(LanguageKey)).toString(),
                          QLocale::system().uiLanguages());
}

bool InstallQtTranslations(const QLocale &language)
{
    QCoreApplication *application = QCoreApplication::instance();
    if (application == nullptr)
        return false;
    const QString folders[] = {
        QLibraryInfo::path(QLibraryInfo::TranslationsPath),
        QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
    };
    for (const QString &folder : folders) {
        auto *translator = new QTranslator(application);
        // Tries pt_BR, then pt, as the locale's languages go.
        if (translator->load(language, QStringLiteral("qtbase"), QStringLiteral("_"), folder)
            && QCoreApplication::installTranslator(translator)) {
            return true;
        }
        delete translator;
    }
    return false;
}

bool InstallTranslations(const QLocale &language)
{
    QCoreApplication *application = QCoreApplication::instance();
    if (application == nullptr)
        return false;
    // Qt's own texts are written in English: its English catalogue is empty, and nothing is
    // missing without it.
    const bool complete =
        InstallQtTranslations(language) || language.language() == QLocale::English;
    if (language.language() == QLocale::Portuguese)
        return complete;
    // Built into the program (see src/ui/CMakeLists.txt).
    auto *translator = new QTranslator(application);
    if (translator->load(language, QStringLiteral("netvia"), QStringLiteral("_"),
                         QStringLiteral(":/i18n"))
        && QCoreApplication::installTranslator(translator)) {
        return complete;
    }
    delete translator;
    return false;
}

} // namespace netvia::ui
