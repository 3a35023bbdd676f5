#include "Language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace netvia::ui {

QLocale WindowsLanguage()
{
    return QLocale(QLocale::Portuguese, QLocale::Brazil);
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

} // namespace netvia::ui
