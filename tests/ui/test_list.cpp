// The list as installers meet it: modules heard on one card and set up for another, automatic
// refresh across resets and clones, the filter's MAC forms, the changed module kept in sight,
// the columns the user arranges, the details with nothing selected, and the keyboard's menu.

#include "DeviceListModel.h"
#include "Lab.h"
#include "MessageBox.h"
#include "NetnsGuard.h"
#include "Settings.h"
#include "UConfig.h"
#include "UNetvia.h"
#include "WhenModal.h"
#include "WindowTest.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QDialog>

using namespace netvia;
using namespace netvia::ui;
using netvia::test::Lab;
using netvia::test::Press;
using netvia::test::Type;
using netvia::test::WhenModal;

namespace {

std::vector<std::string> SimArgs(const std::string &ip, const std::string &mask,
                                 const std::string &mac, const std::string &name)
{
    return {"--ip", ip, "--mask", mask, "--mac", mac, "--name", name, "--firmware", "105"};
}

QMenu *OpenMenu()
{
    return qobject_cast<QMenu *>(QApplication::activePopupWidget());
}

QString Shown(const QString &text)
{
    return QString(text).remove(QLatin1Char('&')).section(QLatin1Char('\t'), 0, 0);
}

QStringList MenuTexts(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *item : menu->actions()) {
        if (!item->isSeparator())
            texts << Shown(item->text());
    }
    return texts;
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
        if (Shown(item->text()) == text) {
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no item ") + text));
}

QStringList Addresses(const QWidget *dialog)
{
    QStringList values;
    for (const char *prefix : {"edtIp", "edtMask", "edtGateway"}) {
        QStringList octets;
        for (int i = 1; i <= 4; ++i)
            octets << dialog->findChild<QLineEdit *>(QLatin1String(prefix) + QString::number(i))
                          ->text();
        values << octets.join(QLatin1Char('.'));
    }
    return values;
}

} // namespace

class TestList : public netvia::test::WindowTest
{
    Q_OBJECT

private Q_SLOTS:
    void onlyTheAnsweringCardsNetworksCount();
    void greyRowsStayAcrossAResetUnderAutomaticRefresh();
    void clonedMacCountFollowsTheList();
    void filterFindsAMacInAnyForm_data();
    void filterFindsAMacInAnyForm();
    void changedModuleStaysSelectedAndInSight();
    void columnsAreTheUsersAndKept();
    void addressesFitTheirColumns();
    void detailsAreEmptyWithNothingSelected();
    void keyboardMenuOpensAtARowOutOfSight();
    void failingSweepUnderAutomaticRefreshIsToldOnce();
    void freeAddressSearchCanBeCancelled();
    void systemTextsAreReadAsUtf8();

private:
    int StartWithModules(int count, const std::string &name = "Linha-%n");
    int SelectedRow() const
    {
        const QModelIndexList rows = List()->selectionModel()->selectedRows();
        return rows.isEmpty() ? -1 : rows.front().row();
    }
    QString Status() const { return Control<QLabel>(QStringLiteral("StatusBar1Panel0"))->text(); }
    int Image(int row) const
    {
        return Rows()->index(row, 0).data(DeviceListModel::ImageRole).toInt();
    }
    bool Grey(int row) const
    {
        return Rows()->index(row, 0).data(Qt::ForegroundRole).value<QColor>() == QColor(Qt::gray);
    }
};

int TestList::StartWithModules(int count, const std::string &name)
{
    m_lab = std::make_unique<Lab>(std::vector<std::string>{"192.168.10.1/24"});
    const int sim = m_lab->StartSim(0, {"--ip", "192.168.10.50", "--count", std::to_string(count),
                                        "--mac", "00:1A:2B:3C:4D:01", "--name", name});
    Start();
    [&] { QTRY_COMPARE(Rows()->rowCount(), count); }();
    return sim;
}

