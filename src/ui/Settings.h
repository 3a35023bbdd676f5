#pragma once
// The program's per-user settings: on Linux ~/.config/Quobit/netvia.conf, on Windows the registry
// key HKEY_CURRENT_USER\Software\Quobit\netvia. A program (or test) that names its organisation
// and application keeps them under those names instead.

#include <QString>
#include <QVariant>

class QWidget;

namespace netvia::ui {

// The setting's value, or an invalid QVariant when it is not set.
QVariant ReadSetting(const QString &key);
// An invalid value removes the setting.
void WriteSetting(const QString &key, const QVariant &value);

// Where the window's place and size are kept: its size, position and maximized state as the
// user left them.
inline constexpr char WindowStateKey[] = "ui/window";
// The list as the user left it: the optional columns shown, every column's width, the column it
// is sorted by and the order, and whether it refreshes itself.
inline constexpr char ListColumnsKey[] = "list/columns";
inline constexpr char ListWidthsKey[] = "list/widths";
inline constexpr char SortColumnKey[] = "list/sortColumn";
inline constexpr char SortAscendingKey[] = "list/sortAscending";
inline constexpr char AutoRefreshKey[] = "list/autoRefresh";
// Puts a window where the user left it, when that was kept (a window never closed keeps the
// size it was designed with), and keeps where it is now.
void RestoreWindowState(QWidget &window);
void SaveWindowState(const QWidget &window);

} // namespace netvia::ui
