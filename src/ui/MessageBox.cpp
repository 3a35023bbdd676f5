#include "MessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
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

// What a box must not leave behind in the window it was shown over. A box that opens while a
// button is held down (a click on "Configurar" that first leaves a field with a wrong value) takes
// the button's release: the button stays down, swallows the next Escape and clicks on the next
// Enter. And when the box closes, the keyboard focus goes back to that window, whatever the
// window manager chose (openbox gives it to no window after a transient box closes).
class AfterBox final
{
public:
    explicit AfterBox(QWidget *parent)
        : m_window(parent != nullptr ? parent->window() : nullptr)
        , m_focus(QApplication::focusWidget())
    {
    }
    ~AfterBox()
    {
        if (m_window == nullptr)
            return;
        // After the event that opened the box has been delivered: a mouse press that moved the
        // focus reaches its button only once the box is closed.
        QMetaObject::invokeMethod(
            m_window,
            [window = m_window, focus = m_focus] {
                if (QGuiApplication::mouseButtons() == Qt::NoButton) {
                    for (QAbstractButton *button : window->findChildren<QAbstractButton *>()) {
                        if (button->isDown())
                            button->setDown(false);
                    }
                }
                const QWidget *modal = QApplication::activeModalWidget();
                if (!window->isVisible() || (modal != nullptr && modal != window))
                    return;
                window->activateWindow();
                if (focus != nullptr && focus->window() == window && focus->isVisible())
                    focus->setFocus(Qt::ActiveWindowFocusReason);
            },
            Qt::QueuedConnection);
    }
    AfterBox(const AfterBox &) = delete;
    AfterBox &operator=(const AfterBox &) = delete;

private:
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_focus;
};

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
    const AfterBox after(parent);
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
    const AfterBox after(parent);
    QMessageBox box(QMessageBox::Question, QStringLiteral("Netvia"), text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    // The answers in the windows' language, whatever Qt's own catalogue holds.
    box.button(QMessageBox::Yes)->setText(QCoreApplication::translate("MessageBox", "Sim"));
    box.button(QMessageBox::No)->setText(QCoreApplication::translate("MessageBox", "Não"));
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

QString SystemText(const char *message)
{
    return QString::fromUtf8(message);
}

void Guarded(QWidget *parent, const std::function<void()> &handler)
{
    try {
        handler();
    } catch (const std::exception &error) {
        ShowMessage(parent, MessageIcon::Error, SystemText(error.what()));
    }
}

} // namespace netvia::ui
