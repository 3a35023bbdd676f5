// The main window against simulated modules in a lab network: the list after a sweep, the
// selection-dependent controls and details, configure, reset, web page, sorting and start-up.

#include "Appearance.h"
#include "Lab.h"
#include "MessageBox.h"
#include "NetnsGuard.h"
#include "Settings.h"
#include "WhenModal.h"
#include "WindowTest.h"
#include "UConfig.h"
#include "UNetvia.h"
#include "discovery/UdpEndpoint.h"
#include "protocol/Datagram.h"
#include "protocol/DeviceInfo.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QTemporaryDir>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QTranslator>
#include <QScopeGuard>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QScrollBar>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>

#include <memory>

using namespace netvia;
using namespace netvia::ui;
using netvia::test::Lab;
using netvia::test::WhenModal;
using netvia::test::FocusName;
using netvia::test::Press;
using netvia::test::Type;

namespace {

// One simulated module.
struct Module
{
    // Passed to the simulator as --ip and, in these tests, also the handle by which a row is found
    // again: RowOf takes the address text. After a change or a restart with another address the
    // row has to be looked up anew.
    std::string ip;
    // The mask the module reports, which need not be the mask of the segment it is attached to. A
    // module in the PC's address range with a mask that differs from the PC's is listed as off the
    // network.
    std::string mask;
    // Written with colons for the simulator, while the list shows the same MAC with dots, so
    // expectations on cells read "00.1A.2B.3C.4D.01".
    std::string mac; // "00:1A:2B:3C:4D:01"
    // Cells may carry the name with padding, hence the trimmed() wherever a test compares a name
    // column.
    std::string name;
};

// Builds the command line of one simulator that plays one module. The firmware is fixed at "105",
// which the list shows as "1.05". The vector is returned by value, so a test can append further
// options such as --gateway, --name-hex or --reset-silence before it hands the arguments to
// StartSim.
std::vector<std::string> SimArgs(const Module &m)
{
    return {"--ip", m.ip, "--mask", m.mask, "--mac", m.mac, "--name", m.name, "--firmware", "105"};
}

// Takes a snapshot of one column's display texts from top to bottom in the model's current order,
// so comparing it with a literal list checks contents, order and row count at once. An empty model
// gives an empty list. Later changes to the model do not reach the returned texts, so call it
// again after a sort or a sweep.
QStringList Column(const QAbstractItemModel *model, int column)
{
    QStringList texts;
    for (int row = 0; row < model->rowCount(); ++row)
        texts << model->index(row, column).data().toString();
    return texts;
}

} // namespace

// Fixture for the window tests; Qt Test calls each private slot as a test, and a slot ending in
// _data fills the table of rows its namesake runs through. The usual order in a test is: build the
// lab, start the simulators, call Start(), wait for the row count, and only then act. The lab, the
// windows, the opened addresses and the messages come from WindowTest. Tests that empty the list
// later should first wait in StartUpAnswersHandled, otherwise a late start-up reply can list a
// module again.
class TestMainWindow : public netvia::test::WindowTest
{
    Q_OBJECT

private Q_SLOTS:
    void listsModulesAfterSweep();
    void selectionDrivesControlsAndDetails();
    void configureTakesTheSelectedRecord();
    void sameMacWithNewAddressKeepsItsRow();
    void clonedMacShowsOneRowThatNamesTheOtherAddress();
    void resetGoesToTheSelectedModuleAndRebuildsTheList();
    void sortingKeepsRowsBoundToTheirRecords();
    void sweepErrorIsShownAndTheWindowGoesOn();
    void configuringAModuleBehindTheSecondCardReachesIt();
    void secondInstanceFailsToBind();
    void startSweepsOnce();
    void aboutLeavesTheListAndBothExitsClose();
    void tabLeavesTheList_data();
    void tabLeavesTheList();
    void listKeysMoveBetweenRows_data();
    void listKeysMoveBetweenRows();
    void keyboardReachesEveryCommand_data();
    void keyboardReachesEveryCommand();
    void cutTextShowsWholeInItsTooltip();
    void webPageThatCannotOpenIsReported_data();
    void webPageThatCannotOpenIsReported();
    void buttonPicturesLineUp();
    void everyWindowHasTheProgramIcon();
    void duplicateAddressesAreMarkedAndCounted();
    void listMenuActsOnTheRowUnderTheMouse();
    void listKeysCopyExportAndRefresh();
    void exportedListReadsBackAsShown_data();
    void exportedListReadsBackAsShown();
    void changeOutcomeIsToldInTheStatusBar_data();
    void changeOutcomeIsToldInTheStatusBar();
    void changeThatCannotGoOutBringsTheDialogBack();
    void resetIsFollowedUntilTheModuleAnswers();
    void moduleOffTheNetworkIsBroughtOntoIt();
    void proposalOnThePcNetworkIsSendableAsItOpens_data();
    void proposalOnThePcNetworkIsSendableAsItOpens();
    void moduleOffTheNetworkCannotBeReset();
    void placeInTheListIsKept();
    void windowGrowsAndTheListTakesTheRoom();
    void filterShowsMatchingRows();
    void listMenuLettersAndExportFolder();

private:
    // The main window's control, or its action, of that name.
    template <typename T> T *Control(const char *name) const
    {
        // The lookup is split at compile time because a QAction is a QObject but not a QWidget, so
        // the base class's widget lookup cannot serve it. For an action, findChild gives null when
        // no action has the name, and aboutLeavesTheListAndBothExitsClose uses that null to tell
        // menu items from tool buttons.
        if constexpr (std::is_base_of_v<QWidget, T>)
            return WindowTest::Control<T>(QLatin1String(name));
        else
            return Main().findChild<T *>(QLatin1String(name));
    }
    // The label is dereferenced at once, so the name has to be that of an existing QLabel in the
    // main window.
    QString Detail(const char *name) const { return Control<QLabel>(name)->text(); }
    int SelectedRow() const
    {
        // Answers -1 both when nothing is selected and when several rows are, so a comparison with
        // a row number also checks that the selection is a single row. selectedRows() counts a row
        // when all its columns are selected.
        const QModelIndexList rows = List()->selectionModel()->selectedRows();
        return rows.size() == 1 ? rows.front().row() : -1;
    }
    // A lab with modules 192.168.10.50, .51, ... (count of them), the window started.
    int StartWithModules(int count);
    // Waits until each simulator has answered the start-up sweep (both its requests) and the
    // window has handled every reply they sent: none is still on its way to list a module again
    // after the list is next emptied.
    bool StartUpAnswersHandled(std::initializer_list<int> sims);
};

void TestMainWindow::listsModulesAfterSweep()
{
    // A PC on two segments; one module on the PC's network, one in its range but with another
    // mask, so it counts as off the network.
    m_lab = std::make_unique<Lab>(std::vector<std::string>{"192.168.10.1/24", "10.20.0.1/16"});
    const Module onNet{"192.168.10.50", "255.255.255.0", "00:1A:2B:3C:4D:01", "SALA 1"};
    const Module offNet{"10.20.5.5", "255.255.255.0", "00:1A:2B:3C:4D:02", "X"};
    m_lab->StartSim(0, SimArgs(onNet));
    // Names travel as single-byte text: "Café" is 43 61 66 E9.
    auto offArgs = SimArgs(offNet);
    // Ten bytes in all: the four of "Café" and six blanks (20). The option is added behind the
    // --name "X" that SimArgs already put in, and the list is expected to show "Café", so the
    // hexadecimal name is the one that counts.
    offArgs.insert(offArgs.end(), {"--name-hex", "436166E9202020202020"});
    m_lab->StartSim(1, offArgs);
    Start();

    // Each module hears its directed broadcast and the limited one and may answer both: one
    // row each all the same.
    QTRY_COMPARE(Rows()->rowCount(), 2);
    // Rows are looked up by address since the order in which two simulators answer is not fixed.
    const auto *model = Rows();
    const int on = RowOf(QStringLiteral("192.168.10.50"));
    const int off = RowOf(QStringLiteral("10.20.5.5"));
    QVERIFY(on >= 0 && off >= 0);
    QCOMPARE(Cell(on, 1), QStringLiteral("00.1A.2B.3C.4D.01"));
    QCOMPARE(Cell(on, 2), QStringLiteral("1.05"));
    QCOMPARE(Cell(on, 3).trimmed(), QStringLiteral("SALA 1"));
    QCOMPARE(Cell(off, 3).trimmed(), QStringLiteral("Café"));
    // Polled rather than compared once: the text and the pictures may settle a little after the
    // second row has appeared. QTRY_COMPARE retries for five seconds by default before it records
    // a failure.
    QTRY_COMPARE(Control<QLabel>("StatusBar1Panel0")->text(),
                 QStringLiteral("2 módulos, 1 fora da rede do PC"));
    // ImageRole carries the state as a number that tests can compare: 1 for a module on the PC's
    // network, 2 for one off it. The decoration itself is checked only for being there.
    QTRY_COMPARE(model->index(on, 0).data(DeviceListModel::ImageRole).toInt(), 1);
    QTRY_COMPARE(model->index(off, 0).data(DeviceListModel::ImageRole).toInt(), 2);
    QVERIFY(!model->index(on, 0).data(Qt::DecorationRole).value<QIcon>().isNull());

    const QHeaderView *header = List()->horizontalHeader();
    const QStringList headers{QStringLiteral("Endereço de Rede"), QStringLiteral("MAC"),
                              QStringLiteral("Firmware"), QStringLiteral("Nome")};
    // The design's widths, the address and the MAC wider where the font needs it, the name
    // taking the rest of the row.
    const int widths[] = {110, 110, 60, 80};
    // The firmware column must have exactly its 60 pixels. The other three may be wider than the
    // listed width but not narrower, so the test holds for fonts of different sizes.
    for (int column = 0; column < 4; ++column) {
        QCOMPARE(model->headerData(column, Qt::Horizontal).toString(), headers[column]);
        if (column == DeviceListModel::ColFirmware)
            QCOMPARE(header->sectionSize(column), widths[column]);
        else
            QVERIFY(header->sectionSize(column) >= widths[column]);
    }
    // The last section's left edge plus its width has to equal the viewport's width: no gap to the
    // right of the name column and no horizontal overflow.
    QCOMPARE(header->sectionPosition(3) + header->sectionSize(3), List()->viewport()->width());
    QVERIFY(Messages().isEmpty());
}

// Walks the selection through first row, none, row 0 and none again, and checks at each stop that
// the six selection-dependent controls change together and that the details follow. Polling
// comparisons are used after each change because controls and labels may be updated slightly later
// than the selection.
void TestMainWindow::selectionDrivesControlsAndDetails()
{
    m_lab = std::make_unique<Lab>(std::vector<std::string>{"192.168.10.1/24"});
    m_lab->StartSim(0, SimArgs({"192.168.10.50", "255.255.255.0", "00:1A:2B:3C:4D:01", "A"}));
    Start();
    QTRY_COMPARE(Rows()->rowCount(), 1);

    QToolButton *toolConfig = Control<QToolButton>("btnToolConfig");
    QToolButton *toolReset = Control<QToolButton>("btnToolReset");
    QToolButton *toolWeb = Control<QToolButton>("btnToolOpenWeb");
    QPushButton *config = Control<QPushButton>("btnConfig");
    QPushButton *reset = Control<QPushButton>("btnReset");
    QAction *menuConfig = Control<QAction>("mnuConfig");
    // Reads the six controls afresh on each call and returns them in a fixed order, so one
    // comparison with "none" or "all" covers the whole group. On a mismatch the position in the
    // list says which control is out of step.
    const auto enabled = [&] {
        return QList<bool>{toolConfig->isEnabled(), toolReset->isEnabled(), toolWeb->isEnabled(),
                           config->isEnabled(),     reset->isEnabled(),     menuConfig->isEnabled()};
    };
    const QList<bool> none(6, false);
    const QList<bool> all(6, true);

    // A list that has just filled has its first row selected, so Enter acts on it.
    QTRY_COMPARE(SelectedRow(), 0);
    QCOMPARE(enabled(), all);
    List()->clearSelection();
    QTRY_COMPARE(enabled(), none);
    // Nothing selected, nothing shown.
    QTRY_COMPARE(Detail("lblIp"), QString());
    QCOMPARE(Detail("lblMask"), QString());
    QCOMPARE(Detail("lblGateway"), QString());

    // A double click with nothing selected opens nothing.
    WhenModal guard(m_windows->frmConfig, [this] { m_windows->frmConfig->reject(); });
    // The point is 5 pixels from the left and 5 above the bottom of the viewport. With a single
    // row at the top this is empty space, so the double click belongs to no module. Should the
    // dialog open after all, the guard rejects it, and the test reports a count instead of hanging
    // in a modal loop.
    QTest::mouseDClick(List()->viewport(), Qt::LeftButton, {}, QPoint(5, List()->viewport()->height() - 5));
    // Delivers anything the double click may have queued, so a dialog opened with a delay would
    // already be counted in the next comparison.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(guard.shown, 0);

    Select(0);
    QTRY_COMPARE(enabled(), all);
    QTRY_COMPARE(Detail("lblIp"), QStringLiteral("192.168.10.50"));
    QCOMPARE(Detail("lblMask"), QStringLiteral("255.255.255.0"));
    // The simulator got no --gateway option, so the expected text is taken from the device record
    // itself and not written out here. This ties the label to the record behind row 0.
    QCOMPARE(Detail("lblGateway"), QString::fromStdString(m_windows->frmNetvia->Devices().GetInfo(2, 0)));

    // Always-on controls stay enabled either way.
    QVERIFY(Control<QToolButton>("btnToolUpdateList")->isEnabled());
    // These two refresh the list and need no module, so they must not follow the selection as the
    // six above do.
    QVERIFY(Control<QPushButton>("btnUpdateList")->isEnabled());

    List()->clearSelection();
    QTRY_COMPARE(enabled(), none);
    QTRY_COMPARE(Detail("lblIp"), QString());
}

