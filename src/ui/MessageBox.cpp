#include "MessageBox.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

#include <exception>
#include <utility>

namespace netvia::ui {

namespace {
MessageHook &Hook()
{
    static MessageHook hook;
    return hook;
}

bool &NextAnswer()
{
    static bool yes = false;
    return yes;
}

QMessageBox::Icon BoxIcon(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Error:
        return QMessageBox::Critical;
    case MessageIcon::Warning:
        return QMessageBox::Warning;
    case MessageIcon::Question:
        return QMessageBox::Question;
    case MessageIcon::Information:
        break;
    }
    return QMessageBox::Information;
}
} // namespace

void SetMessageHook(MessageHook hook)
{
    Hook() = std::move(hook);
}

void SetNextAnswer(bool yes)
{
    NextAnswer() = yes;
}

void ShowMessage(QWidget *parent, MessageIcon icon, const QString &text)
{
    if (Hook()) {
        Hook()(icon, text);
        return;
    }
    QMessageBox box(BoxIcon(icon), QStringLiteral("Netvia"), text, QMessageBox::Ok, parent);
    box.exec();
}

bool AskYesNo(QWidget *parent, const QString &text)
{
    if (Hook()) {
        // The hook may set the answer as it reads the question.
        Hook()(MessageIcon::Question, text);
        return std::exchange(NextAnswer(), false);
    }
    QMessageBox box(QMessageBox::Question, QStringLiteral("Netvia"), text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    // The answers in the windows' language, whatever Qt's own catalogue holds.
    box.button(QMessageBox::Yes)->setText(QCoreApplication::translate("MessageBox", "Sim"));
    box.button(QMessageBox::No)->setText(QCoreApplication::translate("MessageBox", "Não"));
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void Guarded(QWidget *parent, const std::function<void()> &handler)
{
    try {
        handler();
    } catch (const std::exception &error) {
        ShowMessage(parent, MessageIcon::Error, QString::fromLocal8Bit(error.what()));
    }
}

} // namespace netvia::ui
