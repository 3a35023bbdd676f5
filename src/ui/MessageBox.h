#pragma once
// Modal message boxes with one OK button. Tests install a hook to read and answer them instead.

#include <QString>

#include <functional>

class QWidget;

namespace netvia::ui {

enum class MessageIcon { Error, Information };

// Shows the box modally (or hands it to the hook) and returns when it is closed.
void ShowMessage(QWidget *parent, MessageIcon icon, const QString &text);

// While a hook is set, ShowMessage calls it instead of showing a box.
using MessageHook = std::function<void(MessageIcon icon, const QString &text)>;
void SetMessageHook(MessageHook hook);

} // namespace netvia::ui