void TestList::onlyTheAnsweringCardsNetworksCount()
{
    // A PC with two cards. Behind the first: a module set up for the second card's network
    // (which nothing the PC sends out of the second card reaches), and one set up for a third.
    m_lab = std::make_unique<Lab>(std::vector<std::string>{"192.168.10.1/24", "10.20.0.1/16"});
    const int wrongCard = m_lab->StartSim(0, SimArgs("10.20.7.7", "255.255.0.0", "00:1A:2B:3C:4D:01", "OUTRA"));
    const int far = m_lab->StartSim(0, SimArgs("172.16.2.5", "255.255.255.0", "00:1A:2B:3C:4D:02", "LONGE"));
    Start();
    QTRY_COMPARE(Rows()->rowCount(), 2);
    const int wrong = RowOf(QStringLiteral("10.20.7.7"));
    const int off = RowOf(QStringLiteral("172.16.2.5"));
    QTRY_COMPARE(Image(wrong), 2);
    QTRY_COMPARE(Image(off), 2);
    QTRY_COMPARE(Status(), QStringLiteral("2 módulos, 2 fora da rede do PC"));

    // No "RESET" it could not get.
    Select(wrong);
    QTRY_VERIFY(!Control<QPushButton>(QStringLiteral("btnReset"))->isEnabled());

    // Only the first card's network is offered, at once (no choice to make), and the gateway is
    // left to the user: the card has none there, and the PC routes nothing.
    TfrmConfig *dialog = m_windows->frmConfig;
    QStringList proposed;
    WhenModal edit(dialog, [&] {
        proposed = Addresses(dialog);
        dialog->reject();
    });
    RightClick(List()->viewport(), List()->visualRect(Rows()->index(off, 1)).center());
    QTRY_VERIFY(OpenMenu() != nullptr);
    QMenu *menu = OpenMenu();
    QAction *bring = nullptr;
    for (QAction *item : menu->actions()) {
        if (Shown(item->text()) == QStringLiteral("Trazer para a rede do PC…"))
            bring = item;
    }
    QVERIFY(bring != nullptr);
    QVERIFY2(bring->menu() == nullptr, "one network only: no submenu");
    ClickItem(menu, QStringLiteral("Trazer para a rede do PC…"));
    QTRY_COMPARE(edit.shown, 1);
    // (.254 is the segment's own interface, which answers the probe.)
    QCOMPARE(proposed, (QStringList{QStringLiteral("192.168.10.253"),
                                    QStringLiteral("255.255.255.0"), QStringLiteral("...")}));
    QVERIFY(SweepFence(far));
    QVERIFY(Heard(wrongCard, "RESET").isEmpty());
    QVERIFY(Heard(far, "CHANGE").isEmpty());
    QVERIFY2(Messages().isEmpty(), qPrintable(Messages().join(QLatin1Char('\n'))));
}

void TestList::greyRowsStayAcrossAResetUnderAutomaticRefresh()
{
    WriteSetting(QStringLiteral("list/refreshSeconds"), 0.5);
    m_lab = std::make_unique<Lab>(std::vector<std::string>{"192.168.10.1/24"});
    const int quiet = m_lab->StartSim(0, SimArgs("192.168.10.50", "255.255.255.0", "00:1A:2B:3C:4D:01", "CALADO"));
    auto args = SimArgs("192.168.10.51", "255.255.255.0", "00:1A:2B:3C:4D:02", "VIVO");
    args.insert(args.end(), {"--reset-silence", "1"});
    m_lab->StartSim(0, args);
    Start();
    QTRY_COMPARE(Rows()->rowCount(), 2);
    Main().findChild<QAction *>(QStringLiteral("actAutoRefresh"))->trigger();
    m_lab->StopSim(quiet);
    QTRY_VERIFY_WITH_TIMEOUT(Grey(RowOf(QStringLiteral("192.168.10.50"))), 8000);

    // The other module restarts; the silent one's row stays, grey, meanwhile and after.
    Select(RowOf(QStringLiteral("192.168.10.51")));
    QTest::mouseClick(Control<QPushButton>(QStringLiteral("btnReset")), Qt::LeftButton);
    // The details keep the restarting module's values and say what goes on.
    QTRY_COMPARE(Control<QGroupBox>(QStringLiteral("GroupBox2"))->title(),
                 QStringLiteral("Detalhes (reiniciando…)"));
    QCOMPARE(Control<QLabel>(QStringLiteral("lblIp"))->text(), QStringLiteral("192.168.10.51"));
    QTRY_VERIFY_WITH_TIMEOUT(Status().startsWith(QStringLiteral("Módulo 192.168.10.51")), 12000);
    QCOMPARE(Rows()->rowCount(), 2);
    QVERIFY(Grey(RowOf(QStringLiteral("192.168.10.50"))));
    QTRY_COMPARE(Control<QGroupBox>(QStringLiteral("GroupBox2"))->title(), QStringLiteral("Detalhes"));
    WriteSetting(QStringLiteral("list/refreshSeconds"), QVariant());
}