// Runs the four ways of opening the dialog (button, toolbar, menu, double click) through the same
// check. The module used is the second of two, found by address, so a way that merely took the
// first record started would be noticed whenever the rows come in that order.
void TestMainWindow::configureTakesTheSelectedRecord()
{
    m_lab = std::make_unique<Lab>(std::vector<std::string>{"192.168.10.1/24"});
    m_lab->StartSim(0, SimArgs({"192.168.10.50", "255.255.255.0", "00:1A:2B:3C:4D:01", "A"}));
    m_lab->StartSim(0, SimArgs({"192.168.10.51", "255.255.255.0", "00:1A:2B:3C:4D:02", "B"}));
    Start();
    QTRY_COMPARE(Rows()->rowCount(), 2);
    TfrmConfig *dialog = m_windows->frmConfig;

    // Each way of configuring copies the record of the selected row into the dialog.
    const int row = RowOf(QStringLiteral("192.168.10.51"));
    Select(row);
    // The three controls are waited for before use because clicking a disabled button, or
    // triggering a disabled action, does nothing, and the dialog would then never open. The double
    // click names its cell directly and needs no such wait. A failed wait inside a lambda leaves
    // that lambda only; the closer.shown comparison then stops the test.
    const std::vector<std::function<void()>> ways{
        [&] { QTRY_VERIFY(Control<QPushButton>("btnConfig")->isEnabled());
              Control<QPushButton>("btnConfig")->click(); },
        [&] { QTRY_VERIFY(Control<QToolButton>("btnToolConfig")->isEnabled());
              Control<QToolButton>("btnToolConfig")->click(); },
        [&] { QTRY_VERIFY(Control<QAction>("mnuConfig")->isEnabled());
              Control<QAction>("mnuConfig")->trigger(); },
        [&] { QTest::mouseDClick(List()->viewport(), Qt::LeftButton, {},
                                 List()->visualRect(Rows()->index(row, 1)).center()); },
    };
    for (const auto &way : ways) {
        // Emptied before each way, since the dialog object is reused: without this the record left
        // by the previous way would satisfy the comparisons even if the new way copied nothing.
        dialog->Device = {};
        std::string shownIp;
        // The callback runs while the dialog is open. It notes the address and then rejects, which
        // ends the modal state so that the way that opened the dialog can return.
        WhenModal closer(dialog, [&] {
            shownIp = IpText(dialog->Device);
            dialog->reject();
        });
        way();
        QTRY_COMPARE(closer.shown, 1);
        QCOMPARE(shownIp, std::string("192.168.10.51"));
        // Read after the dialog has closed: rejecting leaves the copied record in Device, and only
        // the next round's reset clears it.
        QCOMPARE(MacText(dialog->Device), std::string("00.1A.2B.3C.4D.02"));
    }
    // Cancelling leaves list and selection as they were, and starts no sweep.
    QCOMPARE(Rows()->rowCount(), 2);
    // value(0) yields an invalid index, whose row is -1, when nothing is selected. A lost
    // selection is thus reported as a mismatch and does not read past the end of the list.
    QCOMPARE(List()->selectionModel()->selectedRows().value(0).row(), row);
}

// Shows that a module's identity in the list is its MAC. A reply with a known MAC and new contents
// must rewrite the existing row in place, neither adding a row nor adding a record.
void TestMainWindow::sameMacWithNewAddressKeepsItsRow()
{
    m_lab = std::make_unique<Lab>(std::vector<std::string>{"192.168.10.1/24"});
    const int sim = m_lab->StartSim(0, SimArgs({"192.168.10.50", "255.255.255.0", "00:1A:2B:3C:4D:01", "A"}));
    m_lab->StartSim(0, SimArgs({"192.168.10.60", "255.255.255.0", "00:1A:2B:3C:4D:02", "B"}));
    Start();
    QTRY_COMPARE(Rows()->rowCount(), 2);
    // Remembered before the change and used after it on purpose: the new address has to turn up at
    // this same row number, which a fresh RowOf for the new address would not prove.
    const int row = RowOf(QStringLiteral("192.168.10.50"));

    // The same module comes back with another address; a request without a sweep brings its
    // reply in.
    m_lab->StopSim(sim);
    // Started only after the old simulator has been stopped, so that the MAC answers from one
    // address at a time. Two at once would be the duplicate case that
    // clonedMacShowsOneRowThatNamesTheOtherAddress covers.
    m_lab->StartSim(0, SimArgs({"192.168.10.77", "255.255.255.0", "00:1A:2B:3C:4D:01", "A2"}));
    // Sent by itself, not through the refresh button: a refresh empties the list first, and then
    // there would be no old row left to keep.
    m_windows->frmNetvia->SendUdpBroadcast("255.255.255.255", AsBytes(wire::Setup));
    QTRY_COMPARE(Cell(row, 0), QStringLiteral("192.168.10.77"));
    QCOMPARE(Cell(row, 3).trimmed(), QStringLiteral("A2"));
    QCOMPARE(Rows()->rowCount(), 2);
    // The records are counted as well as the rows, so a leftover record with the old address would
    // show even if the list hid it.
    QCOMPARE(m_windows->frmNetvia->Devices().size(), 2u);
}

// Covers one MAC behind two addresses: the list keeps one row per MAC, so three modules give two
// rows, and the row of the shared MAC has to tell of the address it is not showing at the moment.
void TestMainWindow::clonedMacShowsOneRowThatNamesTheOtherAddress()
{
    // Two modules with the same MAC: each answers the directed and the limited broadcast, so
    // the one row flips between their addresses as the replies come in.
    m_lab = std::make_unique<Lab>(std::vector<std::string>{"192.168.10.1/24"});
    const int first = m_lab->StartSim(0, SimArgs({"192.168.10.50", "255.255.255.0", "00:1A:2B:3C:4D:01", "A"}));
    const int second = m_lab->StartSim(0, SimArgs({"192.168.10.60", "255.255.255.0", "00:1A:2B:3C:4D:01", "B"}));
    m_lab->StartSim(0, SimArgs({"192.168.10.70", "255.255.255.0", "00:1A:2B:3C:4D:02", "C"}));
    Start();
    QVERIFY(m_lab->WaitForLog(first, "255.255.255.255"));
    QVERIFY(m_lab->WaitForLog(second, "255.255.255.255"));
    // Three simulators answering two requests each make six replies. Waiting for all of them
    // matters because the cloned row changes its address with each reply; once the sixth is
    // handled, nothing is left that could flip the row during the checks.
    QTRY_COMPARE(m_windows->frmNetvia->Devices().RepliesHandled(), std::size_t(6));

    QLabel *status = Control<QLabel>("StatusBar1Panel0");
    QTRY_COMPARE(status->text(), QStringLiteral("2 módulos, 1 MAC duplicado"));
    // The accessible name is kept equal to the visible text, so a screen reader announces the
    // duplicate too.
    QCOMPARE(status->accessibleName(), status->text());
    QCOMPARE(Rows()->rowCount(), 2);

    // The clone's address cell names the other address and takes the error colour; the other
    // row is as ever.
    const int cloned = int(Column(Rows(), 1).indexOf(QStringLiteral("00.1A.2B.3C.4D.01")));
    // indexOf gives -1 for a MAC that is not listed, which must be caught before the value is used
    // as a row.
    QVERIFY(cloned >= 0);
    const QModelIndex address = Rows()->index(cloned, 0);
    // Which of the two replies came last is not fixed, so the expected "other" address is worked
    // out from the one shown: if the cell says .50 the tip must name .60, and the other way round.
    const QString other = address.data().toString() == QStringLiteral("192.168.10.50")
                              ? QStringLiteral("192.168.10.60")
                              : QStringLiteral("192.168.10.50");
    QCOMPARE(address.data(Qt::ToolTipRole).toString(), QStringLiteral("MAC também respondeu de ") + other);
    QCOMPARE(address.data(Qt::ForegroundRole).value<QColor>(), DeviceListModel::ErrorColour());
    const QModelIndex single = Rows()->index(RowOf(QStringLiteral("192.168.10.70")), 0);
    QVERIFY(single.data(Qt::ToolTipRole).isNull());
    QVERIFY(single.data(Qt::ForegroundRole).isNull());
    // The mark belongs to the address cell; the MAC cell of the same row carries no tip.
    QVERIFY(Rows()->index(cloned, 1).data(Qt::ToolTipRole).isNull());

    // The status bar gives its text the window's width.
    QVERIFY(status->width() >= status->fontMetrics().horizontalAdvance(status->text()));
    // More than half of the window's width, so the label gets the free room of the bar and is not
    // squeezed to a small panel.
    QVERIFY(status->width() > m_windows->frmNetvia->width() / 2);

    // A refresh forgets what the earlier sweep saw; the clone shows up again.
    QSignalSpy rebuilt(Rows(), &QAbstractItemModel::modelReset);
    QTest::mouseClick(Control<QPushButton>("btnUpdateList"), Qt::LeftButton);
    // Compared without waiting, directly after the click: the list is emptied within the click
    // itself, and so is the count on the next line. Replies cannot have been handled in between,
    // as no event loop has run.
    QCOMPARE(rebuilt.count(), 1);
    QCOMPARE(status->text(), QStringLiteral("0 módulos"));
    QTRY_COMPARE(status->text(), QStringLiteral("2 módulos, 1 MAC duplicado"));
}

// Two modules, one reset: the RESET must reach the selected module alone, and the list must be
// emptied once and refilled without the module that is restarting.
void TestMainWindow::resetGoesToTheSelectedModuleAndRebuildsTheList()
{
    m_lab = std::make_unique<Lab>(std::vector<std::string>{"192.168.10.1/24"});
    const int first = m_lab->StartSim(0, SimArgs({"192.168.10.50", "255.255.255.0", "00:1A:2B:3C:4D:01", "A"}));
    const int second = m_lab->StartSim(0, SimArgs({"192.168.10.51", "255.255.255.0", "00:1A:2B:3C:4D:02", "B"}));
    Start();
    QTRY_COMPARE(Rows()->rowCount(), 2);
    // Needed before the reset: a reply of module B to the start-up sweep, still waiting to be
    // read, would put B back into the emptied list, and the single-row expectation below would
    // fail by chance.
    QVERIFY(StartUpAnswersHandled({first, second}));
    Select(RowOf(QStringLiteral("192.168.10.51")));
    QTRY_VERIFY(Control<QPushButton>("btnReset")->isEnabled());

    QSignalSpy rebuilt(Rows(), &QAbstractItemModel::modelReset);
    // The other module's request log serves as a clock. Its length before the reset is the base
    // for counting the sweeps that follow.
    const qsizetype setupsBefore = Heard(first, wire::Setup).size();
    Control<QPushButton>("btnReset")->click();
    // The simulator's own log is the proof that the request arrived; the window's state would show
    // only that it was sent.
    QVERIFY(m_lab->WaitForLog(second, "RESET"));
    QCOMPARE(rebuilt.count(), 1);
    // The list was emptied and rebuilt by the sweep; the restarting module is silent for now,
    // also once the next sweep (two requests more) has been answered by the other module.
    QTRY_COMPARE(Rows()->rowCount(), 1);
    // Each sweep on this one-card PC reaches a module as two requests, the directed broadcast and
    // the limited one, so four more than before means that two full sweeps have gone by since the
    // reset.
    QTRY_VERIFY(Heard(first, wire::Setup).size() >= setupsBefore + 4);
    QTRY_VERIFY(Main().Devices().RepliesHandled() >= 4);
    QCOMPARE(Rows()->rowCount(), 1);
    QCOMPARE(Cell(0, 0), QStringLiteral("192.168.10.50"));
    // The restarting module is not listed, so its selection cannot be kept: the list is left
    // without one, or, once it has filled again, with its first row selected.
    const QModelIndexList selected = List()->selectionModel()->selectedRows();
    QVERIFY(selected.isEmpty() || (selected.size() == 1 && selected.front().row() == 0));
    // Checked against each line the unselected module logged, with the offending line as the
    // failure text.
    for (const auto &line : m_lab->LogLines(first))
        QVERIFY2(line.find("RESET") == std::string::npos, line.c_str());
    QVERIFY(Messages().isEmpty());
}

// Checks that the order on screen and the records behind it stay matched: after sorting, the
// details, the web page and the dialog must all use the record of the row that is visible, not the
// one with the same number in order of arrival.
void TestMainWindow::sortingKeepsRowsBoundToTheirRecords()
{
    m_lab = std::make_unique<Lab>(std::vector<std::string>{"10.0.0.1/24"});
    // Answer order, names and addresses all disagree, so each sort is visible.
    m_lab->StartSim(0, SimArgs({"10.0.0.10", "255.255.255.0", "00:1A:2B:3C:4D:03", "bravo"}));
    m_lab->StartSim(0, SimArgs({"10.0.0.9", "255.255.255.0", "00:1A:2B:3C:4D:01", "Charlie"}));
    m_lab->StartSim(0, SimArgs({"10.0.0.100", "255.255.255.0", "00:1A:2B:3C:4D:02", "alfa"}));
    Start();
    QTRY_COMPARE(Rows()->rowCount(), 3);
    QHeaderView *header = List()->horizontalHeader();
    // Clicks a header the way a user would. The point lies 10 pixels into the section, clear of
    // its left border, where a press would start resizing columns.
    const auto click = [&](int column) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 10, header->height() / 2));
    };
    // Names without their padding, since blanks at the end are not what the sort tests are about.
    const auto names = [&] {
        QStringList texts;
        for (const QString &name : Column(Rows(), 3))
            texts << name.trimmed();
        return texts;
    };

    click(0);
    QCOMPARE(Column(Rows(), 0), (QStringList{QStringLiteral("10.0.0.9"), QStringLiteral("10.0.0.10"), QStringLiteral("10.0.0.100")}));
    QCOMPARE(names(), (QStringList{QStringLiteral("Charlie"), QStringLiteral("bravo"), QStringLiteral("alfa")}));
    // A second click on the same header turns the order round; a first click on another column, as
    // with 3 and 1 below, starts in ascending order.
    click(0);
    QCOMPARE(Column(Rows(), 0), (QStringList{QStringLiteral("10.0.0.100"), QStringLiteral("10.0.0.10"), QStringLiteral("10.0.0.9")}));
    click(3);
    // Upper and lower case do not matter here: compared by character code, "Charlie" would come
    // first because capitals precede small letters.
    QCOMPARE(names(), (QStringList{QStringLiteral("alfa"), QStringLiteral("bravo"), QStringLiteral("Charlie")}));
    click(1);
    QCOMPARE(Column(Rows(), 1).first(), QStringLiteral("00.1A.2B.3C.4D.01"));

    // Sorted by MAC the first row is 10.0.0.9, the second module that answered: every action
    // takes that row's record.
    Select(0);
    QTRY_COMPARE(Detail("lblIp"), QStringLiteral("10.0.0.9"));
    Control<QToolButton>("btnToolOpenWeb")->click();
    // Comparing the whole list also shows that the page was opened exactly once.
    QCOMPARE(m_opened, QList<QUrl>{QUrl(QStringLiteral("http://10.0.0.9"))});
    std::string configured;
    WhenModal closer(m_windows->frmConfig, [&] {
        configured = IpText(m_windows->frmConfig->Device);
        m_windows->frmConfig->reject();
    });
    Control<QPushButton>("btnConfig")->click();
    QTRY_COMPARE(closer.shown, 1);
    QCOMPARE(configured, std::string("10.0.0.9"));

    // Replies that arrive while sorted land in order, and the sort survives a sweep.
    Control<QPushButton>("btnUpdateList")->click();
    QTRY_COMPARE(Rows()->rowCount(), 3);
    // The sort column set before the refresh is still in force: the replies of the new sweep were
    // put in MAC order without another click on the header.
    QCOMPARE(Column(Rows(), 1).first(), QStringLiteral("00.1A.2B.3C.4D.01"));
}

