#include "MessageBox.h"

#include <QMessageBox>

namespace netvia::ui {

namespace {
MessageHook &Hook()
{
    static MessageHook hook;
    return hook;
}
} // namespace

void SetMessageHook(MessageHook hook)
{
    Hook() = std::move(hook);
}

void ShowMessage(QWidget *parent, MessageIcon icon, const QString &text)
{
    if (Hook()) {
        Hook()(icon, text);
        return;
    }
    QMessageBox box(icon == MessageIcon::Error ? QMessageBox::Critical : QMessageBox::Information,
                    QStringLiteral("Netvia"), text, QMessageBox::Ok, parent);
    box.exec();
}

} // namespace netvia::ui
