#pragma once
// The windows speak Portuguese; Qt's own texts (the context menu of a text field, the buttons of
// standard boxes) must too.

#include <QLocale>

namespace netvia::ui {

// The language of the windows' texts.
QLocale WindowsLanguage();

// Installs Qt's own translations for language into the running application: the "qtbase"
// catalogue from Qt's translations folder, or from a "translations" folder next to the program
// (where a Windows installation keeps it). Returns false when none was found; Qt's texts stay in
// English then.
bool InstallQtTranslations(const QLocale &language = WindowsLanguage());

} // namespace netvia::ui
