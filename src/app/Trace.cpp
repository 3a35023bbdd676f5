/*
 * Writes timed lines to a file while the program starts, each flushed at once so that a reader
 * sees it without delay. Record passes events straight to Write, except "rows", which is thinned
 * out: a count goes out directly when the last one is old enough, otherwise the single-shot timer
 * writes the newest later. If the file did not open, Write drops every line, so callers need not
 * check.
 */
#include "Trace.h"

#include <QDateTime>
#include <QEvent>
#include <QWidget>

namespace netvia::app {

namespace {

constexpr qint64 RowsEvery = 50; // ms

} // namespace

StartupTrace::StartupTrace(const QString &path, QObject *parent)
    : QObject(parent)
    , m_file(path)
{
    m_clock.start();
    if (m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        Write("start", 0, false);
    m_lastRows.setSingleShot(true);
    m_lastRows.setInterval(int(RowsEvery));
    connect(&m_lastRows, &QTimer::timeout, this, [this] { WriteRows(); });
}

void StartupTrace::WatchFirstPaint(QWidget *window)
{
    m_window = window;
    window->installEventFilter(this);
}

bool StartupTrace::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Paint) {
        m_window->removeEventFilter(this);
        m_window = nullptr;
        Write("shown", 0, false);
    }
    return false;
}

void StartupTrace::Record(const char *event, int value)
{
    if (qstrcmp(event, "rows") != 0) {
        Write(event, value, true);
        return;
    }
    m_rows = value;
    if (value > 0 && !m_firstRow) {
        m_firstRow = true;
        Write("first-row", value, true);
    }
    // With rows 3 written at 100 ms, rows 5 at 120 ms starts the timer and rows 9 at 130 ms only
    // updates m_rows; at about 170 ms the timer writes 9.
    if (m_rowsAt < 0 || m_clock.elapsed() - m_rowsAt >= RowsEvery)
        WriteRows();
    else if (!m_lastRows.isActive())
        m_lastRows.start();
}

void StartupTrace::WriteRows()
{
    if (m_rows == m_rowsWritten)
        return;
    m_rowsAt = m_clock.elapsed();
    m_rowsWritten = m_rows;
    Write("rows", m_rows, true);
}

void StartupTrace::Write(const char *event, int value, bool withValue)
{
    if (!m_file.isOpen())
        return;
    QByteArray line = QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + ' ' +
                      QByteArray::number(m_clock.elapsed()) + ' ' + event;
    if (withValue)
        line += ' ' + QByteArray::number(value);
    line += '\n';
    m_file.write(line);
    m_file.flush();
}

} // namespace netvia::app