// Gives the window one network that cannot be reached beside the real one. The failure must be
// reported once with its address and cause, and the module on the good network must be listed all
// the same.
void TestMainWindow::sweepErrorIsShownAndTheWindowGoesOn()
{
    m_lab = std::make_unique<Lab>(std::vector<std::string>{"192.168.10.1/24"});
    m_lab->StartSim(0, SimArgs({"192.168.10.50", "255.255.255.0", "00:1A:2B:3C:4D:01", "A"}));
    TfrmNetvia::Options options;
    // A network the PC has no route to: its request fails, the others still go out.
    options.interfaces = [] {
        auto list = QuobitUtils::ReadInterfaceList();
        list.insert(list.begin(), {"172.16.0.1", "255.255.0.0"});
        return list;
    };
    Start(options);
    // Exactly one message, even though other requests of the same sweep go out without trouble.
    QTRY_COMPARE(Messages().size(), 1);
    QVERIFY2(Messages().first().contains(QStringLiteral("172.16.255.255")), qPrintable(Messages().first()));
    // The cause is the operating system's own error text, so this expectation depends on the
    // system's messages being in English.
    QVERIFY2(Messages().first().contains(QStringLiteral("Network is unreachable")), qPrintable(Messages().first()));
    QTRY_COMPARE(Rows()->rowCount(), 1);
    QVERIFY(m_windows->frmNetvia->isVisible());
}

void TestMainWindow::configuringAModuleBehindTheSecondCardReachesIt()
{
    // The PC's route for 255.255.255.255 names its first card; the module behind the second is
    // set up for another network, so only a limited broadcast out of that card reaches it.
    m_lab = std::make_unique<Lab>(std::vector<std::string>{"192.168.10.1/24", "10.20.0.1/16"});
    const int sim = m_lab->StartSim(1, SimArgs({"172.16.2.5", "255.255.255.0", "00:1A:2B:3C:4D:02", "B"}));
    Start();
    QTRY_COMPARE(Rows()->rowCount(), 1);
    Select(0);
    QTRY_VERIFY(Control<QPushButton>("btnConfig")->isEnabled());

    // Nothing is edited before saving: what matters is which card the CHANGE leaves by, and
    // sending the record as it was read is enough for that.
    WhenModal save(m_windows->frmConfig, [this] {
        QTest::mouseClick(m_windows->frmConfig->findChild<QPushButton *>(QStringLiteral("btnSave")),
                          Qt::LeftButton);
    });
    QTest::mouseClick(Control<QPushButton>("btnConfig"), Qt::LeftButton);
    QTRY_COMPARE(save.shown, 1);
    // The module's log gains a CHANGE only if the datagram went out of the second card, since that
    // is the segment the simulator listens on.
    QVERIFY(m_lab->WaitForLog(sim, "CHANGE"));
    QTRY_COMPARE(Rows()->rowCount(), 1); // the sweep after the save finds it again
    QVERIFY2(Messages().isEmpty(), qPrintable(Messages().join(QLatin1Char('\n'))));
}

// The first window holds the UDP port without sharing it, so a second set of windows cannot be
// created. The result is an empty optional and a single message, with no half-built window left to
// close.
void TestMainWindow::secondInstanceFailsToBind()
{
    m_lab = std::make_unique<Lab>(std::vector<std::string>{"192.168.10.1/24"});
    Start();
    QCOMPARE(m_windows->frmNetvia->windowTitle(), QStringLiteral("Quobit - Netvia v1.19"));

    auto second = CreateNetviaWindows();
    QVERIFY(!second.has_value());
    // The expected text is built from data and length, so it does not rely on a terminating null
    // behind BindErrorMessage.
    QCOMPARE(Messages(), QStringList{QString::fromLatin1(BindErrorMessage.data(),
                                                         qsizetype(BindErrorMessage.size()))});
}

// The windows are created by hand here and not with Start(), because the spy has to be attached
// after the model exists but before show(); otherwise the first sweep could go by uncounted.
void TestMainWindow::startSweepsOnce()
{
    m_lab = std::make_unique<Lab>(std::vector<std::string>{"192.168.10.1/24"});
    const int sim = m_lab->StartSim(0, SimArgs({"192.168.10.50", "255.255.255.0", "00:1A:2B:3C:4D:01", "A"}));
    // Must come before the windows are created: creating them binds the UDP port, and that has to
    // happen on the lab's PC.
    m_lab->EnterPc();
    m_windows = CreateNetviaWindows();
    QVERIFY(m_windows.has_value());
    QSignalSpy sweeps(Rows(), &QAbstractItemModel::modelReset);
    m_windows->frmNetvia->show();
    // A timer started after the showing's fallback timer, with the same interval, runs after it.
    bool fallbackDone = false;
    // Started right after show() with the same interval as the window's own fallback. When the
    // flag is set, the fallback has had its turn too, so a second sweep would already be counted.
    QTimer::singleShot(TfrmNetvia::ActivationGrace, [&] { fallbackDone = true; });
    QTRY_COMPARE(Rows()->rowCount(), 1);
    // One model reset stands for one sweep, as each sweep empties the list first.
    QCOMPARE(sweeps.count(), 1);

    // Neither a later activation nor the fallback for desktops that never activate a new
    // window sweeps again.
    QVERIFY(QTest::qWaitForWindowActive(m_windows->frmNetvia.get()));
    m_windows->frmNetvia->activateWindow();
    QTRY_VERIFY(fallbackDone);
    // Lets work queued by the fallback timer run before the final count is taken.
    QCoreApplication::processEvents();
    QCOMPARE(sweeps.count(), 1);
    int setups = 0;
    for (const auto &line : m_lab->LogLines(sim))
        setups += line.ends_with("5345545550") ? 1 : 0;
    QCOMPARE(setups, 2); // the segment's broadcast and the limited one, once each
}

void TestMainWindow::aboutLeavesTheListAndBothExitsClose()
{
    m_lab = std::make_unique<Lab>(std::vector<std::string>{"192.168.10.1/24"});
    m_lab->StartSim(0, SimArgs({"192.168.10.50", "255.255.255.0", "00:1A:2B:3C:4D:01", "A"}));
    Start();
    QTRY_COMPARE(Rows()->rowCount(), 1);
    Select(0);

    // The About box, from the toolbar and from the menu; closing it changes nothing.
    const std::vector<std::function<void()>> ways{
        [&] { Control<QToolButton>("btnToolAbout")->click(); },
        [&] { Control<QAction>("mnuSobre")->trigger(); },
    };
    for (const auto &way : ways) {
        WhenModal closer(m_windows->frmAbout, [&] { m_windows->frmAbout->close(); });
        way();
        QTRY_COMPARE(closer.shown, 1);
        QCOMPARE(Rows()->rowCount(), 1);
        QCOMPARE(List()->selectionModel()->selectedRows().value(0).row(), 0);
    }

    // "Sair" in the menu closes the window like the toolbar's exit button.
    for (const char *exit : {"mnuSair", "btnToolExit"}) {
        // Shown again at the start of each round because the exit tried in the previous round has
        // closed the window.
        m_windows->frmNetvia->show();
        QVERIFY(m_windows->frmNetvia->isVisible());
        // "btnToolExit" is a tool button and no action, so the action lookup gives null for it and
        // the other branch clicks it. "mnuSair" is found as an action and triggered.
        if (auto *action = Control<QAction>(exit))
            action->trigger();
        else
            Control<QToolButton>(exit)->click();
        QTRY_VERIFY2(!m_windows->frmNetvia->isVisible(), exit);
    }
}

// Adds up the replies each simulator says it sent and waits until the window has handled just as
// many. Two simulators that log one reply to each of the two requests make 4. Call it before
// anything else makes the modules answer, so that the sums stand for the start-up sweep. The
// result is false if the numbers have not met within 10 seconds.
bool TestMainWindow::StartUpAnswersHandled(std::initializer_list<int> sims)
{
    return QTest::qWaitFor(
        [&] {
            std::size_t sent = 0;
            for (const int sim : sims) {
                const std::vector<std::size_t> counts = SentCounts(sim);
                // SentCounts has one entry per answered request. With fewer than two entries the
                // second request of the sweep is still open, and a sum taken now could match too
                // early, for example 1 handled of 1 sent.
                if (counts.size() < 2)
                    return false;
                for (const std::size_t replies : counts)
                    sent += replies;
            }
            return Main().Devices().RepliesHandled() == sent;
        },
        10000);
}

// One simulator process plays all the modules, counting address, MAC and name upwards: module n
// has the address 192.168.10.(49+n) and the name "Linha-n", so .90 is "Linha-41". The result is
// the simulator's number, for use with its log or StopSim.
int TestMainWindow::StartWithModules(int count)
{
    m_lab = std::make_unique<Lab>(std::vector<std::string>{"192.168.10.1/24"});
    const int sim = m_lab->StartSim(0, {"--ip", "192.168.10.50", "--count", std::to_string(count),
                                        "--mac", "00:1A:2B:3C:4D:01", "--name", "Linha-%n"});
    Start();
    // The waiting macro contains a plain return, which does not compile in a function that returns
    // int, so it is wrapped in a lambda called on the spot. A timeout is recorded as a failure,
    // but it leaves the lambda only: this function still returns the simulator's number and the
    // calling test runs on.
    [&] { QTRY_COMPARE(Rows()->rowCount(), count); }();
    return sim;
}

// Each row lists the controls that hold the focus after one, two, three and four presses. Both
// directions end on lvDevices, which closes the round, and the second is the first walked
// backwards.
void TestMainWindow::tabLeavesTheList_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("focus");

    QTest::newRow("Tab") << "Tab"
                         << QStringList{QStringLiteral("btnUpdateList"), QStringLiteral("btnConfig"),
                                        QStringLiteral("btnReset"), QStringLiteral("lvDevices")};
    QTest::newRow("Shift+Tab") << "Shift+Tab"
                               << QStringList{QStringLiteral("btnReset"), QStringLiteral("btnConfig"),
                                              QStringLiteral("btnUpdateList"),
                                              QStringLiteral("lvDevices")};
}

void TestMainWindow::tabLeavesTheList()
{
    QFETCH(QString, key);
    QFETCH(QStringList, focus);

    StartWithModules(3);
    Select(1);
    // Waited for because Tab passes over disabled widgets: before the selection has enabled
    // Configurar and Reset, the walk would be two stops shorter.
    QTRY_VERIFY(Control<QPushButton>("btnReset")->isEnabled());
    QCOMPARE(FocusName(), QStringLiteral("lvDevices"));

    // Round the window and back into the list; the selected module stays the same throughout.
    QStringList walked;
    // The names are collected and compared as one list afterwards, so a failure shows the complete
    // path taken. The selection is checked after each press, which catches a Tab that moves
    // between cells or rows instead of leaving the list.
    for (qsizetype i = 0; i < focus.size(); ++i) {
        Press(key);
        walked << FocusName();
        QCOMPARE(SelectedRow(), 1);
    }
    QCOMPARE(walked, focus);
    // The current index, from which arrow keys move on, must have stayed on the row as well; it is
    // kept separately from the selection.
    QCOMPARE(List()->currentIndex().row(), 1);
}

// Start and end rows for a list of five modules, numbered 0 to 4. Page Down from 0 reaches 4 and
// Page Up from 4 reaches 0 because all five rows fit on one page; with more modules than fit,
// these two expectations would change.
void TestMainWindow::listKeysMoveBetweenRows_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("to");

    QTest::newRow("Down") << 0 << "Down" << 1;
    QTest::newRow("Up") << 2 << "Up" << 1;
    QTest::newRow("End goes to the last row") << 1 << "End" << 4;
    QTest::newRow("Home goes to the first row") << 3 << "Home" << 0;
    QTest::newRow("Page Down") << 0 << "PgDown" << 4;
    QTest::newRow("Page Up") << 4 << "PgUp" << 0;
    QTest::newRow("Right keeps the row") << 2 << "Right" << 2;
}

