#include "Settings.h"

#include <QCoreApplication>
#include <QSettings>
#include <QWidget>

namespace netvia::ui {

namespace {

// The program's settings: native, so the registry on Windows.
QSettings OpenSettings()
{
    const QString organization = QCoreApplication::organizationName();
    const QString application = QCoreApplication::applicationName();
    return QSettings(organization.isEmpty() ? QStringLiteral("Quobit") : organization,
                     application.isEmpty() ? QStringLiteral("netvia") : application);
}

} // namespace

QVariant ReadSetting(const QString &key)
{
    return OpenSettings().value(key);
}

void WriteSetting(const QString &key, const QVariant &value)
{
    QSettings settings = OpenSettings();
    if (value.isValid())
        settings.setValue(key, value);
    else
        settings.remove(key);
}

void RestoreWindowState(QWidget &window)
{
    // Qt keeps a restored window on a screen that is there now.
    const QVariant kept = ReadSetting(QLatin1String(WindowStateKey));
    if (kept.isValid())
        window.restoreGeometry(kept.toByteArray());
}

void SaveWindowState(const QWidget &window)
{
    WriteSetting(QLatin1String(WindowStateKey), window.saveGeometry());
}

} // namespace netvia::ui
