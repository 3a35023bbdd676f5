// The main window watching its list: "Atualizar automaticamente" sweeps without emptying the
// list; modules that stop answering stay, grey, and the user's row stays the user's.

#include "NetnsGuard.h"
#include "UNetvia.h"
#include "WindowTest.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QColor>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTableView>
#include <QTest>

using namespace netvia;
using namespace netvia::ui;
using netvia::test::Lab;

namespace {

std::vector<std::string> Sim(const std::string &ip, const std::string &mac, const std::string &name)
{
    return {"--ip", ip, "--mac", mac, "--name", name};
}

QMenu *OpenMenu()
{
    return qobject_cast<QMenu *>(QApplication::activePopupWidget());
}

// A right click as the desktop delivers it: through the window, which asks for the context menu.
void RightClick(QWidget *widget, QPoint at)
{
    QWidget *top = widget->window();
    QTest::mouseClick(top->windowHandle(), Qt::RightButton, {}, widget->mapTo(top, at));
}

void ClickItem(QMenu *menu, const QString &text)
{
    for (QAction *item : menu->actions()) {
        if (QString(item->text()).remove(QLatin1Char('&')).section(QLatin1Char('\t'), 0, 0) ==
            text) {
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no item ") + text));
}

} // namespace

class TestWatch : public netvia::test::WindowTest
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup() { WindowTest::cleanup(); }
    void silentModuleTurnsGreyKeepsItsRowAndComesBack();
    void selectionStaysOnTheModuleWhileRowsAreAddedAboveIt();

private:
    // Turns watching on with real clicks: the list's menu, "Atualizar automaticamente".
    void WatchFromTheListMenu();
    bool IsGrey(int row) const
    {
        const QVariant colour = Rows()->index(row, 3).data(Qt::ForegroundRole);
        return colour.isValid() && colour.value<QColor>() == QColor(Qt::gray);
    }
    QString Status() const { return Main().StatusText(); }
};

void TestWatch::init()
{
    WindowTest::init();
    // A sweep every half second, so a module is grey after three missed ones within seconds.
    QSettings().setValue(QStringLiteral("list/refreshSeconds"), 0.5);
}

void TestWatch::WatchFromTheListMenu()
{
    RightClick(List()->viewport(), QPoint(5, List()->viewport()->height() - 5));
    QTRY_VERIFY(OpenMenu() != nullptr);
    ClickItem(OpenMenu(), QStringLiteral("Atualizar automaticamente"));
    QTRY_VERIFY(OpenMenu() == nullptr);
    QVERIFY(Main().AutoRefreshing());
}

void TestWatch::silentModuleTurnsGreyKeepsItsRowAndComesBack()
{
    MakeLab({"192.168.10.1/24"});
    const int first = m_lab->StartSim(0, Sim("192.168.10.50", "00:1A:2B:3C:4D:01", "Primeiro"));
    m_lab->StartSim(0, Sim("192.168.10.51", "00:1A:2B:3C:4D:02", "Segundo"));
    Start();
    QTRY_COMPARE(Rows()->rowCount(), 2);
    Select(RowOfMac(QStringLiteral("00.1A.2B.3C.4D.01")));

    WatchFromTheListMenu();
    QTRY_COMPARE(Status(), QStringLiteral("2 módulos, 0 sem resposta"));
    auto *menuItem = Main().menuBar()->findChild<QAction *>(QStringLiteral("mnuAutoRefresh"));
    QVERIFY(menuItem);
    QVERIFY(menuItem->isChecked());

    // The first module stops answering: after three missed sweeps its row is grey, still there,
    // still selected, and says since when.
    m_lab->StopSim(first);
    const int row = RowOfMac(QStringLiteral("00.1A.2B.3C.4D.01"));
    QTRY_VERIFY_WITH_TIMEOUT(IsGrey(row), 10000);
    QCOMPARE(Rows()->rowCount(), 2);
    QCOMPARE(RowOfMac(QStringLiteral("00.1A.2B.3C.4D.01")), row);
    QCOMPARE(List()->selectionModel()->selectedRows().value(0).row(), row);
    QVERIFY(!IsGrey(RowOfMac(QStringLiteral("00.1A.2B.3C.4D.02"))));
    const QString tip = Rows()->index(row, 1).data(Qt::ToolTipRole).toString();
    QVERIFY2(tip.startsWith(QStringLiteral("Sem resposta desde ")), qPrintable(tip));
    QCOMPARE(tip.size(), QStringLiteral("Sem resposta desde 18:20:01").size());
    QTRY_COMPARE(Status(), QStringLiteral("2 módulos, 1 sem resposta"));

    // Back: it looks as the others do again.
    m_lab->StartSim(0, Sim("192.168.10.50", "00:1A:2B:3C:4D:01", "Primeiro"));
    QTRY_VERIFY_WITH_TIMEOUT(!IsGrey(row), 10000);
    QTRY_COMPARE(Status(), QStringLiteral("2 módulos, 0 sem resposta"));
    QVERIFY(Rows()->index(row, 1).data(Qt::ToolTipRole).toString().isEmpty());

    // Off again from the menu bar: the count of silent modules goes.
    QTest::mouseClick(Main().menuBar(), Qt::LeftButton, {},
                      Main().menuBar()->actionGeometry(menuItem).center());
    QTRY_VERIFY(!Main().AutoRefreshing());
    QTRY_COMPARE(Status(), QStringLiteral("2 módulos"));
    QVERIFY2(Messages().isEmpty(), qPrintable(Messages().join(QLatin1Char('\n'))));
}

void TestWatch::selectionStaysOnTheModuleWhileRowsAreAddedAboveIt()
{
    MakeLab({"192.168.10.1/24"});
    m_lab->StartSim(0, Sim("192.168.10.60", "00:1A:2B:3C:4D:60", "Sessenta"));
    m_lab->StartSim(0, Sim("192.168.10.70", "00:1A:2B:3C:4D:70", "Setenta"));
    Start();
    QTRY_COMPARE(Rows()->rowCount(), 2);
    // Sorted by address with a click on its header, the user on .70.
    QHeaderView *header = List()->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(0) + 10, header->height() / 2));
    QTRY_COMPARE(Cell(0, 0), QStringLiteral("192.168.10.60"));
    Select(RowOfMac(QStringLiteral("00.1A.2B.3C.4D.70")));
    WatchFromTheListMenu();

    // Modules powered on meanwhile sort above it; nothing is emptied, the selection follows the
    // module, and the details keep showing it.
    for (const char *ip : {"192.168.10.50", "192.168.10.51", "192.168.10.65"}) {
        const std::string last = std::string(ip).substr(std::string(ip).rfind('.') + 1);
        m_lab->StartSim(0, Sim(ip, "00:1A:2B:3C:5D:" + last, std::string("M") + last));
    }
    QTRY_COMPARE_WITH_TIMEOUT(Rows()->rowCount(), 5, 10000);
    const int row = RowOfMac(QStringLiteral("00.1A.2B.3C.4D.70"));
    QCOMPARE(row, 4);
    QCOMPARE(List()->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(List()->selectionModel()->selectedRows().value(0).row(), row);
    QTRY_COMPARE(Control<QLabel>(QStringLiteral("lblIp"))->text(), QStringLiteral("192.168.10.70"));
    QVERIFY2(Messages().isEmpty(), qPrintable(Messages().join(QLatin1Char('\n'))));
}

int main(int argc, char *argv[])
{
    netvia::test::RequirePrivateNetworkNamespace();
    // Settings written here go to a throw-away place, never to the user's own.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("NetviaTest"));
    QCoreApplication::setApplicationName(QStringLiteral("ui_watch"));
    QApplication app(argc, argv);
    TestWatch test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_watch.moc"