void TestList::clonedMacCountFollowsTheList()
{
    WriteSetting(QStringLiteral("list/refreshSeconds"), 0.5);
    m_lab = std::make_unique<Lab>(std::vector<std::string>{"192.168.10.1/24"});
    m_lab->StartSim(0, SimArgs("192.168.10.50", "255.255.255.0", "00:1A:2B:3C:4D:01", "A"));
    const int clone = m_lab->StartSim(0, SimArgs("192.168.10.60", "255.255.255.0", "00:1A:2B:3C:4D:01", "B"));
    Start();
    Main().findChild<QAction *>(QStringLiteral("actAutoRefresh"))->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(Status().contains(QStringLiteral("1 MAC duplicado")), 5000);
    // The clone goes away: a few sweeps later nothing is duplicated any more.
    m_lab->StopSim(clone);
    QTRY_VERIFY_WITH_TIMEOUT(!Status().contains(QStringLiteral("MAC duplicado")), 8000);
    WriteSetting(QStringLiteral("list/refreshSeconds"), QVariant());
}

void TestList::filterFindsAMacInAnyForm_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("dots") << "00.1A.2B.3C.4D.02";
    QTest::newRow("colons, lower case") << "00:1a:2b:3c:4d:02";
    QTest::newRow("dashes") << "00-1A-2B-3C-4D-02";
    QTest::newRow("bare hex") << "001a2b3c4d02";
    QTest::newRow("the last bytes, colons") << "4d:02";
}

void TestList::filterFindsAMacInAnyForm()
{
    QFETCH(QString, typed);
    StartWithModules(3);
    QTest::mouseClick(List()->viewport(), Qt::LeftButton, {},
                      List()->visualRect(Rows()->index(0, 1)).center());
    Press(QStringLiteral("Ctrl+F"));
    Type(typed);
    QTRY_COMPARE(Rows()->rowCount(), 1);
    QCOMPARE(Cell(0, 1), QStringLiteral("00.1A.2B.3C.4D.02"));
}

void TestList::changedModuleStaysSelectedAndInSight()
{
    const int count = 40;
    const int sim = StartWithModules(count, "M-%n");
    QTableView *list = List();
    // Sorted by name; the first module gets a name that sorts it last.
    QTest::mouseClick(list->horizontalHeader()->viewport(), Qt::LeftButton, {},
                      QPoint(list->horizontalHeader()->sectionViewportPosition(3) + 10, 5));
    QTRY_COMPARE(Cell(0, 3).trimmed(), QStringLiteral("M-1"));
    Select(0);
    const QString mac = Cell(0, 1);
    TfrmConfig *dialog = m_windows->frmConfig;
    WhenModal edit(dialog, [&] {
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("edtDeviceName"));
        name->setFocus();
        name->selectAll();
        Type(QStringLiteral("ZZ"));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnSave")), Qt::LeftButton);
    });
    Press(QStringLiteral("Return"));
    QTRY_COMPARE(edit.shown, 1);
    QVERIFY(m_lab->WaitForLog(sim, "CHANGE"));
    QTRY_VERIFY_WITH_TIMEOUT(Status().endsWith(QStringLiteral("configuração confirmada")), 6000);
    QTRY_COMPARE(Rows()->rowCount(), count);
    const int row = SelectedRow();
    QVERIFY(row >= 0);
    QCOMPARE(Cell(row, 1), mac);
    QCOMPARE(Cell(row, 3).trimmed(), QStringLiteral("ZZ"));
    QVERIFY(list->viewport()->rect().contains(list->visualRect(Rows()->index(row, 1)).center()));
}

