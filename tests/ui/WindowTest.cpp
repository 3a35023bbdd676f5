#include "WindowTest.h"

#include "Settings.h"
#include "protocol/Datagram.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QKeySequence>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace netvia::test {

using namespace netvia::ui;

void WindowTest::init()
{
    // Each test starts from a list nobody arranged: the test program's own settings, emptied.
    for (const char *key : {ListColumnsKey, ListWidthsKey, SortColumnKey, SortAscendingKey, AutoRefreshKey})
        WriteSetting(QLatin1String(key), QVariant());
    m_boxes.clear();
    m_answers.clear();
    m_opened.clear();
    m_browserStarts = true;
    SetNextAnswer(false);
    SetMessageHook([this](MessageIcon icon, const QString &text) {
        m_boxes << Box{icon, text};
        if (icon == MessageIcon::Question && !m_answers.isEmpty())
            SetNextAnswer(m_answers.takeFirst());
    });
}

void WindowTest::cleanup()
{
    m_windows.reset();
    m_lab.reset();
    SetMessageHook({});
    SetNextAnswer(false);
}

Lab &WindowTest::MakeLab(std::vector<std::string> pcCidrs)
{
    m_lab = std::make_unique<Lab>(std::move(pcCidrs));
    return *m_lab;
}

void WindowTest::Start(TfrmNetvia::Options options)
{
    QVERIFY(m_lab);
    m_lab->EnterPc();
    if (!options.openUrl)
        options.openUrl = [this](const QUrl &url) {
            m_opened << url;
            return m_browserStarts;
        };
    m_windows = CreateNetviaWindows(std::move(options));
    QVERIFY2(m_windows.has_value(), qPrintable(Messages().join(QLatin1Char('\n'))));
    Main().show();
    QVERIFY(QTest::qWaitForWindowActive(&Main()));
}

QWidget *WindowTest::Find(const QString &name, const QWidget *window, const QMetaObject *type) const
{
    if (window == nullptr)
        window = &Main();
    if (window->objectName() == name && type->cast(window) != nullptr)
        return const_cast<QWidget *>(window);
    for (QWidget *widget : window->findChildren<QWidget *>(name)) {
        if (widget->window() == window && type->cast(widget) != nullptr)
            return widget;
    }
    qFatal("no %s named %s in %s", type->className(), qPrintable(name),
           qPrintable(window->objectName()));
}

QTableView *WindowTest::List() const
{
    return Control<QTableView>(QStringLiteral("lvDevices"));
}

QAbstractItemModel *WindowTest::Rows() const
{
    return List()->model();
}

QString WindowTest::Cell(int row, int column) const
{
    return Rows()->index(row, column).data().toString();
}

int WindowTest::RowOf(const QString &ip) const
{
    for (int row = 0; row < Rows()->rowCount(); ++row) {
        if (Cell(row, 0) == ip)
            return row;
    }
    return -1;
}

void WindowTest::Select(int row)
{
    QTableView *list = List();
    list->scrollTo(Rows()->index(row, 0));
    const QRect cell = list->visualRect(Rows()->index(row, 1));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
}

QStringList WindowTest::Messages() const
{
    QStringList texts;
    for (const Box &box : m_boxes)
        texts << box.text;
    return texts;
}

QList<QByteArray> WindowTest::Heard(int sim, std::string_view keyword) const
{
    const QByteArray start =
        QByteArray(keyword.data(), qsizetype(keyword.size())).toHex().toUpper();
    QList<QByteArray> payloads;
    for (const std::string &line : m_lab->LogLines(sim)) {
        const QByteArray hex = QByteArray::fromStdString(line).split(' ').last();
        if (hex.startsWith(start))
            payloads << hex;
    }
    return payloads;
}

