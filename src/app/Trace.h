#pragma once
// A start-up trace for measuring the window (netvia --trace FILE, or NETVIA_TRACE=FILE): when the
// program started, when its window was first drawn, when each sweep's requests went out, when the
// first row came and how the row count grew. One line per moment:
//
//   <ms since the epoch> <ms since start> <event> [<value>]
//
// with events "start", "shown", "setup" (the rows listed then), "first-row" and "rows" (the
// count; at most every 50 ms while it grows, and its last value). The wall clock lets a script
// that started the program (under Wine, say) count from its own launch.

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>

class QWidget;

namespace netvia::app {

class StartupTrace final : public QObject
{
public:
    // Opens (truncates) the file; isOpen() tells whether that worked.
    explicit StartupTrace(const QString &path, QObject *parent = nullptr);

    bool isOpen() const { return m_file.isOpen(); }
    // Records "shown" at the window's first paint.
    void WatchFirstPaint(QWidget *window);
    void Record(const char *event, int value);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Write(const char *event, int value, bool withValue);
    void WriteRows();

    QFile m_file;
    QElapsedTimer m_clock;
    QTimer m_lastRows; // the count's last value, written once it stops growing
    int m_rows = 0;
    int m_rowsWritten = -1;
    qint64 m_rowsAt = -1;
    bool m_firstRow = false;
    QWidget *m_window = nullptr;
};

} // namespace netvia::app