void TestList::columnsAreTheUsersAndKept()
{
    StartWithModules(3);
    QTableView *list = List();
    QHeaderView *header = list->horizontalHeader();
    const auto restart = [&] {
        m_windows.reset();
        Start();
        QTRY_COMPARE(Rows()->rowCount(), 3);
    };

    // A person drags the firmware column's right edge 30 pixels to the right.
    const int before = header->sectionSize(DeviceListModel::ColFirmware);
    const int edge = header->sectionViewportPosition(DeviceListModel::ColFirmware) + before - 1;
    QTest::mousePress(header->viewport(), Qt::LeftButton, {}, QPoint(edge, 5));
    QTest::mouseMove(header->viewport(), QPoint(edge + 15, 5));
    QTest::mouseMove(header->viewport(), QPoint(edge + 30, 5));
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, QPoint(edge + 30, 5));
    QCOMPARE(header->sectionSize(DeviceListModel::ColFirmware), before + 30);

    // The header's menu adds the port; a click on the name sorts by it, twice: descending.
    QCOMPARE(Rows()->columnCount(), 4);
    RightClick(header->viewport(), QPoint(10, 5));
    QTRY_VERIFY(OpenMenu() != nullptr);
    QCOMPARE(MenuTexts(OpenMenu()),
             (QStringList{QStringLiteral("Porta de Rede"), QStringLiteral("Baud Rate"),
                          QStringLiteral("Gateway Padrão"), QStringLiteral("Protocolo"),
                          QStringLiteral("Placa de rede")}));
    ClickItem(OpenMenu(), QStringLiteral("Porta de Rede"));
    QTRY_COMPARE(Rows()->columnCount(), 5);
    QCOMPARE(Rows()->headerData(4, Qt::Horizontal).toString(), QStringLiteral("Porta de Rede"));
    QTRY_VERIFY(OpenMenu() == nullptr);
    for (int click = 0; click < 2; ++click)
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(DeviceListModel::ColName) + 10, 5));
    QTRY_COMPARE(Cell(0, DeviceListModel::ColName).trimmed(), QStringLiteral("Linha-3"));
    Main().findChild<QAction *>(QStringLiteral("actAutoRefresh"))->trigger();

    // Next time the list is as the user left it.
    restart();
    header = List()->horizontalHeader();
    QCOMPARE(header->sectionSize(DeviceListModel::ColFirmware), before + 30);
    // Only the port added: a screen reader, too, reads five columns.
    QCOMPARE(Rows()->columnCount(), 5);
    QCOMPARE(Cell(0, 4), QStringLiteral("2101"));
    QCOMPARE(header->sortIndicatorSection(), int(DeviceListModel::ColName));
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
    QTRY_COMPARE(Cell(0, DeviceListModel::ColName).trimmed(), QStringLiteral("Linha-3"));
    QTRY_VERIFY(Main().AutoRefreshing());
    QVERIFY(Main().findChild<QAction *>(QStringLiteral("actAutoRefresh"))->isChecked());
}

void TestList::addressesFitTheirColumns()
{
    // The widest address and MAC there are, in whatever font the system gives (this program
    // loads no Tahoma: DejaVu or Liberation stand in, wider).
    m_lab = std::make_unique<Lab>(std::vector<std::string>{"192.168.10.1/24"});
    m_lab->StartSim(0, SimArgs("192.168.10.254", "255.255.255.0", "DD:DD:DD:DD:DD:DD", "X"));
    Start();
    QTRY_COMPARE(Rows()->rowCount(), 1);
    // The width each column needs to show every cell whole.
    const QAbstractItemView *list = List();
    const QHeaderView *header = List()->horizontalHeader();
    for (const int column : {int(DeviceListModel::ColIp), int(DeviceListModel::ColMac)}) {
        QVERIFY2(header->sectionSize(column) >= list->sizeHintForColumn(column),
                 qPrintable(QStringLiteral("column %1: %2 < %3")
                                .arg(column)
                                .arg(header->sectionSize(column))
                                .arg(list->sizeHintForColumn(column))));
    }
}

void TestList::detailsAreEmptyWithNothingSelected()
{
    StartWithModules(3);
    Select(1);
    QTRY_COMPARE(Control<QLabel>(QStringLiteral("lblIp"))->text(), QStringLiteral("192.168.10.51"));
    // A filter that matches nothing leaves nothing selected: nothing shown.
    Press(QStringLiteral("Ctrl+F"));
    Type(QStringLiteral("nada assim"));
    QTRY_COMPARE(Rows()->rowCount(), 0);
    QTRY_COMPARE(Control<QLabel>(QStringLiteral("lblIp"))->text(), QString());
    QCOMPARE(Control<QLabel>(QStringLiteral("lblMask"))->text(), QString());
    QCOMPARE(Control<QLabel>(QStringLiteral("lblGateway"))->text(), QString());
}

