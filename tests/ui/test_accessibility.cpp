// What a screen reader gets from the windows: a name for every control, and the device list as
// a table with its four headers and one row per module.

#include "NetnsGuard.h"
#include "UConfig.h"
#include "UNetvia.h"
#include "WindowTest.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <QMenuBar>
#include <QTableView>
#include <QTest>

#include <memory>

using namespace netvia::ui;

namespace {

// Names of the controls under root that a screen reader would announce without a name.
QStringList Unnamed(QWidget *root)
{
    QStringList missing;
    const auto widgets = root->findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        const bool control =
            qobject_cast<QAbstractButton *>(widget) || qobject_cast<QLineEdit *>(widget) ||
            qobject_cast<QComboBox *>(widget) || qobject_cast<QTableView *>(widget) ||
            qobject_cast<QGroupBox *>(widget);
        // Only this window's own controls; the view's corner button and hidden extras are not
        // reachable.
        if (!control || widget->window() != root || widget->isHidden() ||
            qobject_cast<QAbstractItemView *>(widget->parentWidget()))
            continue;
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
        if (iface == nullptr || iface->text(QAccessible::Name).trimmed().isEmpty())
            missing << widget->objectName();
    }
    return missing;
}

} // namespace

class TestAccessibility : public netvia::test::WindowTest
{
    Q_OBJECT

private Q_SLOTS:
    void everyControlHasAName();
    void deviceListReadsAsATable();
    void statusChangesAreAnnounced();

private:
    // Two modules listed.
    void StartWithModules();
};

void TestAccessibility::StartWithModules()
{
    MakeLab({"192.168.10.1/24"});
    m_lab->StartSim(0, {"--ip", "192.168.10.50", "--count", "2", "--name", "Linha-%n"});
    Start();
}

void TestAccessibility::everyControlHasAName()
{
    StartWithModules();
    QCOMPARE(Unnamed(m_windows->frmNetvia.get()), QStringList());
    QCOMPARE(Unnamed(m_windows->frmConfig), QStringList());
    QCOMPARE(Unnamed(m_windows->frmAbout), QStringList());

    // The menu bar's entries are read by their texts.
    const QMenuBar *menu = m_windows->frmNetvia->menuBar();
    for (const QAction *action : menu->actions())
        QVERIFY(!action->text().remove(QLatin1Char('&')).isEmpty());
}

void TestAccessibility::deviceListReadsAsATable()
{
    StartWithModules();
    QTableView *list = List();
    QTRY_COMPARE(list->model()->rowCount(), 2);

    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(list);
    QVERIFY(iface != nullptr);
    QAccessibleTableInterface *table = iface->tableInterface();
    QVERIFY(table != nullptr);
    QCOMPARE(table->columnCount(), 4);
    QCOMPARE(table->rowCount(), 2);

    const QStringList headers{QStringLiteral("Endereço de Rede"), QStringLiteral("MAC"),
                              QStringLiteral("Firmware"), QStringLiteral("Nome")};
    for (int column = 0; column < 4; ++column) {
        QAccessibleInterface *cell = table->cellAt(0, column);
        QVERIFY(cell != nullptr);
        const auto headerCells = cell->tableCellInterface()->columnHeaderCells();
        QCOMPARE(headerCells.size(), 1);
        QCOMPARE(headerCells.first()->text(QAccessible::Name), headers[column]);
    }
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 4; ++column) {
            QCOMPARE(table->cellAt(row, column)->text(QAccessible::Name),
                     list->model()->index(row, column).data().toString());
        }
    }
    QVERIFY(
        table->cellAt(0, 0)->text(QAccessible::Name).startsWith(QStringLiteral("192.168.10.5")));
}

void TestAccessibility::statusChangesAreAnnounced()
{
    MakeLab({"192.168.10.1/24"});
    m_lab->StartSim(0, {"--ip", "192.168.10.50", "--name", "A", "--reset-silence", "0.3"});
    Start();
    QTRY_COMPARE(Rows()->rowCount(), 1);
    Select(0);

    // What a screen reader reads from the status bar is what it shows, at every step (Qt tells
    // it when the name changes).
    auto *panel = Control<QLabel>(QStringLiteral("StatusBar1Panel0"));
    const auto read = [panel] {
        return QAccessible::queryAccessibleInterface(panel)->text(QAccessible::Name);
    };
    QTRY_COMPARE(read(), QStringLiteral("1 módulo"));
    QTest::mouseClick(Control<QPushButton>(QStringLiteral("btnReset")), Qt::LeftButton);
    QCOMPARE(read(), QStringLiteral("Reiniciando 192.168.10.50…"));
    QTRY_COMPARE(panel->text(), QStringLiteral("Módulo 192.168.10.50 respondeu novamente"));
    QCOMPARE(read(), panel->text());
}

int main(int argc, char *argv[])
{
    netvia::test::RequirePrivateNetworkNamespace();
    QApplication app(argc, argv);
    TestAccessibility test;
    const int status = QTest::qExec(&test, argc, argv);
    return status;
}

#include "test_accessibility.moc"
