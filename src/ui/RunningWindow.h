#pragma once
// The window of a Netvia already running, brought forward when a second one cannot start beside
// it (Windows, when the program that holds the port does not share it).

#include <QString>

namespace netvia::ui {

// Restores and raises the top-level window with this title, if one exists; returns whether one
// was found. Does nothing where the system has no such call.
bool RaiseRunningWindow(const QString &title);

} // namespace netvia::ui