bool WindowTest::SweepFence(int sim)
{
    const qsizetype before = Heard(sim, wire::Setup).size();
    QTest::mouseClick(Control<QPushButton>(QStringLiteral("btnUpdateList")), Qt::LeftButton);
    return QTest::qWaitFor([&] { return Heard(sim, wire::Setup).size() > before; }, 10000);
}

std::vector<std::size_t> WindowTest::SentCounts(int sim) const
{
    std::vector<std::size_t> counts;
    std::ifstream in(m_lab->SentLogPath(sim));
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::size_t count = 0;
        if (fields >> count)
            counts.push_back(count);
    }
    return counts;
}

bool WindowTest::SweepRepliesHandled(int sim, std::size_t from, std::size_t requests)
{
    if (!QTest::qWaitFor([&] { return SentCounts(sim).size() >= from + requests; }, 30000))
        return false;
    const std::vector<std::size_t> counts = SentCounts(sim);
    std::size_t sent = 0;
    for (std::size_t i = from; i < from + requests; ++i)
        sent += counts[i];
    return QTest::qWaitFor([&] { return Main().Devices().RepliesHandled() == sent; }, 30000);
}

int WindowTest::RowOfMac(const QString &mac) const
{
    for (int row = 0; row < Rows()->rowCount(); ++row) {
        if (Cell(row, 1) == mac)
            return row;
    }
    return -1;
}

bool WindowTest::ReplyFence(int segment, const std::string &ip)
{
    const int n = ++m_fences;
    char mac[18];
    std::snprintf(mac, sizeof mac, "00:FE:00:00:00:%02X", n & 0xFF);
    const int sim = m_lab->StartSim(segment, {"--ip", ip, "--mac", mac, "--name", "Fence"});
    Main().SendUdpBroadcast(ip, AsBytes(wire::Setup));
    const QString shown = QString::fromLatin1(mac).replace(QLatin1Char(':'), QLatin1Char('.'));
    const bool handled = QTest::qWaitFor([&] { return RowOfMac(shown) >= 0; }, 10000);
    m_lab->StopSim(sim);
    return handled;
}

void Press(const QString &keys)
{
    for (const QString &token : keys.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        QWidget *target = QApplication::focusWidget();
        QVERIFY2(target != nullptr, qPrintable(token));
        const QKeySequence sequence = QKeySequence::fromString(token);
        QVERIFY2(sequence.count() == 1, qPrintable(token));
        Qt::Key key = sequence[0].key();
        const Qt::KeyboardModifiers modifiers = sequence[0].keyboardModifiers();
        if (key == Qt::Key_Tab && (modifiers & Qt::ShiftModifier))
            key = Qt::Key_Backtab;
        QTest::keyClick(target, key, modifiers);
        QCoreApplication::processEvents();
    }
}

void Type(const QString &text)
{
    for (const QChar c : text) {
        const auto key = [&](QWidget *target, bool press) {
            if (target == nullptr)
                return;
            if (c == QLatin1Char('\t') || c == QLatin1Char('\b')) {
                const Qt::Key named = c == QLatin1Char('\t') ? Qt::Key_Tab : Qt::Key_Backspace;
                press ? QTest::keyPress(target, named) : QTest::keyRelease(target, named);
            } else if (c.unicode() > 0x7E) {
                // A character off the plain keys (AltGr+E for the euro sign): its key code is
                // its own code point, as Qt numbers such keys.
                QTest::sendKeyEvent(press ? QTest::Press : QTest::Release, target,
                                    Qt::Key(c.toUpper().unicode()), QString(c), Qt::NoModifier);
            } else {
                press ? QTest::keyPress(target, c.toLatin1())
                      : QTest::keyRelease(target, c.toLatin1());
            }
        };
        key(QApplication::focusWidget(), true);
        key(QApplication::focusWidget(), false);
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
}

QString FocusName()
{
    const QWidget *focus = QApplication::focusWidget();
    return focus != nullptr ? focus->objectName() : QStringLiteral("<none>");
}

} // namespace netvia::test
