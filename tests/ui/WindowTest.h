#pragma once
// What the window tests share: a lab network, the program's windows built inside it, the message
// boxes they would show (read, and questions answered, through the message-box seam), and a
// person's hands: keys pressed on whatever has the focus and real mouse clicks.

#include "Lab.h"
#include "MessageBox.h"
#include "UNetvia.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QAbstractItemModel;
class QTableView;
class QWidget;

namespace netvia::test {

class WindowTest : public QObject
{
    Q_OBJECT

public:
    // A message box as the program would have shown it.
    struct Box
    {
        ui::MessageIcon icon;
        QString text;
        bool operator==(const Box &) const = default;
    };

protected Q_SLOTS:
    // Qt Test runs these around every test function; a test class that needs more calls them
    // from its own.
    void init();
    void cleanup();

protected:
    // A lab with one segment per PC address ("192.168.10.1/24").
    Lab &MakeLab(std::vector<std::string> pcCidrs);
    // Builds the windows inside the lab's PC namespace and shows the main window, which sweeps.
    // Without an opener of its own, web pages "open" into m_opened and succeed while
    // m_browserStarts.
    void Start(ui::TfrmNetvia::Options options = {});

    ui::TfrmNetvia &Main() const { return *m_windows->frmNetvia; }
    ui::TfrmConfig &Config() const { return *m_windows->frmConfig; }

    // The control of that name in window (the main window when none), never one of another
    // window; a missing control ends the test program.
    template <typename T> T *Control(const QString &name, const QWidget *window = nullptr) const
    {
        return static_cast<T *>(Find(name, window, &T::staticMetaObject));
    }

    QTableView *List() const;
    QAbstractItemModel *Rows() const;
    QString Cell(int row, int column) const;
    // The row showing that address, or -1.
    int RowOf(const QString &ip) const;
    // Clicks the row's MAC cell with the mouse.
    void Select(int row);

    // The boxes shown so far, and their texts alone.
    QList<Box> m_boxes;
    QStringList Messages() const;
    // The answer to the next question (one answer a question, in order; Não once none is left).
    void Answer(bool yes) { m_answers << yes; }

    // The payloads (hex, uppercase) of the datagrams a simulator heard that start with keyword.
    QList<QByteArray> Heard(int sim, std::string_view keyword) const;
    // A fence for what the window sent: clicks "Atualizar" and waits until the simulator heard
    // the sweep's "SETUP"; anything the window sent before arrived before it.
    bool SweepFence(int sim);

    // The simulator's report of what it sent: the replies to each "SETUP" it answered, in order.
    std::vector<std::size_t> SentCounts(int sim) const;
    // Waits until the simulator has answered `requests` more "SETUP"s after the first `from` it
    // answered, and the window has handled exactly the replies it sent for them (the table was
    // emptied just before those requests); true then.
    bool SweepRepliesHandled(int sim, std::size_t from, std::size_t requests);
    // A fence for what reached the window: starts a module of its own at ip on segment (a MAC no
    // other fence used), asks it alone with a "SETUP" from the window's endpoint, and waits until
    // its row shows; every datagram that reached the window before its reply has been handled by
    // then. The module is stopped again; its row stays until the next refresh.
    bool ReplyFence(int segment, const std::string &ip);
    // The row showing that MAC ("00.1A.2B.3C.4D.01"), or -1.
    int RowOfMac(const QString &mac) const;

    std::unique_ptr<Lab> m_lab;
    std::optional<ui::NetviaWindows> m_windows;
    QList<QUrl> m_opened;
    bool m_browserStarts = true;

private:
    QWidget *Find(const QString &name, const QWidget *window, const QMetaObject *type) const;
    QList<bool> m_answers;
    int m_fences = 0;
};

// Presses keys as a person does, each on whatever has the focus at that moment: "Tab",
// "Shift+Tab", "Alt+C", "F10", "Return"...
void Press(const QString &keys);
// Types text as a person does, each key pressed and released on whatever has the focus at that
// moment, with the event loop running between keys so moves the window makes take effect. "\t"
// is Tab, "\b" Backspace; a character off the plain keys goes as the key of its own code.
void Type(const QString &text);
// The object name of the control that has the focus, or "<none>".
QString FocusName();

} // namespace netvia::test
