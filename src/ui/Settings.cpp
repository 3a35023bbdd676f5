#include "Settings.h"

#include <QCoreApplication>
#include <QSettings>

namespace netvia::ui {

QVariant ReadSetting(const QString &key)
{
    const QString organization = QCoreApplication::organizationName();
    const QString application = QCoreApplication::applicationName();
    const QSettings settings(organization.isEmpty() ? QStringLiteral("Quobit") : organization,
                             application.isEmpty() ? QStringLiteral("netvia") : application);
    return settings.value(key);
}

} // namespace netvia::ui