void TestMainWindow::listKeysMoveBetweenRows()
{
    QFETCH(int, from);
    QFETCH(QString, key);
    QFETCH(int, to);

    StartWithModules(5);
    Select(from);
    // Confirms the starting point, so a failure after the key press can be blamed on the key.
    QCOMPARE(SelectedRow(), from);
    Press(key);
    QCOMPARE(SelectedRow(), to);
    QCOMPARE(FocusName(), QStringLiteral("lvDevices"));
    // The details follow the selected module.
    QTRY_COMPARE(Detail("lblIp"), Cell(to, 0));
}

// "keys" is a sequence of key presses separated by blanks, all starting from the list with a
// module selected. "outcome" is a label that the test turns into expectations. The F10 rows fix
// the order of the menu bar: configure, automatic refresh, About, quit, with Left from the first
// item coming round to the last.
void TestMainWindow::keyboardReachesEveryCommand_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("outcome");

    // From the list, with a module selected.
    QTest::newRow("Alt+C configures") << "Alt+C" << "configure";
    QTest::newRow("F10 then Enter configures") << "F10 Return" << "configure";
    QTest::newRow("Enter in the list configures") << "Return" << "configure";
    QTest::newRow("the Configurar button") << "Tab Tab Space" << "configure";
    QTest::newRow("Alt+S opens About") << "Alt+S" << "about";
    QTest::newRow("F10, Right, Enter watches the list") << "F10 Right Return" << "watch";
    QTest::newRow("Alt+U watches the list") << "Alt+U" << "watch";
    QTest::newRow("F10, Right twice, Enter opens About") << "F10 Right Right Return" << "about";
    QTest::newRow("F10, then an item's letter") << "F10 S" << "about";
    QTest::newRow("Alt+R quits") << "Alt+R" << "quit";
    QTest::newRow("F10 to the last item quits") << "F10 Right Right Right Return" << "quit";
    QTest::newRow("F10, Left comes round to the last item") << "F10 Left Space" << "quit";
    QTest::newRow("the Atualizar button") << "Tab Space" << "sweep";
    QTest::newRow("the Reset button") << "Tab Tab Tab Space" << "reset";
    QTest::newRow("Escape leaves the menu bar") << "F10 Escape" << "list";
    QTest::newRow("F10 again leaves it too") << "F10 F10" << "list";
}

// Tests the effect that is wanted and also that none of the others happened: each row checks both
// dialogs, the sweep count, the automatic refresh and the window's visibility. A key that did two
// things at once would be caught.
void TestMainWindow::keyboardReachesEveryCommand()
{
    QFETCH(QString, keys);
    QFETCH(QString, outcome);

    const int sim = StartWithModules(1);
    Select(0);
    QTRY_VERIFY(Control<QAction>("mnuConfig")->isEnabled());
    QSignalSpy sweeps(Rows(), &QAbstractItemModel::modelReset);
    // Both dialogs are watched in each row, whichever is expected. If the wrong one opened
    // unwatched, it would wait for input and the test would not get any further.
    WhenModal configure(m_windows->frmConfig, [this] { m_windows->frmConfig->reject(); });
    WhenModal about(m_windows->frmAbout, [this] { m_windows->frmAbout->reject(); });

    Press(keys);
    if (outcome == QLatin1String("quit"))
        QTRY_VERIFY(!m_windows->frmNetvia->isVisible());
    else
        QVERIFY(m_windows->frmNetvia->isVisible());
    QCOMPARE(configure.shown, outcome == QLatin1String("configure") ? 1 : 0);
    QCOMPARE(about.shown, outcome == QLatin1String("about") ? 1 : 0);
    // A reset also empties and refills the list, so "reset" and "sweep" both expect one model
    // reset. The others expect none at this point, including "watch": switching automatic refresh
    // on does not itself empty the list at once.
    if (outcome == QLatin1String("sweep") || outcome == QLatin1String("reset"))
        QTRY_COMPARE(sweeps.count(), 1);
    else
        QCOMPARE(sweeps.count(), 0);
    // Tells the two sweeping outcomes apart: for a reset, the module must have logged the RESET as
    // well.
    if (outcome == QLatin1String("reset"))
        QVERIFY(m_lab->WaitForLog(sim, "RESET"));
    QCOMPARE(m_windows->frmNetvia->AutoRefreshing(), outcome == QLatin1String("watch"));
    if (outcome == QLatin1String("list")) {
        QCOMPARE(FocusName(), QStringLiteral("lvDevices"));
        // Leaving the menu bar means more than getting the focus back: no menu item may stay
        // highlighted, or the next arrow key would go to the bar.
        QCOMPARE(m_windows->frmNetvia->menuBar()->activeAction(), nullptr);
    }
    QVERIFY(Messages().isEmpty());
}

// The ten W's are a very wide name for the column, so that cell is cut, while the one-letter name
// and the addresses fit. The three hovers cover a cut text, a text that fits and a name that fits.
void TestMainWindow::cutTextShowsWholeInItsTooltip()
{
    m_lab = std::make_unique<Lab>(std::vector<std::string>{"192.168.10.1/24"});
    m_lab->StartSim(0, SimArgs({"192.168.10.50", "255.255.255.0", "00:1A:2B:3C:4D:01", "WWWWWWWWWW"}));
    m_lab->StartSim(0, SimArgs({"192.168.10.51", "255.255.255.0", "00:1A:2B:3C:4D:02", "A"}));
    Start();
    QTRY_COMPARE(Rows()->rowCount(), 2);
    const int wide = RowOf(QStringLiteral("192.168.10.50"));
    const int narrow = RowOf(QStringLiteral("192.168.10.51"));
    QCOMPARE(Rows()->index(wide, 3).data(Qt::ToolTipRole).toString(), QStringLiteral("WWWWWWWWWW"));

    // The mouse rests on a cell: a cut text shows whole, a name in full anyway, a text that fits
    // (an address) nothing.
    const auto hover = [&](int row, int column) {
        // The move is sent to the viewport, where the cells are drawn, at the middle of the cell.
        // The tip comes up after a delay, which is why each hover is followed by a polling check.
        QTest::mouseMove(List()->viewport(), List()->visualRect(Rows()->index(row, column)).center());
    };
    hover(wide, 3);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), QStringLiteral("WWWWWWWWWW"));
    hover(narrow, 0);
    QTRY_VERIFY(!QToolTip::isVisible());
    hover(narrow, 3);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), QStringLiteral("A"));
    // Tooltips belong to the whole application, so this one is taken down before the next test
    // looks at the screen.
    QToolTip::hideText();
}

// The column "address" is the complete address expected both in the attempt to open it and in the
// error text. The About row builds it from TfrmAbout::WebAddress, so it follows a change of that
// constant.
void TestMainWindow::webPageThatCannotOpenIsReported_data()
{
    QTest::addColumn<bool>("fromAbout");
    QTest::addColumn<QString>("address");

    QTest::newRow("globe on the toolbar") << false << "http://192.168.10.50";
    QTest::newRow("link in the About box")
        << true << QStringLiteral("http://") + QLatin1String(TfrmAbout::WebAddress);
}

void TestMainWindow::webPageThatCannotOpenIsReported()
{
    QFETCH(bool, fromAbout);
    QFETCH(QString, address);

    StartWithModules(1);
    // With this off, the attempt is still recorded in m_opened but counts as failed, which is the
    // situation the message is for.
    m_browserStarts = false;
    Select(0);
    if (fromAbout) {
        // The click on the link happens inside the modal box, which is then rejected, so control
        // comes back here before the messages are compared.
        WhenModal click(m_windows->frmAbout, [this] {
            auto *link = m_windows->frmAbout->findChild<QLabel *>(QStringLiteral("lblLink"));
            QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
            m_windows->frmAbout->reject();
        });
        QTest::mouseClick(Control<QToolButton>("btnToolAbout"), Qt::LeftButton);
        QTRY_COMPARE(click.shown, 1);
    } else {
        QTRY_VERIFY(Control<QToolButton>("btnToolOpenWeb")->isEnabled());
        QTest::mouseClick(Control<QToolButton>("btnToolOpenWeb"), Qt::LeftButton);
    }
    // The attempt and the report are compared as complete lists: one try, one message, each with
    // the right address.
    QCOMPARE(m_opened, QList<QUrl>{QUrl(address)});
    QCOMPARE(Messages(),
             QStringList{QStringLiteral("Não foi possível abrir o navegador para ") + address});
}

// Compares the three buttons by geometry and not by pixels. The first button sets the left edge
// for the pictures and the others have to match it exactly, whatever the length of their captions.
void TestMainWindow::buttonPicturesLineUp()
{
    m_lab = std::make_unique<Lab>(std::vector<std::string>{"192.168.10.1/24"});
    Start();
    std::optional<int> pictureX;
    for (const char *name : {"btnUpdateList", "btnConfig", "btnReset"}) {
        // The cast gives null unless the button really is a PictureButton, whose PictureRect and
        // TextRect are used below.
        auto *button = qobject_cast<PictureButton *>(Control<QPushButton>(name));
        QVERIFY(button != nullptr);
        // The rectangles are relative to the button; shifting them by the button's position brings
        // all three into one coordinate system, where their left edges can be compared.
        const QRect picture = button->PictureRect().translated(button->pos());
        const QRect text = button->TextRect().translated(button->pos());
        if (!pictureX)
            pictureX = picture.x();
        QVERIFY2(picture.x() == *pictureX, name);
        // A gap between picture and text, and both inside the button.
        QVERIFY2(text.left() - picture.right() > 3, name);
        // The text area has to be exactly as wide as the caption without its outer blanks, so the
        // caption is neither cut nor given room it does not fill.
        QCOMPARE(text.width(), button->fontMetrics().horizontalAdvance(button->text().trimmed()));
        QVERIFY2(picture.left() > button->x() + 2 && text.right() < button->geometry().right() - 2,
                 name);
    }
}

// Checks the main window and both dialogs at three sizes. An icon can be non-null and still draw
// nothing, so the middle pixel must not be fully transparent at any of the sizes.
void TestMainWindow::everyWindowHasTheProgramIcon()
{
    m_lab = std::make_unique<Lab>(std::vector<std::string>{"192.168.10.1/24"});
    Start();
    for (const QWidget *window : {static_cast<QWidget *>(m_windows->frmNetvia.get()),
                                  static_cast<QWidget *>(m_windows->frmConfig),
                                  static_cast<QWidget *>(m_windows->frmAbout)}) {
        const QIcon icon = window->windowIcon();
        QVERIFY2(!icon.isNull(), qPrintable(window->objectName()));
        for (const int side : {16, 32, 48}) {
            const QImage image = icon.pixmap(side).toImage();
            QVERIFY(image.pixelColor(side / 2, side / 2).alpha() > 0);
        }
        // Compares the pictures at one size and not the QIcon objects, which have no equality
        // operator.
        QCOMPARE(icon.pixmap(32).toImage(), NetviaIcon().pixmap(32).toImage());
    }
}


void TestMainWindow::duplicateAddressesAreMarkedAndCounted()
{
    // Two modules set alike (different MACs, one address) and one on its own.
    m_lab = std::make_unique<Lab>(std::vector<std::string>{"192.168.10.1/24"});
    m_lab->StartSim(0, SimArgs({"192.168.10.50", "255.255.255.0", "00:1A:2B:3C:4D:01", "A"}));
    m_lab->StartSim(0, SimArgs({"192.168.10.50", "255.255.255.0", "00:1A:2B:3C:4D:02", "B"}));
    m_lab->StartSim(0, SimArgs({"192.168.10.60", "255.255.255.0", "00:1A:2B:3C:4D:03", "C"}));
    Start();
    QTRY_COMPARE(Rows()->rowCount(), 3);
    QLabel *status = Control<QLabel>("StatusBar1Panel0");
    // What is counted is the address in dispute, not the modules that share it: two modules on .50
    // make "1 endereço duplicado".
    QTRY_COMPARE(status->text(), QStringLiteral("3 módulos, 1 endereço duplicado"));
    QCOMPARE(status->accessibleName(), status->text());

    const QStringList macs = Column(Rows(), 1);
    // Finds a module's address cell by its MAC, since the address is the same for two of them. The
    // MAC column was read once before, so this holds while the rows keep their order; the test
    // neither sorts nor refreshes after that.
    const auto address = [&](const char *mac) {
        return Rows()->index(int(macs.indexOf(QLatin1String(mac))), 0);
    };
    QCOMPARE(address("00.1A.2B.3C.4D.01").data(Qt::ToolTipRole).toString(),
             QStringLiteral("Endereço também usado por 00.1A.2B.3C.4D.02"));
    QCOMPARE(address("00.1A.2B.3C.4D.02").data(Qt::ToolTipRole).toString(),
             QStringLiteral("Endereço também usado por 00.1A.2B.3C.4D.01"));
    for (const char *mac : {"00.1A.2B.3C.4D.01", "00.1A.2B.3C.4D.02"}) {
        QCOMPARE(address(mac).data(Qt::ForegroundRole).value<QColor>(), DeviceListModel::ErrorColour());
        // The reason for the mark is offered to screen readers in the same words as the tooltip,
        // because colour alone would not reach them.
        QCOMPARE(address(mac).data(Qt::AccessibleDescriptionRole), address(mac).data(Qt::ToolTipRole));
        // A shared address does not change the network state: the picture stays 1 and only colour
        // and tip are added.
        QCOMPARE(address(mac).data(DeviceListModel::ImageRole).toInt(), 1); // still on the network
    }
    QVERIFY(address("00.1A.2B.3C.4D.03").data(Qt::ForegroundRole).isNull());
    QVERIFY(address("00.1A.2B.3C.4D.03").data(Qt::ToolTipRole).isNull());
}

