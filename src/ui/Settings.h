#pragma once
// The program's per-user settings: on Linux ~/.config/Quobit/netvia.conf, on Windows the registry
// key HKEY_CURRENT_USER\Software\Quobit\netvia. A program (or test) that names its organisation
// and application keeps them under those names instead.

#include <QString>
#include <QVariant>

namespace netvia::ui {

// The setting's value, or an invalid QVariant when it is not set.
QVariant ReadSetting(const QString &key);

} // namespace netvia::ui
