#pragma once
// The windows are written in Portuguese and speak it unless the user or the system asks for
// English. Their own texts come from the catalogues built from translations/*.ts; Qt's own texts
// (the context menu of a text field, the buttons of standard boxes) follow the same language.

#include <QLocale>
#include <QString>
#include <QStringList>

namespace netvia::ui {

// The setting that chooses the language: "pt" or "en".
inline constexpr char LanguageKey[] = "ui/language";

// The language for a value of the setting and the system's UI languages (most preferred first):
// the setting when it says "pt" or "en", otherwise English when the system's first language is
// English and Portuguese for every other, the "C" locale included.
QLocale ChooseLanguage(const QString &setting, const QStringList &uiLanguages);

// The language of the windows' texts: ChooseLanguage on the user's setting and the system's
// languages.
QLocale WindowsLanguage();

// Installs Qt's own translations for language into the running application: the "qtbase"
// catalogue from Qt's translations folder, or from a "translations" folder next to the program
// (where a Windows installation keeps it). Returns false when none was found; Qt's texts stay in
// English then.
bool InstallQtTranslations(const QLocale &language = WindowsLanguage());

// Installs the windows' texts for language (Portuguese needs none: it is the language they are
// written in) and Qt's own. Call it before the windows are created. Returns false when a
// catalogue was missing.
bool InstallTranslations(const QLocale &language = WindowsLanguage());

} // namespace netvia::ui