namespace {

// The context menu on screen, or none.
QMenu *OpenMenu()
{
    // The cast turns a popup of another kind into null as well, so callers can use the result both
    // to wait for a menu to open and to wait for it to be gone.
    return qobject_cast<QMenu *>(QApplication::activePopupWidget());
}

// A menu item's text as shown: no access-letter marks, no shortcut.
QString Shown(const QString &text)
{
    // Drops the access-key marks and everything from the tab on, where the shortcut stands:
    // "&Copiar", a tab and "Ctrl+C" come out as "Copiar".
    return QString(text).remove(QLatin1Char('&')).section(QLatin1Char('\t'), 0, 0);
}

// Separators are left out, so expected lists hold only what can be chosen, in menu order.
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
    // The click goes to the native window, not to the widget: a mouse event sent straight to a
    // widget would not bring about the context menu request that follows a real right click. The
    // position is given in the widget's coordinates and mapped here. The window has to be on
    // screen, as it has no handle before.
    QWidget *top = widget->window();
    QTest::mouseClick(top->windowHandle(), Qt::RightButton, {}, widget->mapTo(top, at));
}

// Clicks the middle of the item whose shown text matches exactly. It does not look at whether the
// item is enabled, which moduleOffTheNetworkCannotBeReset makes use of. If there is no such item a
// failure is recorded, but that ends this helper only and the calling test goes on. The menu must
// not be null, so callers wait for OpenMenu() first.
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

} // namespace

void TestMainWindow::listMenuActsOnTheRowUnderTheMouse()
{
    m_lab = std::make_unique<Lab>(std::vector<std::string>{"192.168.10.1/24"});
    m_lab->StartSim(0, SimArgs({"192.168.10.50", "255.255.255.0", "00:1A:2B:3C:4D:01", "A"}));
    m_lab->StartSim(0, SimArgs({"192.168.10.51", "255.255.255.0", "00:1A:2B:3C:4D:02", "Sala B"}));
    Start();
    QTRY_COMPARE(Rows()->rowCount(), 2);
    const int row = RowOf(QStringLiteral("192.168.10.51"));
    // With two rows, 1 - row is the other one. The right click therefore has to move the selection
    // before the commands can apply to the module under the mouse.
    Select(1 - row);

    // A right click selects the row under the mouse and offers the commands for it.
    RightClick(List()->viewport(),
                      List()->visualRect(Rows()->index(row, 2)).center());
    QTRY_VERIFY(OpenMenu() != nullptr);
    QCOMPARE(SelectedRow(), row);
    // The complete menu in order for a module on the PC's network. The entry that brings a module
    // onto the network is absent here; moduleOffTheNetworkIsBroughtOntoIt covers it.
    QCOMPARE(MenuTexts(OpenMenu()),
             (QStringList{QStringLiteral("Configurar"), QStringLiteral("Reiniciar"),
                          QStringLiteral("Abrir no navegador"),
                          QStringLiteral("Testar comunicação…"), QStringLiteral("Copiar"),
                          QStringLiteral("Exportar lista…"), QStringLiteral("Filtrar…"),
                          QStringLiteral("Atualizar"), QStringLiteral("Atualizar automaticamente")}));
    for (const QAction *item : OpenMenu()->actions())
        QVERIFY2(item->isEnabled(), qPrintable(item->text()));

    ClickItem(OpenMenu(), QStringLiteral("Copiar"));
    QTRY_VERIFY(OpenMenu() == nullptr);
    // The row goes to the clipboard as its four columns with tabs between them, so a spreadsheet
    // pastes it into four cells. The name comes without padding.
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QStringLiteral("192.168.10.51\t00.1A.2B.3C.4D.02\t1.05\tSala B"));

    RightClick(List()->viewport(),
                      List()->visualRect(Rows()->index(row, 0)).center());
    QTRY_VERIFY(OpenMenu() != nullptr);
    ClickItem(OpenMenu(), QStringLiteral("Abrir no navegador"));
    QTRY_COMPARE(m_opened, QList<QUrl>{QUrl(QStringLiteral("http://192.168.10.51"))});

    // "Configurar" opens the dialog on that module.
    std::string configured;
    WhenModal closer(m_windows->frmConfig, [&] {
        configured = IpText(m_windows->frmConfig->Device);
        m_windows->frmConfig->reject();
    });
    RightClick(List()->viewport(),
                      List()->visualRect(Rows()->index(row, 3)).center());
    QTRY_VERIFY(OpenMenu() != nullptr);
    ClickItem(OpenMenu(), QStringLiteral("Configurar"));
    QTRY_COMPARE(closer.shown, 1);
    QCOMPARE(configured, std::string("192.168.10.51"));

    // On the empty part of the list, with nothing selected, only what needs no module acts.
    List()->clearSelection();
    RightClick(List()->viewport(),
                      QPoint(5, List()->viewport()->height() - 5));
    QTRY_VERIFY(OpenMenu() != nullptr);
    QStringList enabled;
    // Collects what can still be used when no module is selected. Commands that need a module
    // remain in the menu but are disabled, so the enabled ones have to be filtered out here.
    for (const QAction *item : OpenMenu()->actions()) {
        if (!item->isSeparator() && item->isEnabled())
            enabled << Shown(item->text());
    }
    QCOMPARE(enabled, (QStringList{QStringLiteral("Exportar lista…"), QStringLiteral("Filtrar…"),
                                   QStringLiteral("Atualizar"),
                                   QStringLiteral("Atualizar automaticamente")}));
    QTest::keyClick(OpenMenu(), Qt::Key_Escape);
    QTRY_VERIFY(OpenMenu() == nullptr);
    QVERIFY2(Messages().isEmpty(), qPrintable(Messages().join(QLatin1Char('\n'))));
}

void TestMainWindow::listKeysCopyExportAndRefresh()
{
    m_lab = std::make_unique<Lab>(std::vector<std::string>{"192.168.10.1/24"});
    m_lab->StartSim(0, SimArgs({"192.168.10.50", "255.255.255.0", "00:1A:2B:3C:4D:01", "A"}));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("lista.csv"));
    int asked = 0;
    TfrmNetvia::Options options;
    // Takes the place of the file dialog: it counts the question and answers with a fixed path at
    // once, so no dialog has to be operated.
    options.chooseExportFile = [&](QWidget *, const QString &) {
        ++asked;
        return path;
    };
    Start(options);
    QTRY_COMPARE(Rows()->rowCount(), 1);
    Select(0);
    // Cleared so that a text left by an earlier test cannot pass for the result of Ctrl+C.
    QGuiApplication::clipboard()->clear();

    Press(QStringLiteral("Ctrl+C"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("192.168.10.50\t00.1A.2B.3C.4D.01\t1.05\tA"));
    Press(QStringLiteral("Ctrl+S"));
    QCOMPARE(asked, 1);
    QVERIFY(QFile::exists(path));
    // Attached only now, so it counts the refreshes made by F5 and not the start-up sweep.
    QSignalSpy rebuilt(Rows(), &QAbstractItemModel::modelReset);
    Press(QStringLiteral("F5"));
    QCOMPARE(rebuilt.count(), 1);
    QTRY_COMPARE(Rows()->rowCount(), 1);

    // The keys act with the focus on a button too, and the menu key opens the list's menu.
    Control<QPushButton>("btnUpdateList")->setFocus();
    Press(QStringLiteral("F5"));
    // The second F5 was pressed with the focus on a button, so the key works for the window as a
    // whole and not just inside the list.
    QCOMPARE(rebuilt.count(), 2);
    QTRY_COMPARE(Rows()->rowCount(), 1);
    Select(0);
    // The menu key: the desktop turns it into a keyboard context menu request for the focus.
    QWidget *focus = QApplication::focusWidget();
    // Select has brought the focus back from the button to the list; the event below is meant for
    // whichever widget has it, so this is checked first.
    QVERIFY(focus == List());
    // Sent as a finished context menu event with the reason Keyboard, because a simulated press of
    // the menu key would not be turned into one without the desktop's help.
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(), focus->mapToGlobal(QPoint()));
    QCoreApplication::sendEvent(focus, &key);
    QTRY_VERIFY(OpenMenu() != nullptr);
    // The first item works on a module, so its being enabled shows that the keyboard menu applies
    // to the selected row.
    QVERIFY(OpenMenu()->actions().front()->isEnabled());
    QTest::keyClick(OpenMenu(), Qt::Key_Escape);
    QTRY_VERIFY(OpenMenu() == nullptr);
    Press(QStringLiteral("Shift+F10"));
    QTRY_VERIFY(OpenMenu() != nullptr);
    QTest::keyClick(OpenMenu(), Qt::Key_Escape);
    QTRY_VERIFY(OpenMenu() == nullptr);
}

// The file name's ending picks the format. The English row is there for the CSV form, whose
// separator, byte order mark and headings differ with the language.
void TestMainWindow::exportedListReadsBackAsShown_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("english");
    QTest::newRow("CSV") << QStringLiteral("lista.csv") << false;
    QTest::newRow("JSON") << QStringLiteral("lista.json") << false;
    QTest::newRow("CSV in English") << QStringLiteral("list.csv") << true;
}

// Exports a sorted list, reads the file with a small parser of its own and compares it with the
// cells on screen. It then hands the file to netvia-cli as a plan and finally tries a path that
// cannot be written. Screen, file and command-line tool are thus checked against one another with
// the same three modules.
void TestMainWindow::exportedListReadsBackAsShown()
{
    QFETCH(QString, file);
    QFETCH(bool, english);
    QTranslator translator;
    if (english) {
        // Installed before Start(), so the windows are built with the English texts from the
        // beginning.
        QVERIFY(translator.load(QLocale(QLocale::English), QStringLiteral("netvia"), QStringLiteral("_"),
                                QStringLiteral(":/i18n")));
        QCoreApplication::installTranslator(&translator);
    }
    // Declared after the translator and therefore run before the translator is destroyed, also
    // when a check ends the test early. In the Portuguese rows nothing was installed and removing
    // it has no effect.
    const auto uninstall = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });
    m_lab = std::make_unique<Lab>(std::vector<std::string>{"10.0.0.1/24"});
    m_lab->StartSim(0, SimArgs({"10.0.0.10", "255.255.255.0", "00:1A:2B:3C:4D:03", "bravo"}));
    // This name has an accent, a comma and quotes, so it tests the encoding, the quoting around a
    // separator and the doubling of quotes in a single field.
    m_lab->StartSim(0, SimArgs({"10.0.0.9", "255.255.255.0", "00:1A:2B:3C:4D:01", "Café, \"C\""}));
    m_lab->StartSim(0, SimArgs({"10.0.0.100", "255.255.0.0", "00:1A:2B:3C:4D:02", "alfa"}));
    QTemporaryDir dir;
    QString path = dir.filePath(file);
    TfrmNetvia::Options options;
    // Returns the variable and not a fixed text: the end of the test points path at a folder that
    // does not exist and exports again through the same function.
    options.chooseExportFile = [&](QWidget *, const QString &) { return path; };
    options.endpoint.share = true; // as the program does: the command line reads the file beside it
    Start(options);
    QTRY_COMPARE(Rows()->rowCount(), 3);
    // Sorted by name: the file keeps the order the list shows.
    QHeaderView *header = List()->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(3) + 10, header->height() / 2));
    RightClick(List()->viewport(), QPoint(5, List()->viewport()->height() - 5));
    QTRY_VERIFY(OpenMenu() != nullptr);
    ClickItem(OpenMenu(), english ? QStringLiteral("Export list…") : QStringLiteral("Exportar lista…"));

    QFile exported(path);
    QTRY_VERIFY(exported.exists());
    QVERIFY(exported.open(QIODevice::ReadOnly));
    const QByteArray bytes = exported.readAll();
    // The common form for a module read from JSON, read from CSV or taken from the screen. The
    // defaulted comparison covers all four fields, so whole lists can be compared at once, order
    // included.
    struct Row
    {
        QString ip, mac, name;
        bool onNetwork;
        bool operator==(const Row &) const = default;
    };
    QList<Row> read;
    if (file.endsWith(QStringLiteral(".json"))) {
        // Text that is not valid JSON gives an empty object here, and the schema comparison then
        // fails with 0 against 1.
        const QJsonObject document = QJsonDocument::fromJson(bytes).object();
        QCOMPARE(document.value(QStringLiteral("schema")).toInt(), 1);
        for (const QJsonValue module : document.value(QStringLiteral("modules")).toArray()) {
            const QJsonObject m = module.toObject();
            read.append({m.value(QStringLiteral("ip")).toString(), m.value(QStringLiteral("mac")).toString(),
                         m.value(QStringLiteral("name")).toString(), m.value(QStringLiteral("onPcNetwork")).toBool()});
        }
    } else {
        // In Portuguese, what Excel in Brazil opens in columns: a byte order mark and ';'; in
        // English plain RFC 4180 with ','. A field with the separator or a quote is quoted,
        // quotes doubled.
        const QChar separator = english ? QLatin1Char(',') : QLatin1Char(';');
        // One comparison for both directions: the byte order mark must be there in Portuguese and
        // must be missing in English.
        QCOMPARE(bytes.startsWith("\xEF\xBB\xBF"), !english);
        // The three bytes of the byte order mark are cut off first, or they would stick to the
        // first heading. Skipping empty parts drops the piece behind the last line break.
        QStringList lines = QString::fromUtf8(english ? bytes : bytes.mid(3))
                                .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        // Headed in the window's language: the keys scripts read in English, the captions in
        // Portuguese (the dialog's own for the settings).
        QCOMPARE(lines.takeFirst(),
                 english ? QStringLiteral("ip,mac,firmware,name,nameHex,mask,gateway,serverPort,baudRate,"
                                          "protocol,protocolName,onPcNetwork,interface,duplicate")
                         : QStringLiteral("Endereço de Rede;MAC;Firmware;Nome do módulo;Nome em hexadecimal;"
                                          "Mascara de Sub-Rede;Gateway Padrão;Porta de Rede;Baud Rate;"
                                          "Protocolo;Nome do protocolo;Na rede do PC;Placa de rede;"
                                          "MAC duplicado"));
        // Splits a line character by character, with "quoted" telling whether the position is
        // inside quotes. The field "Café, ""C""" in its quotes is read like this: the first quote
        // opens, the comma counts as text, each doubled quote adds one quote, and the last one
        // closes, which leaves Café, "C".
        for (const QString &line : lines) {
            QStringList fields;
            QString field;
            bool quoted = false;
            for (qsizetype i = 0; i < line.size(); ++i) {
                const QChar c = line[i];
                // Has to be tested before the plain quote below. Inside quotes a pair stands for
                // one character of text; taken one at a time, the two would close and reopen the
                // field and the quote itself would be lost. The extra step of i passes over the
                // second of the pair.
                if (quoted && c == QLatin1Char('"') && i + 1 < line.size() && line[i + 1] == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else if (c == QLatin1Char('"')) {
                    quoted = !quoted;
                } else if (c == separator && !quoted) {
                    fields << field;
                    field.clear();
                } else {
                    field += c;
                }
            }
            // The last field has no separator behind it, so it is added after the loop; an empty
            // last field counts too.
            fields << field;
            QCOMPARE(fields.size(), 14);
            QCOMPARE(fields[12], QStringLiteral("pc0")); // the card it answered on
            QCOMPARE(fields.last(), QStringLiteral("false")); // no other device has its MAC
            // Picks the columns ip (0), mac (1), name (3) and onPcNetwork (11) of the fourteen in
            // the heading, to match what is taken from JSON and from the screen.
            read.append({fields.value(0), fields.value(1), fields.value(3), fields.value(11) == QStringLiteral("true")});
        }
    }
    QList<Row> shown;
    for (int row = 0; row < Rows()->rowCount(); ++row) {
        // The file writes MACs with colons and the list with dots, so the cell is converted before
        // the comparison. ImageRole 1 is the screen's form of "on the PC's network".
        shown.append({Cell(row, 0), Cell(row, 1).replace(QLatin1Char('.'), QLatin1Char(':')),
                      Cell(row, 3).trimmed(), Rows()->index(row, 0).data(DeviceListModel::ImageRole).toInt() == 1});
    }
    QCOMPARE(shown.size(), 3);
    QCOMPARE(shown.front().name, QStringLiteral("alfa"));
    QCOMPARE(shown.back().onNetwork, true);
    QCOMPARE(shown.front().onNetwork, false);
    QVERIFY(read == shown);

    // The file is a plan as it stands: netvia-cli apply reads it back, with nothing left out,
    // and finds every module as planned (beside the window, which shares the port with it).
    QProcess apply;
    // Both output channels go into one report, so a warning is found below no matter where the
    // tool prints it.
    apply.setProcessChannelMode(QProcess::MergedChannels);
    // Run inside the lab PC's network namespace, where the simulated modules can be reached. With
    // --dry-run the tool compares the plan with the modules without changing them.
    apply.start(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("exec"),
                                       QString::fromStdString(m_lab->PcNamespace()),
                                       QStringLiteral(NETVIA_CLI_PATH), QStringLiteral("apply"),
                                       QStringLiteral("--dry-run"), path});
    // Polled and not waited for with a blocking call, so the window beside it keeps handling its
    // events. The tool gets up to a minute.
    QTRY_VERIFY_WITH_TIMEOUT(apply.state() == QProcess::NotRunning, 60000);
    const QString report = QString::fromUtf8(apply.readAll());
    QVERIFY2(apply.exitStatus() == QProcess::NormalExit && apply.exitCode() == 0, qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("Dry run: 0 modules would get a CHANGE; nothing sent.")),
             qPrintable(report));
    QVERIFY2(!report.contains(QStringLiteral("warning")), qPrintable(report));

    // A file that cannot be written is reported.
    path = dir.filePath(QStringLiteral("missing/") + file);
    Press(QStringLiteral("Ctrl+S"));
    // Compared right after the key press: a file that cannot be written is reported before Ctrl+S
    // returns.
    QCOMPARE(Messages().size(), 1);
    const QString failed = english ? QStringLiteral("Could not write ") : QStringLiteral("Não foi possível gravar ");
    QVERIFY2(Messages().front().startsWith(failed + path), qPrintable(Messages().front()));
}