void TestList::keyboardMenuOpensAtARowOutOfSight()
{
    StartWithModules(60);
    QTableView *list = List();
    Select(0);
    list->setFocus();
    // The user scrolls to the end with the scroll bar: the selected row leaves the sight.
    list->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
    QVERIFY(!list->viewport()->rect().intersects(list->visualRect(Rows()->index(0, 1))));
    Press(QStringLiteral("Shift+F10"));
    QTRY_VERIFY(OpenMenu() != nullptr);
    const QRect row = list->visualRect(Rows()->index(0, 1));
    QVERIFY(list->viewport()->rect().contains(row.center()));
    const QRect sight(list->viewport()->mapToGlobal(QPoint(0, 0)), list->viewport()->size());
    QVERIFY2(sight.adjusted(0, 0, 0, 1).contains(OpenMenu()->pos()),
             qPrintable(QStringLiteral("menu at %1,%2").arg(OpenMenu()->x()).arg(OpenMenu()->y())));
    QTest::keyClick(OpenMenu(), Qt::Key_Escape);
    QTRY_VERIFY(OpenMenu() == nullptr);
}

void TestList::failingSweepUnderAutomaticRefreshIsToldOnce()
{
    WriteSetting(QStringLiteral("list/refreshSeconds"), 0.5);
    m_lab = std::make_unique<Lab>(std::vector<std::string>{"192.168.10.1/24"});
    m_lab->StartSim(0, SimArgs("192.168.10.50", "255.255.255.0", "00:1A:2B:3C:4D:01", "A"));
    // A card goes away under the list's feet: the PC's list names a network it has no route to.
    bool gone = false;
    TfrmNetvia::Options options;
    options.interfaces = [&gone] {
        auto list = QuobitUtils::ReadInterfaceList();
        if (gone)
            list.insert(list.begin(), {"172.16.0.1", "255.255.0.0"});
        return list;
    };
    Start(options);
    QTRY_COMPARE(Rows()->rowCount(), 1);
    Main().findChild<QAction *>(QStringLiteral("actAutoRefresh"))->trigger();
    gone = true;
    QTRY_VERIFY_WITH_TIMEOUT(Status().startsWith(QStringLiteral("Falha ao atualizar")), 5000);
    // Several intervals more, still one box.
    const std::size_t sweeps = Main().Engine().RepliesHandled();
    QTRY_VERIFY_WITH_TIMEOUT(Main().Engine().RepliesHandled() >= sweeps + 3, 5000);
    QCOMPARE(Messages().size(), 1);
    QVERIFY2(Messages().first().contains(QStringLiteral("172.16.255.255")), qPrintable(Messages().first()));
    // Back: the status line counts the modules again.
    gone = false;
    QTRY_COMPARE_WITH_TIMEOUT(Status(), QStringLiteral("1 módulo, 0 sem resposta"), 5000);
    QCOMPARE(Messages().size(), 1);
    WriteSetting(QStringLiteral("list/refreshSeconds"), QVariant());
}

void TestList::freeAddressSearchCanBeCancelled()
{
    m_lab = std::make_unique<Lab>(std::vector<std::string>{"192.168.10.1/24"});
    const int far = m_lab->StartSim(0, SimArgs("172.16.2.5", "255.255.255.0", "00:1A:2B:3C:4D:02", "LONGE"));
    Start();
    QTRY_COMPARE(Rows()->rowCount(), 1);
    QTRY_COMPARE(Image(0), 2);
    // The addresses are asked for behind a box, the window alive meanwhile; Escape gives up,
    // and no dialog follows.
    int shown = 0;
    QTimer watch;
    watch.setInterval(5);
    connect(&watch, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (box != nullptr && box->objectName() == QLatin1String("dlgProbe") && box->isVisible()) {
            ++shown;
            watch.stop();
            QTest::keyClick(box, Qt::Key_Escape);
        }
    });
    watch.start();
    RightClick(List()->viewport(), List()->visualRect(Rows()->index(0, 1)).center());
    QTRY_VERIFY(OpenMenu() != nullptr);
    ClickItem(OpenMenu(), QStringLiteral("Trazer para a rede do PC…"));
    QTRY_COMPARE(shown, 1);
    QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
    QVERIFY(!m_windows->frmConfig->isVisible());
    QVERIFY(SweepFence(far));
    QVERIFY(Heard(far, "CHANGE").isEmpty());
    QVERIFY2(Messages().isEmpty(), qPrintable(Messages().join(QLatin1Char('\n'))));
}

void TestList::systemTextsAreReadAsUtf8()
{
    // What Windows says in Portuguese reaches the core as UTF-8.
    QCOMPARE(SystemText("Normalmente \xC3\xA9 permitida apenas uma utiliza\xC3\xA7\xC3\xA3o"),
             QStringLiteral("Normalmente é permitida apenas uma utilização"));
}

int main(int argc, char *argv[])
{
    netvia::test::RequirePrivateNetworkNamespace();
    QApplication app(argc, argv);
    TestList test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_list.moc"
