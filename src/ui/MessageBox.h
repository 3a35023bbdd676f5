#pragma once
// Modal message boxes: a note with one OK button, and a question answered Sim or Não. Tests
// install a hook to read them and set the answer to the next question instead.

#include <QString>

#include <functional>

class QWidget;

namespace netvia::ui {

enum class MessageIcon { Error, Information, Warning, Question };

// Shows the box modally (or hands it to the hook) and returns when it is closed.
void ShowMessage(QWidget *parent, MessageIcon icon, const QString &text);

// Asks text with the buttons Sim and Não (Não the default, as Escape) and returns true for Sim.
// While a hook is set, the hook gets the question with MessageIcon::Question and the answer is
// the one SetNextAnswer gave (before the question or from inside the hook), Não unless set;
// after each question it is Não again.
bool AskYesNo(QWidget *parent, const QString &text);
void SetNextAnswer(bool yes);

// While a hook is set, ShowMessage and AskYesNo call it instead of showing a box.
using MessageHook = std::function<void(MessageIcon icon, const QString &text)>;
void SetMessageHook(MessageHook hook);

// An exception's message as the core and the system layer write it: UTF-8 (on Windows the
// system's own wide texts converted), whatever the local code page.
QString SystemText(const char *message);

// Runs a handler; an exception ends it and its message goes to an error box.
void Guarded(QWidget *parent, const std::function<void()> &handler);

} // namespace netvia::ui