// Three endings of a saved change. The module takes it over; the module answers but keeps its name
// and port, as --ignore-change makes it do; or the module is stopped before the save and stays
// silent. The outcome texts name the module by what it answers with, so "NOVO" appears only in the
// first.
void TestMainWindow::changeOutcomeIsToldInTheStatusBar_data()
{
    QTest::addColumn<QStringList>("simulator");
    QTest::addColumn<bool>("stopBeforeSaving");
    QTest::addColumn<QString>("outcome");
    // The module by the name it now answers with, and its MAC.
    QTest::newRow("confirmed") << QStringList{} << false
                               << QStringLiteral("NOVO (00.1A.2B.3C.4D.01): configuração confirmada");
    QTest::newRow("different") << QStringList{QStringLiteral("--ignore-change"), QStringLiteral("name,port")} << false
                               << QStringLiteral("A (00.1A.2B.3C.4D.01) respondeu com outros valores: Porta de Rede, Nome do módulo");
    QTest::newRow("silent") << QStringList{} << true
                            << QStringLiteral("A (00.1A.2B.3C.4D.01) não respondeu em 3 s");
}

void TestMainWindow::changeOutcomeIsToldInTheStatusBar()
{
    QFETCH(QStringList, simulator);
    QFETCH(bool, stopBeforeSaving);
    QFETCH(QString, outcome);
    m_lab = std::make_unique<Lab>(std::vector<std::string>{"192.168.10.1/24"});
    auto args = SimArgs({"192.168.10.50", "255.255.255.0", "00:1A:2B:3C:4D:01", "A"});
    for (const QString &arg : simulator)
        args.push_back(arg.toStdString());
    const int sim = m_lab->StartSim(0, args);
    Start();
    QTRY_COMPARE(Rows()->rowCount(), 1);
    // The save starts new sweeps that are read as the module's answer, so the old values from the
    // start-up sweep must not still be under way.
    QVERIFY(StartUpAnswersHandled({sim}));
    Select(0);

    // A new name and port, typed into the dialog, saved with the mouse.
    TfrmConfig *dialog = m_windows->frmConfig;
    WhenModal edit(dialog, [&] {
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("edtDeviceName"));
        QTest::mouseClick(name, Qt::LeftButton);
        // Selects the old name, so that typing replaces it and is not added to it.
        QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
        Type(QStringLiteral("NOVO"));
        QTest::mouseClick(dialog->findChild<QLineEdit *>(QStringLiteral("edtServerPort")), Qt::LeftButton);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
        // Four backspaces from the end of the field remove a port of up to four digits before 4001
        // is typed.
        Type(QStringLiteral("\b\b\b\b4001"));
        // Stopped at the last moment: the module had to be listed and selected for the dialog to
        // open, but must not be there to answer the CHANGE.
        if (stopBeforeSaving)
            m_lab->StopSim(sim);
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnSave")), Qt::LeftButton);
    });
    QTest::mouseClick(Control<QPushButton>("btnConfig"), Qt::LeftButton);
    // No waiting is needed: the click returns only when the dialog has been closed, so the
    // callback has run by then. The status text on the following lines is likewise in place at
    // once.
    QCOMPARE(edit.shown, 1);
    QLabel *status = Control<QLabel>("StatusBar1Panel0");
    QCOMPARE(status->text(), QStringLiteral("Aguardando confirmação de A (00.1A.2B.3C.4D.01)…"));
    QCOMPARE(status->accessibleName(), status->text());
    // The count stays in sight beside it (the list was emptied for the sweeps that confirm it).
    QLabel *count = Control<QLabel>("StatusBar1Panel1");
    QVERIFY(count->isVisible());

    // Six seconds leave room for the silent case, in which the window itself waits 3 seconds
    // before it gives up.
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), outcome, 6000);
    QCOMPARE(status->accessibleName(), outcome);
    // The sweeps that look for the answer start with an empty list. A stopped module therefore
    // leaves a count of 0, and the other two rows a count of 1.
    QTRY_COMPARE(count->text(), stopBeforeSaving ? QStringLiteral("0 módulos") : QStringLiteral("1 módulo"));
    // A text the bar cannot show whole ends in "…" and is whole in the tooltip.
    const bool fits = status->fontMetrics().horizontalAdvance(outcome) < status->contentsRect().width() - 10;
    // The tooltip is set only for a text that does not fit, judged by its width in the label's
    // font with a margin of 10 pixels.
    QCOMPARE(status->toolTip(), fits ? QString() : outcome);
    // Guards the test itself: if the long outcome ever fitted the bar, the shortened case would no
    // longer be exercised and nobody would notice.
    QVERIFY2(!outcome.contains(QStringLiteral("outros valores")) || !fits, "the long outcome fits: pick a longer one");
    // Only what went wrong is also shown in a box.
    const QStringList boxes = outcome.endsWith(QStringLiteral("configuração confirmada"))
                                  ? QStringList{} : QStringList{outcome};
    QTRY_COMPARE(Messages(), boxes);
    if (!stopBeforeSaving) {
        const int row = RowOf(QStringLiteral("192.168.10.50"));
        QVERIFY(row >= 0);
        // The list shows what the module answers and not what was typed: the simulator that
        // ignores the change is still listed as "A".
        QCOMPARE(Cell(row, 3).trimmed(),
                 simulator.isEmpty() ? QStringLiteral("NOVO") : QStringLiteral("A"));
    }

    // The user's next refresh brings the count back.
    QTest::mouseClick(Control<QPushButton>("btnUpdateList"), Qt::LeftButton);
    QTRY_COMPARE(status->text(), stopBeforeSaving ? QStringLiteral("0 módulos") : QStringLiteral("1 módulo"));
    // The second panel is there only while an outcome takes up the first; once the count is back
    // in its usual place it must be hidden, or the count would appear twice.
    QVERIFY(!count->isVisible());
}

// The save fails because no card can send. The dialog must then open again with the typed values
// still in it, and a second save, with the card back, must go through. Both showings take place
// within the one click on btnConfig.
void TestMainWindow::changeThatCannotGoOutBringsTheDialogBack()
{
    MakeLab({"192.168.10.1/24"});
    const int sim = m_lab->StartSim(0, SimArgs({"192.168.10.50", "255.255.255.0", "00:1A:2B:3C:4D:01", "A"}));
    // While broken, the PC's only card is one the system does not have: nothing can go out.
    bool broken = false;
    TfrmNetvia::Options options;
    // Captures the flag by reference, so the callbacks below can take the network away and bring
    // it back while the window is running.
    options.interfaces = [&broken] {
        // An entry with an index and a name that no card of the lab has, so sending through it
        // must fail. The real list is used for start-up, where the flag is still false.
        if (broken)
            return std::vector<QuobitUtils::InterfaceEntry>{{"172.16.0.1", "255.255.0.0", 999, "nowhere"}};
        return QuobitUtils::ReadInterfaceList();
    };
    Start(options);
    QTRY_COMPARE(Rows()->rowCount(), 1);
    QVERIFY(StartUpAnswersHandled({sim}));
    Select(0);

    TfrmConfig *dialog = m_windows->frmConfig;
    const auto save = [dialog] {
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnSave")), Qt::LeftButton);
    };
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("edtDeviceName"));
    QString nameShownAgain;
    // Declared out here and filled inside the first callback, so that the watcher lives on through
    // the dialog's second showing and can be examined afterwards.
    std::unique_ptr<WhenModal> again;
    WhenModal first(dialog, [&] {
        QTest::mouseClick(name, Qt::LeftButton);
        QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
        Type(QStringLiteral("NOVO"));
        // Set only once the dialog is open, which keeps the start-up sweep unaffected.
        broken = true;
        // The dialog's next showing: what was typed is there; saved once the card is back.
        again = std::make_unique<WhenModal>(dialog, [&] {
            nameShownAgain = name->text();
            broken = false;
            save();
        });
        // Comes last in the callback: the second watcher must be in place before the save that
        // makes the dialog come back.
        save();
    });
    QTest::mouseClick(Control<QPushButton>("btnConfig"), Qt::LeftButton);
    QCOMPARE(first.shown, 1);
    QVERIFY(again && again->shown == 1);
    QCOMPARE(nameShownAgain.trimmed(), QStringLiteral("NOVO"));
    // One failed attempt gives one message, naming the limited broadcast address the change was
    // meant for.
    QCOMPARE(Messages().size(), 1);
    QVERIFY2(Messages().front().contains(QStringLiteral("255.255.255.255")), qPrintable(Messages().front()));

    QTRY_COMPARE_WITH_TIMEOUT(Control<QLabel>("StatusBar1Panel0")->text(),
                              QStringLiteral("NOVO (00.1A.2B.3C.4D.01): configuração confirmada"), 6000);
    // Exactly one CHANGE in the module's log: the failed save sent nothing that arrived, and the
    // second was not sent twice.
    QCOMPARE(Heard(sim, "CHANGE").size(), 1);
    QCOMPARE(Cell(RowOf(QStringLiteral("192.168.10.50")), 3).trimmed(), QStringLiteral("NOVO"));
}

// Follows a reset from the click to the module's return. The status must keep saying that the
// module is restarting while sweeps find only the other one, and change only when the module
// itself answers again.
void TestMainWindow::resetIsFollowedUntilTheModuleAnswers()
{
    m_lab = std::make_unique<Lab>(std::vector<std::string>{"192.168.10.1/24"});
    const int other = m_lab->StartSim(0, SimArgs({"192.168.10.50", "255.255.255.0", "00:1A:2B:3C:4D:01", "A"}));
    auto args = SimArgs({"192.168.10.51", "255.255.255.0", "00:1A:2B:3C:4D:02", "B"});
    // Silent long enough after the "RESET" that a loaded machine still sees the list without it.
    args.insert(args.end(), {"--reset-silence", "3"});
    const int restarting = m_lab->StartSim(0, args);
    Start();
    QTRY_COMPARE(Rows()->rowCount(), 2);
    // Both modules' start-up replies must be in, because a late one from the restarting module
    // would look like its return.
    QVERIFY(StartUpAnswersHandled({other, restarting}));
    Select(RowOf(QStringLiteral("192.168.10.51")));

    QTest::mouseClick(Control<QPushButton>("btnReset"), Qt::LeftButton);
    QLabel *status = Control<QLabel>("StatusBar1Panel0");
    QCOMPARE(status->text(), QStringLiteral("Reiniciando 192.168.10.51…"));
    // The sweeps that follow find the other module at once, the restarting one only once it is
    // back; the count stays away meanwhile.
    QTRY_COMPARE(Rows()->rowCount(), 1);
    // Checked a second time on purpose: the other module has been listed by now, and its reply
    // must not end the waiting or bring the module count back.
    QCOMPARE(status->text(), QStringLiteral("Reiniciando 192.168.10.51…"));
    QVERIFY(m_lab->WaitForLog(restarting, "RESET"));
    // Twelve seconds cover the 3 seconds of silence asked for above and the sweep that has to find
    // the module afterwards.
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Módulo 192.168.10.51 respondeu novamente"),
                              12000);
    QCOMPARE(status->accessibleName(), status->text());
    QCOMPARE(Rows()->rowCount(), 2);
    for (const auto &line : m_lab->LogLines(other))
        QVERIFY2(line.find("RESET") == std::string::npos, line.c_str());
    QVERIFY(Messages().isEmpty());
}

