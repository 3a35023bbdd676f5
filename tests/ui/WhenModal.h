#pragma once
// Drives a modal window from a test: the action runs once the window is the modal one, from
// inside its own event loop, so a test never sleeps waiting for exec() to start.

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace netvia::test {

class WhenModal final : public QObject
{
public:
    WhenModal(QWidget *dialog, std::function<void()> action)
        : m_dialog(dialog)
        , m_action(std::move(action))
    {
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (QApplication::activeModalWidget() == m_dialog && m_dialog->isVisible()) {
                // Keys go to the active window. Without a window manager the window behind can
                // stay the active one for a while: the dialog is activated, as a person's click
                // on it would, and the action waits for that.
                if (QApplication::activeWindow() != m_dialog) {
                    m_dialog->activateWindow();
                    return;
                }
                m_timer.stop();
                ++shown;
                m_action();
            }
        });
        m_timer.start();
    }
    int shown = 0;

private:
    QWidget *m_dialog;
    std::function<void()> m_action;
    QTimer m_timer;
};

} // namespace netvia::test