void TestMainWindow::moduleOffTheNetworkIsBroughtOntoIt()
{
    // A PC on two networks; a module set up for a third, behind the first card, and a module at
    // the top of the first network's range.
    m_lab = std::make_unique<Lab>(std::vector<std::string>{"192.168.10.1/24", "10.20.0.1/16"});
    auto args = SimArgs({"172.16.2.5", "255.255.255.0", "00:1A:2B:3C:4D:02", "LONGE"});
    // A gateway in the module's own old network. It cannot serve the new one, so the dialog must
    // not carry it over into its proposal.
    args.insert(args.end(), {"--gateway", "172.16.2.1"});
    const int far = m_lab->StartSim(0, args);
    const int top = m_lab->StartSim(0, SimArgs({"192.168.10.254", "255.255.255.0", "00:1A:2B:3C:4D:01", "TOPO"}));
    Start();
    QTRY_COMPARE(Rows()->rowCount(), 2);
    QVERIFY(StartUpAnswersHandled({far, top}));
    const int row = RowOf(QStringLiteral("172.16.2.5"));
    QTRY_COMPARE(Rows()->index(row, 0).data(DeviceListModel::ImageRole).toInt(), 2);
    QTRY_COMPARE(Control<QLabel>("StatusBar1Panel0")->text(), QStringLiteral("2 módulos, 1 fora da rede do PC"));

    // The menu offers the network of the card it answered on, the only one that reaches it.
    RightClick(List()->viewport(), List()->visualRect(Rows()->index(row, 1)).center());
    QTRY_VERIFY(OpenMenu() != nullptr);
    QVERIFY(MenuTexts(OpenMenu()).contains(QStringLiteral("Trazer para a rede do PC…")));

    // The dialog proposes the highest free address (.254 is taken), the network's mask and no
    // gateway (the module's lies elsewhere, the card has none there); the user gives one and
    // saves.
    TfrmConfig *dialog = m_windows->frmConfig;
    QStringList proposed;
    // Reads the twelve octet boxes (edtIp1 to edtIp4 and so on) as the dialog opens and joins each
    // group with dots. Four empty boxes come out as "...", which is how an empty gateway appears
    // in the expectation.
    WhenModal edit(dialog, [&] {
        for (const char *prefix : {"edtIp", "edtMask", "edtGateway"}) {
            QStringList octets;
            for (int i = 1; i <= 4; ++i)
                octets << dialog->findChild<QLineEdit *>(QLatin1String(prefix) + QString::number(i))->text();
            proposed << octets.join(QLatin1Char('.'));
        }
        QTest::mouseClick(dialog->findChild<QLineEdit *>(QStringLiteral("edtGateway1")), Qt::LeftButton);
        // The whole dotted address is typed from the first box on, as a user would enter it.
        Type(QStringLiteral("192.168.10.1"));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnSave")), Qt::LeftButton);
    });
    ClickItem(OpenMenu(), QStringLiteral("Trazer para a rede do PC…"));
    QTRY_COMPARE(edit.shown, 1);
    QCOMPARE(proposed, (QStringList{QStringLiteral("192.168.10.253"), QStringLiteral("255.255.255.0"),
                                    QStringLiteral("...")}));
    // The module is still at its old address when the change arrives, so it has to be reached by
    // broadcast on its own segment.
    QVERIFY(m_lab->WaitForLog(far, "CHANGE"));

    // Confirmed, and listed on the PC's network.
    QTRY_COMPARE_WITH_TIMEOUT(Control<QLabel>("StatusBar1Panel0")->text(),
                              QStringLiteral("LONGE (00.1A.2B.3C.4D.02): configuração confirmada"), 6000);
    // Looked up anew, because the module's address, and with it possibly its place, has changed.
    const int moved = RowOf(QStringLiteral("192.168.10.253"));
    QVERIFY(moved >= 0);
    QTRY_COMPARE(Rows()->index(moved, 0).data(DeviceListModel::ImageRole).toInt(), 1);

    // On the PC's network now: its menu no longer offers to bring it there.
    RightClick(List()->viewport(), List()->visualRect(Rows()->index(moved, 1)).center());
    QTRY_VERIFY(OpenMenu() != nullptr);
    QVERIFY(!MenuTexts(OpenMenu()).contains(QStringLiteral("Trazer para a rede do PC…")));
    QTest::keyClick(OpenMenu(), Qt::Key_Escape);
    QTRY_VERIFY(OpenMenu() == nullptr);
    QVERIFY2(Messages().isEmpty(), qPrintable(Messages().join(QLatin1Char('\n'))));
}

// Two cases that differ in the PC's default route. Without one the gateway boxes stay empty
// ("...") and the user types an address; with one, that gateway is proposed and nothing has to be
// typed.
void TestMainWindow::proposalOnThePcNetworkIsSendableAsItOpens_data()
{
    QTest::addColumn<QString>("pcRoute");  // a route the PC has on that card, if any
    QTest::addColumn<QString>("gateway");  // the gateway proposed
    QTest::addColumn<QString>("typed");    // the gateway the user types, if any
    QTest::newRow("no gateway: the user's choice") << QString() << "..." << "192.168.10.254";
    QTest::newRow("the PC's own gateway") << "default via 192.168.10.254" << "192.168.10.254"
                                          << QString();
}

void TestMainWindow::proposalOnThePcNetworkIsSendableAsItOpens()
{
    QFETCH(QString, pcRoute);
    QFETCH(QString, gateway);
    QFETCH(QString, typed);
    // The PC on 192.168.10.0/24, where the segment's own interface holds .254 (no module does);
    // a module set up for another network behind that card.
    m_lab = std::make_unique<Lab>(std::vector<std::string>{"192.168.10.1/24"});
    // Added before Start(), so the route is in place by the time the window looks at the PC's
    // network. An empty column means that the PC keeps the routes it has.
    if (!pcRoute.isEmpty())
        QCOMPARE(m_lab->RunInPc("ip route add " + pcRoute.toStdString()), 0);
    auto args = SimArgs({"172.16.0.20", "255.255.255.0", "00:1A:2B:3C:4D:20", "DEMO"});
    args.insert(args.end(), {"--gateway", "172.16.0.1"});
    const int sim = m_lab->StartSim(0, args);
    Start();
    QTRY_COMPARE(Rows()->rowCount(), 1);
    QVERIFY(StartUpAnswersHandled({sim}));

    TfrmConfig *dialog = m_windows->frmConfig;
    QStringList proposed;
    WhenModal edit(dialog, [&] {
        for (const char *prefix : {"edtIp", "edtMask", "edtGateway"}) {
            QStringList octets;
            for (int i = 1; i <= 4; ++i)
                octets << dialog->findChild<QLineEdit *>(QLatin1String(prefix) + QString::number(i))->text();
            proposed << octets.join(QLatin1Char('.'));
        }
        // Sent as proposed, or with the gateway the user gives.
        if (!typed.isEmpty()) {
            QTest::mouseClick(dialog->findChild<QLineEdit *>(QStringLiteral("edtGateway1")), Qt::LeftButton);
            Type(typed);
        }
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnSave")), Qt::LeftButton);
        if (dialog->isVisible()) // refused: what it said is in Messages()
            dialog->reject();
    });
    RightClick(List()->viewport(), List()->visualRect(Rows()->index(0, 1)).center());
    QTRY_VERIFY(OpenMenu() != nullptr);
    ClickItem(OpenMenu(), QStringLiteral("Trazer para a rede do PC…"));
    QTRY_COMPARE(edit.shown, 1);
    // No listed module uses .254, yet the proposal is .253 in both cases, because that address is
    // already held on the segment.
    QCOMPARE(proposed, (QStringList{QStringLiteral("192.168.10.253"), QStringLiteral("255.255.255.0"), gateway}));
    QTRY_COMPARE_WITH_TIMEOUT(Control<QLabel>("StatusBar1Panel0")->text(),
                              QStringLiteral("DEMO (00.1A.2B.3C.4D.20): configuração confirmada"), 6000);
    // One save, one CHANGE: the proposal was accepted at the first attempt.
    QCOMPARE(Heard(sim, "CHANGE").size(), 1);
    QVERIFY2(Messages().isEmpty(), qPrintable(Messages().join(QLatin1Char('\n'))));
}

// A module on another network can be configured by broadcast but not reset. Button, tool button
// and menu item must all be disabled for it, and their tips must name the command that helps.
// Selecting a module on the network must undo all this.
void TestMainWindow::moduleOffTheNetworkCannotBeReset()
{
    m_lab = std::make_unique<Lab>(std::vector<std::string>{"192.168.10.1/24"});
    const int far = m_lab->StartSim(0, SimArgs({"172.16.0.20", "255.255.255.0", "00:1A:2B:3C:4D:20", "LONGE"}));
    const int near = m_lab->StartSim(0, SimArgs({"192.168.10.50", "255.255.255.0", "00:1A:2B:3C:4D:01", "PERTO"}));
    Start();
    QTRY_COMPARE(Rows()->rowCount(), 2);
    QVERIFY(StartUpAnswersHandled({far, near}));
    const int off = RowOf(QStringLiteral("172.16.0.20"));
    const int on = RowOf(QStringLiteral("192.168.10.50"));
    QTRY_COMPARE(Rows()->index(off, 0).data(DeviceListModel::ImageRole).toInt(), 2);

    // The red cross says what it means; the row on the network has no such tip.
    QCOMPARE(Rows()->index(off, 0).data(Qt::ToolTipRole).toString(), QStringLiteral("Fora da rede do PC"));
    // Read as a string so that both a missing tip and an empty one pass.
    QVERIFY(Rows()->index(on, 0).data(Qt::ToolTipRole).toString().isEmpty());

    auto *reset = Control<QPushButton>("btnReset");
    auto *toolReset = Control<QToolButton>("btnToolReset");
    const QString bring = QStringLiteral("Trazer para a rede do PC…");
    Select(off);
    QTRY_VERIFY(!reset->isEnabled());
    QVERIFY(!toolReset->isEnabled());
    // Configuring has to stay possible, as it is the way to bring the module onto the network.
    QVERIFY(Control<QPushButton>("btnConfig")->isEnabled());
    QVERIFY2(reset->toolTip().contains(bring), qPrintable(reset->toolTip()));
    QVERIFY2(toolReset->toolTip().contains(bring), qPrintable(toolReset->toolTip()));
    // Neither the button nor its key sends anything.
    QTest::mouseClick(reset, Qt::LeftButton);
    RightClick(List()->viewport(), List()->visualRect(Rows()->index(off, 1)).center());
    QTRY_VERIFY(OpenMenu() != nullptr);
    QMenu *menu = OpenMenu();
    // A QMenu does not show its items' tooltips unless told to, and without this the explanation
    // on the disabled item would never appear.
    QVERIFY(menu->toolTipsVisible());
    for (QAction *item : menu->actions()) {
        if (Shown(item->text()) == QStringLiteral("Reiniciar")) {
            QVERIFY(!item->isEnabled());
            QVERIFY2(item->toolTip().contains(bring), qPrintable(item->toolTip()));
        }
    }
    // Clicking a disabled item neither triggers it nor closes the menu, so the menu is still open
    // for the Escape that follows.
    ClickItem(menu, QStringLiteral("Reiniciar"));
    QTest::keyClick(OpenMenu(), Qt::Key_Escape);
    QTRY_VERIFY(OpenMenu() == nullptr);

    // A module on the network can be reset as before.
    Select(on);
    QTRY_VERIFY(reset->isEnabled());
    // The ordinary tip is back, so the explanation for the other module does not linger after the
    // selection changes.
    QCOMPARE(toolReset->toolTip(), QStringLiteral("Reiniciar o módulo"));
    // That nothing arrived can be judged only when nothing can still be on its way, so the fence
    // is passed before the module's log is read for a RESET.
    QVERIFY(SweepFence(far));
    QVERIFY(Heard(far, "RESET").isEmpty());
    QVERIFY2(Messages().isEmpty(), qPrintable(Messages().join(QLatin1Char('\n'))));
}

// Uses enough modules to make the list scroll and follows one of them by its MAC through a
// refresh, a sort, a reset and a change of name. Each time it must be selected again, and in sight
// or at the old scroll position.
void TestMainWindow::placeInTheListIsKept()
{
    const int count = 60;
    const int sim = StartWithModules(count);
    QVERIFY(StartUpAnswersHandled({sim}));
    QTableView *list = List();
    QScrollBar *scroll = list->verticalScrollBar();
    // Gives the MAC and not the row number, since the row may change with each sort or refill; an
    // empty text means that nothing is selected.
    const auto selectedMac = [&] {
        const int row = SelectedRow();
        return row < 0 ? QString() : Cell(row, 1);
    };
    // True when the middle of the selected row's MAC cell lies inside the viewport, so a row cut
    // slightly at the edge still counts as visible.
    const auto inSight = [&] {
        const int row = SelectedRow();
        return row >= 0 && list->viewport()->rect().contains(list->visualRect(Rows()->index(row, 1)).center());
    };

    // Far down the list: the module at .90.
    const int row = RowOf(QStringLiteral("192.168.10.90"));
    Select(row);
    const QString mac = Cell(row, 1);
    QCOMPARE(selectedMac(), mac);
    const int scrolled = scroll->value();
    // Makes sure the list really is scrolled. At position 0 the later comparison would hold even
    // if the position were forgotten.
    QVERIFY(scrolled > 0);

    // A sweep empties and refills the list: the same module selected, the list where it was.
    std::size_t answered = SentCounts(sim).size();
    QTest::mouseClick(Control<QPushButton>("btnUpdateList"), Qt::LeftButton);
    // Waits for the replies to the two requests of the new sweep, counted from the number answered
    // before the click, so all 60 modules have been put back before the position is compared.
    QVERIFY(SweepRepliesHandled(sim, answered, 2));
    QTRY_COMPARE(Rows()->rowCount(), count);
    QTRY_COMPARE(selectedMac(), mac);
    QCOMPARE(scroll->value(), scrolled);

    // Sorting keeps it selected and in sight; names sort by their numbers.
    QTest::mouseClick(list->horizontalHeader()->viewport(), Qt::LeftButton, {},
                      QPoint(list->horizontalHeader()->sectionViewportPosition(3) + 10, 5));
    // Built by counting, so the expected order has Linha-2 before Linha-10, where a plain text
    // sort would place Linha-10 first.
    QStringList natural;
    for (int n = 1; n <= count; ++n)
        natural << QStringLiteral("Linha-%1").arg(n);
    QStringList names = Column(Rows(), 3);
    for (QString &name : names)
        name = name.trimmed();
    QCOMPARE(names, natural);
    QCOMPARE(selectedMac(), mac);
    QVERIFY(inSight());

    // A reset of another module, and the module's own: selected again once back.
    Select(RowOf(QStringLiteral("192.168.10.90")));
    QTest::mouseClick(Control<QPushButton>("btnReset"), Qt::LeftButton);
    // Allows 15 seconds, since the simulator is silent for a while after the RESET and must then
    // be found by a later sweep.
    QTRY_COMPARE_WITH_TIMEOUT(Control<QLabel>("StatusBar1Panel0")->text(),
                              QStringLiteral("Módulo 192.168.10.90 respondeu novamente"), 15000);
    QTRY_COMPARE(selectedMac(), mac);
    QVERIFY(inSight());
    // The count stays in sight beside the outcome.
    QCOMPARE(Control<QLabel>("StatusBar1Panel1")->text(), QStringLiteral("%1 módulos").arg(count));

    // A change, confirmed: the module selected, named in the outcome by its new name.
    TfrmConfig *dialog = m_windows->frmConfig;
    WhenModal edit(dialog, [&] {
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("edtDeviceName"));
        QTest::mouseClick(name, Qt::LeftButton);
        QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
        // .90 is module 41 of the series, hence the new name.
        Type(QStringLiteral("Linha-41b"));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnSave")), Qt::LeftButton);
    });
    QTest::mouseClick(Control<QPushButton>("btnConfig"), Qt::LeftButton);
    QCOMPARE(edit.shown, 1);
    QTRY_COMPARE_WITH_TIMEOUT(Control<QLabel>("StatusBar1Panel0")->text(),
                              QStringLiteral("Linha-41b (%1): configuração confirmada").arg(mac), 6000);
    QTRY_COMPARE(selectedMac(), mac);
    QVERIFY(inSight());
    QVERIFY2(Messages().isEmpty(), qPrintable(Messages().join(QLatin1Char('\n'))));
}

// Checks the layout by exact numbers at the design's size, at 200 by 150 pixels more and below the
// minimum, and in between that the saved size can be restored. A change of the design's measures
// has to be carried over to the numbers here.
void TestMainWindow::windowGrowsAndTheListTakesTheRoom()
{
    const int sim = StartWithModules(3);
    QVERIFY(StartUpAnswersHandled({sim}));
    QTableView *list = List();
    auto *client = Main().centralWidget();
    // At the design's size, as drawn.
    QCOMPARE(client->size(), QSize(395, 342));
    QCOMPARE(list->geometry(), QRect(6, 12, 381, 205));
    QCOMPARE(Control<QPushButton>("btnReset")->geometry(), QRect(288, 277, 99, 25));
    QCOMPARE(Control<QToolButton>("btnToolExit")->geometry(), QRect(367, 2, 25, 25));
    QVERIFY(Main().windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    const QSize start = Main().size();

    // Larger: the list takes the room; buttons and details keep to their corner.
    Main().resize(start + QSize(200, 150));
    // The extra 200 by 150 goes to the list: 381 + 200 = 581 wide and 205 + 150 = 355 high, with
    // its corner still at (6, 12). The buttons keep their size and move by the full amount, as
    // btnReset does from (288, 277) to (488, 427).
    QTRY_COMPARE(client->size(), QSize(595, 492));
    QCOMPARE(list->geometry(), QRect(6, 12, 581, 355));
    QCOMPARE(Control<QPushButton>("btnReset")->geometry(), QRect(488, 427, 99, 25));
    QCOMPARE(Control<QPushButton>("btnUpdateList")->geometry(), QRect(488, 372, 99, 25));
    // Moves down with the lower edge but stays at the left and keeps its size.
    QCOMPARE(Control<QGroupBox>("GroupBox2")->geometry(), QRect(6, 370, 275, 83));
    // Moves to the right by 200 but keeps its distance of 2 from the top.
    QCOMPARE(Control<QToolButton>("btnToolExit")->geometry(), QRect(567, 2, 25, 25));
    QCOMPARE(Control<QStatusBar>("StatusBar1")->width(), Main().width());
    const QHeaderView *header = list->horizontalHeader();
    QCOMPARE(header->sectionPosition(3) + header->sectionSize(3), list->viewport()->width());

    // The size the user left it at is kept for the next start, in a settings folder of the
    // test's own.
    {
        QTemporaryDir settings;
        // Set before the settings are first used in this block, so that reading and writing both
        // go to the temporary folder and the user's own settings are left alone.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
        QCoreApplication::setOrganizationName(QStringLiteral("NetviaTest"));
        // Puts the empty organisation name back when the block ends, also after a failed check, so
        // later tests do not use these settings.
        const auto back = qScopeGuard([] { QCoreApplication::setOrganizationName(QString()); });
        // Shows that the folder starts without a stored state; what is read after saving was
        // therefore written by SaveWindowState.
        QVERIFY(!ReadSetting(QLatin1String(WindowStateKey)).isValid());
        SaveWindowState(Main());
        QVERIFY(ReadSetting(QLatin1String(WindowStateKey)).isValid());
        // Brought back to the starting size between saving and restoring, or the restore would
        // have nothing to change and would pass without working.
        Main().resize(start);
        QTRY_COMPARE(client->size(), QSize(395, 342));
        RestoreWindowState(Main());
        QTRY_COMPARE(client->size(), QSize(595, 492));
        QCOMPARE(list->geometry(), QRect(6, 12, 581, 355));
    }

    // Never below the design's size.
    Main().resize(200, 200);
    // A request for 200 by 200 ends at the minimum, so the client area is the design's 395 by 342
    // again.
    QTRY_COMPARE(client->size(), QSize(395, 342));
    QCOMPARE(list->geometry(), QRect(6, 12, 381, 205));
}

// Twelve modules, Linha-1 to Linha-12 at .50 to .61, filtered by name, by MAC and by address. The
// filter must survive a refresh, and clearing it must bring back all rows and the plain count.
void TestMainWindow::filterShowsMatchingRows()
{
    const int count = 12;
    const int sim = StartWithModules(count);
    QVERIFY(StartUpAnswersHandled({sim}));
    QLabel *status = Control<QLabel>("StatusBar1Panel0");
    QTRY_COMPARE(status->text(), QStringLiteral("12 módulos"));

    List()->setFocus();
    Press(QStringLiteral("Ctrl+F"));
    QCOMPARE(FocusName(), QStringLiteral("edtFilter"));
    Type(QStringLiteral("linha-1"));
    // "linha-1" is found in Linha-1, Linha-10, Linha-11 and Linha-12, that is at .50, .59, .60 and
    // .61. The names are written with a capital, so case does not matter.
    QCOMPARE(Column(Rows(), 0), (QStringList{QStringLiteral("192.168.10.50"), QStringLiteral("192.168.10.59"),
                                             QStringLiteral("192.168.10.60"), QStringLiteral("192.168.10.61")}));
    QCOMPARE(status->text(), QStringLiteral("4 de 12 módulos"));
    // By MAC and by address as well.
    Type(QStringLiteral("\b\b\b\b\b\b\b4D.0B"));
    // 0B is 11, so this is the eleventh module, at .60. The seven backspaces before it removed
    // "linha-1".
    QCOMPARE(Column(Rows(), 0), QStringList{QStringLiteral("192.168.10.60")});
    // Five backspaces take away "4D.0B" before the piece of an address is typed.
    Type(QStringLiteral("\b\b\b\b\b10.55"));
    QCOMPARE(Column(Rows(), 0), QStringList{QStringLiteral("192.168.10.55")});
    QCOMPARE(status->text(), QStringLiteral("1 de 12 módulos"));
    // A new sweep keeps filtering.
    QTest::mouseClick(Control<QPushButton>("btnUpdateList"), Qt::LeftButton);
    // The devices are waited for and not the rows: under the filter the row count is 1 as soon as
    // .55 has answered, which says nothing about the other eleven.
    QTRY_COMPARE(Main().Devices().size(), std::size_t(count));
    QCOMPARE(Column(Rows(), 0), QStringList{QStringLiteral("192.168.10.55")});
    // Escape shows every row again.
    Control<QLineEdit>("edtFilter")->setFocus();
    // Escape acts while the filter box has the focus, which is why the focus is put there first.
    Press(QStringLiteral("Escape"));
    QCOMPARE(Rows()->rowCount(), count);
    QVERIFY(!Control<QLineEdit>("edtFilter")->isVisible());
    QCOMPARE(status->text(), QStringLiteral("12 módulos"));

    // The list's menu offers it too.
    RightClick(List()->viewport(), List()->visualRect(Rows()->index(0, 1)).center());
    QTRY_VERIFY(OpenMenu() != nullptr);
    ClickItem(OpenMenu(), QStringLiteral("Filtrar…"));
    QTRY_COMPARE(FocusName(), QStringLiteral("edtFilter"));
}

void TestMainWindow::listMenuLettersAndExportFolder()
{
    QTemporaryDir first, second;
    QStringList proposed;
    // Read by the chooser at the moment of the export, so a new value here decides where the next
    // export goes.
    QString chosen = first.filePath(QStringLiteral("lista.csv"));
    TfrmNetvia::Options options;
    // The proposal handed to the chooser is recorded before the answer is given; the checks at the
    // end look at both proposals.
    options.chooseExportFile = [&](QWidget *, const QString &start) {
        proposed << start;
        return chosen;
    };
    m_lab = std::make_unique<Lab>(std::vector<std::string>{"192.168.10.1/24"});
    const int sim = m_lab->StartSim(0, SimArgs({"192.168.10.50", "255.255.255.0", "00:1A:2B:3C:4D:01", "A"}));
    Start(options);
    QTRY_COMPARE(Rows()->rowCount(), 1);
    QVERIFY(StartUpAnswersHandled({sim}));

    // Each item of the list's menu has its own letter.
    Select(0);
    RightClick(List()->viewport(), List()->visualRect(Rows()->index(0, 1)).center());
    QTRY_VERIFY(OpenMenu() != nullptr);
    QSet<QChar> letters;
    for (const QAction *item : OpenMenu()->actions()) {
        if (item->isSeparator())
            continue;
        // mnemonic() turns the letter marked in the item's text into an Alt combination and is
        // empty for an item without a mark. Taking key() leaves out the Alt, so the set holds just
        // the letters, and a letter used twice is found when it is looked up.
        const QKeySequence letter = QKeySequence::mnemonic(item->text());
        QVERIFY2(!letter.isEmpty(), qPrintable(item->text()));
        const QChar key = QChar(letter[0].key()).toUpper();
        QVERIFY2(!letters.contains(key), qPrintable(item->text()));
        letters << key;
    }
    // "Exportar lista…" by its letter.
    QTest::keyClick(OpenMenu(), Qt::Key_E);
    QTRY_VERIFY(OpenMenu() == nullptr);
    QTRY_VERIFY(QFile::exists(chosen));
    // The path is shown with the platform's own separators, so the expectation is converted in the
    // same way.
    QCOMPARE(Control<QLabel>("StatusBar1Panel0")->text(),
             QStringLiteral("Lista exportada para %1").arg(QDir::toNativeSeparators(chosen)));

    // The next export starts in that folder.
    chosen = second.filePath(QStringLiteral("outra.json"));
    Press(QStringLiteral("Ctrl+S"));
    QTRY_VERIFY(QFile::exists(chosen));
    QCOMPARE(proposed.size(), 2);
    // The first started in the user's documents, not in the working folder.
    QCOMPARE(QFileInfo(proposed[0]).absolutePath(),
             QFileInfo(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                 .absoluteFilePath());
    // The second proposal lies in the folder of the first export.
    QCOMPARE(QFileInfo(proposed[1]).absolutePath(), QFileInfo(first.path()).absoluteFilePath());
    // Only the folder is remembered: the proposed name is netvia.csv again and not the lista.csv
    // chosen before.
    QCOMPARE(QFileInfo(proposed[1]).fileName(), QStringLiteral("netvia.csv"));
    QVERIFY2(Messages().isEmpty(), qPrintable(Messages().join(QLatin1Char('\n'))));
}

// The network namespace requirement is checked before the application object or a test exists, so
// no window or socket is created ahead of it. A QApplication is needed because the tests use
// widgets. The exit status is the number of failed tests as qExec returns it, with 0 when they all
// passed.
int main(int argc, char *argv[])
{
    netvia::test::RequirePrivateNetworkNamespace();
    QApplication app(argc, argv);
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_mainwindow.moc"
