// The configuration dialog: its layout and tab order, loading a record, the field rules typed
// with real keys, the MAC unlock code, saving and cancelling; and end to end against a simulated
// module in a lab network.

#include "../inventory/CheckCases.h"
#include "Appearance.h"
#include "Language.h"
#include "MessageBox.h"
#include "NetnsGuard.h"
#include "UConfig.h"
#include "UNetvia.h"
#include "WhenModal.h"
#include "WindowTest.h"
#include "protocol/Datagram.h"
#include "protocol/DeviceInfo.h"
#include "inventory/Values.h"
#include "netutil/TextConv.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>

using namespace netvia;
using namespace netvia::ui;
using netvia::test::FocusName;
using netvia::test::Press;
using netvia::test::Type;
using netvia::test::WhenModal;

namespace {

// The module of the worked example: 00.1A.2B.3C.4D.5E at 192.168.0.50.
TDevideInfo ExampleDevice()
{
    TDevideInfo device;
    device.Mac = {"00", "1A", "2B", "3C", "4D", "5E"};
    device.Ip = {"192", "168", "0", "50"};
    device.Mask = {"255", "255", "255", "0"};
    device.Gateway = {"192", "168", "0", "1"};
    device.Firmware = {"1", "0", "5"};
    device.BaudRate = "9600";
    device.ServerPort = "2101";
    device.Protocol = 1;
    // The name is padded with spaces to ten characters, the width of the name field in the
    // "CHANGE" payload, so ExampleChange() ends in the same ten bytes.
    device.Name = "ABC       ";
    return device;
}

// The bytes that module's "CHANGE" carries when nothing is edited.
QByteArray ExampleChange()
{
    // Byte offsets in the payload, which other tests patch by number: keyword 0-5, current MAC
    // 6-11, gateway 12-15, mask 16-19, new MAC 20-25, address 26-29, baud rate 30-31, port 32-33,
    // protocol 34, name 35-44. Numbers go high byte first: 0x2580 is 9600 and 0x0835 is 2101. The
    // MAC stands there twice because the first one selects the module and the second is the one it
    // shall have.
    return QByteArray("CHANGE") +
           QByteArray::fromHex("001A2B3C4D5E"
                               "C0A80001"
                               "FFFFFF00"
                               "001A2B3C4D5E"
                               "C0A80032"
                               "2580"
                               "0835"
                               "01") +
           QByteArray("ABC       ");
}

// Types with Shift held, as a hand does: Shift goes down first and comes up last, each key going
// to whatever has the focus at that moment. The event loop runs between the characters; Shift
// comes up either before the move that the last character asked for has happened (the usual case
// at normal speed: both releases arrive together) or after it.
void TypeShifted(const QString &characters, bool shiftUpAfterMove)
{
    const auto key = [](Qt::Key code, bool press, Qt::KeyboardModifiers modifiers,
                        const QString &text) {
        // QTest::keyPress with ShiftModifier would add a Shift press of its own to each key.
        // simulateEvent sends just the event it is given, so Shift goes down once for the whole
        // string. The focus widget is looked up at each call because the release of a key may
        // belong to another cell than its press.
        QTest::simulateEvent(QApplication::focusWidget(), press, code, modifiers, text, false);
    };
    key(Qt::Key_Shift, true, Qt::NoModifier, {});
    for (qsizetype i = 0; i < characters.size(); ++i) {
        const QChar c = characters[i];
        const Qt::Key code = QTest::asciiToKey(c.toLatin1());
        key(code, true, Qt::ShiftModifier, c);
        key(code, false, Qt::ShiftModifier, c);
        // Between two characters the loop runs in either case, so the next one lands in the cell
        // the focus moved to. After the last one it runs here only for shiftUpAfterMove. With "FF"
        // in mmMac1, true means that Shift's release reaches mmMac2, and false that it still
        // reaches mmMac1, with the move pending.
        if (i + 1 < characters.size() || shiftUpAfterMove)
            QCoreApplication::processEvents();
    }
    key(Qt::Key_Shift, false, Qt::ShiftModifier, {});
    QCoreApplication::processEvents();
}

// Uppercase hex is the form in which Heard() returns payloads, so expected bytes can be compared
// with what a simulator heard, and a failed QCOMPARE prints something readable.
QByteArray Hex(const QByteArray &bytes)
{
    return bytes.toHex().toUpper();
}

QByteArray Hex(const ChangeDatagram &bytes)
{
    return Hex(QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())));
}

} // namespace

// Holds two kinds of tests. Most create a dialog of their own in m_dialog, through Open() when it
// only has to be on screen or RunEdit() when the result of the modal run matters. The endToEnd
// tests leave m_dialog empty, start the whole program in a lab and reach its dialog through
// Configure(). Dialog() chooses between the two, so Control(), Edit() and Unlock() serve both
// kinds. Message boxes do not block in either: they are collected in m_boxes and read through
// Shown().
class TestConfig : public netvia::test::WindowTest
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void layoutFollowsTheDesign_data();
    void layoutFollowsTheDesign();
    void controlArraysAndTabOrder();
    void digitsTypedAtOnceGoToTheAddress_data();
    void digitsTypedAtOnceGoToTheAddress();
    void loading_data();
    void loading();
    void everyShowingStartsLockedFromTheRecord();
    void fieldRules_data();
    void fieldRules();
    void clickIntoACellSelectsItsText_data();
    void clickIntoACellSelectsItsText();
    void shiftHeldOverACellChange_data();
    void shiftHeldOverACellChange();
    void addressTypedWithSeparators_data();
    void addressTypedWithSeparators();
    void captionsStandClearOfTheirFields_data();
    void captionsStandClearOfTheirFields();
    void separatorsStandMidwayBetweenCells();
    void picturesStandClearOfButtonTexts();
    void qtOwnTextsArePortuguese();
    void unlockCode_data();
    void unlockCode();
    void unlockCodeComesFromTheSettings();
    void saveReturnsTheChange_data();
    void saveReturnsTheChange();
    void conversionErrorReturnsNothing_data();
    void conversionErrorReturnsNothing();
    void cancelEscapeAndCloseBoxReturnNothing();
    void escapeAfterAnErrorBoxCancelsAtOnce_data();
    void escapeAfterAnErrorBoxCancelsAtOnce();
    void nameDropsWhatTheModuleCannotStore_data();
    void nameDropsWhatTheModuleCannotStore();

    void checksTableGetsItsVerdict_data();
    void checksTableGetsItsVerdict();

    void endToEndSaveChangesTheModule();
    void endToEndSaveWithoutBaudRateSendsNothing();
    void endToEndNameInWindows1252();
    void endToEndAddressInUseAsksFirst_data();
    void endToEndAddressInUseAsksFirst();
    void endToEndAnAddressAHostOfTheSegmentHoldsAsksFirst_data();
    void endToEndAnAddressAHostOfTheSegmentHoldsAsksFirst();
    void endToEndValueThatLosesTheModuleIsRefused_data();
    void endToEndValueThatLosesTheModuleIsRefused();
    void endToEndLeavingThePcNetworkAsksFirst_data();
    void endToEndLeavingThePcNetworkAsksFirst();

private:
    // Creates the dialog, loads device and shows it (not modally).
    void Open(const TDevideInfo &device = ExampleDevice());
    // Creates the dialog and runs Edit for device; action runs once the dialog is up.
    std::optional<ChangeRequest> RunEdit(const TDevideInfo &device,
                                         const std::function<void()> &action,
                                         std::vector<ModuleSettings> answers = {});
    void Unlock();
    // The dialog under test: the one made here, else the program's.
    TfrmConfig *Dialog() const { return m_dialog ? m_dialog.get() : &Config(); }
    // Hides the base class's Control(), which searches the main window when no window is given;
    // this one searches the dialog under test. A control of the main window therefore needs the
    // qualified call, as Configure() makes for btnConfig.
    template <typename T> T *Control(const QString &name) const
    {
        return WindowTest::Control<T>(name, Dialog());
    }
    // Only looks up a line edit by name. TfrmConfig::Edit(), which RunEdit() calls, is another
    // thing: it runs the dialog modally.
    QLineEdit *Edit(const QString &name) const { return Control<QLineEdit>(name); }
    // The boxes shown, as "error: text", "info: text" or "question: text".
    QStringList Shown() const;
    // The lab's module as the list shows it, its dialog open: a person selects its row with the
    // mouse and clicks "Configurar".
    void Configure(int row = 0);
    // The dialog opened on row's module: a click into cell, text typed, "Configurar". A dialog
    // still open after it (a question answered "Não") is left with "Cancelar"; stayedOpen says so.
    void TypeAndSave(int row, const QString &cell, const QString &text, bool &stayedOpen);

    // Stays null in the endToEnd tests, which is what makes Dialog() fall back to the program's
    // own dialog. A test of that kind must not call Open() or RunEdit(), or its lookups would go
    // to the wrong dialog.
    std::unique_ptr<TfrmConfig> m_dialog;
};

void TestConfig::init()
{
    WindowTest::init();
}

void TestConfig::cleanup()
{
    // Qt Test calls cleanup() after a failed test too, so a dialog left open by an early return is
    // gone before the next test begins. It is destroyed before the base class cleans up, the
    // reverse of the order in which the two came to be.
    m_dialog.reset();
    WindowTest::cleanup();
}

QStringList TestConfig::Shown() const
{
    // Icon and text are joined into one string, so a single list comparison checks the kind, the
    // wording, the number and the order of the boxes.
    QStringList shown;
    for (const Box &box : m_boxes) {
        const char *kind = box.icon == MessageIcon::Error         ? "error: "
                           : box.icon == MessageIcon::Information ? "info: "
                           : box.icon == MessageIcon::Question    ? "question: "
                                                                  : "warning: ";
        shown << QLatin1String(kind) + box.text;
    }
    return shown;
}

void TestConfig::Open(const TDevideInfo &device)
{
    // A dialog that exists already is used again, so a second Open() in a test is a second showing
    // of the same object. The tests on what survives a showing, such as KeyBuffer or the last
    // focus, depend on this.
    if (!m_dialog)
        m_dialog = std::make_unique<TfrmConfig>();
    m_dialog->Device = device;
    m_dialog->show();
    // A failed QVERIFY in a helper returns from the helper alone; the calling test runs on,
    // already marked as failed.
    QVERIFY(QTest::qWaitForWindowActive(m_dialog.get()));
}

std::optional<ChangeRequest> TestConfig::RunEdit(const TDevideInfo &device,
                                                 const std::function<void()> &action,
                                                 std::vector<ModuleSettings> answers)
{
    if (!m_dialog)
        m_dialog = std::make_unique<TfrmConfig>();
    // Edit() does not return before the dialog has closed, so the work to be done in the dialog
    // has to be armed beforehand. WhenModal runs it from inside the dialog's own event loop and
    // counts the showings.
    WhenModal run(m_dialog.get(), [&] {
        if (!QTest::qWaitForWindowActive(m_dialog.get()))
            qWarning("the dialog never became active");
        // A failed check inside the action leaves only the action. Control still comes back here,
        // the dialog is closed below, and Edit() can return instead of waiting for ever.
        action();
        // Whatever the action left open ends here, as a close box would.
        if (m_dialog->isVisible())
            m_dialog->reject();
    });
    std::optional<ChangeRequest> request = m_dialog->Edit(device, {}, {}, std::move(answers));
    // The Qt Test macros contain a plain return, which does not compile in a function that returns
    // a value. A warning is given instead, and the callers' checks on the result decide the test.
    if (run.shown != 1)
        qWarning("the dialog was shown %d times", run.shown);
    return request;
}

void TestConfig::Configure(int row)
{
    Select(row);
    auto *button = WindowTest::Control<QPushButton>(QStringLiteral("btnConfig"));
    // A click on a disabled button does nothing, so the dialog would never open and the prepared
    // action never run. The wait gives the main window time to react to the selected row.
    QTRY_VERIFY(button->isEnabled());
    // Callers look at the results right after Configure(), without waiting: they count on this
    // click returning only when the dialog is closed again. Their WhenModal object must therefore
    // exist before the call.
    QTest::mouseClick(button, Qt::LeftButton);
}

void TestConfig::TypeAndSave(int row, const QString &cell, const QString &text, bool &stayedOpen)
{
    TfrmConfig *dialog = &Config();
    // The outcome goes out through a reference because QCOMPARE and QTRY_COMPARE need a function
    // that returns void. It is cleared first, so an action that never runs leaves a defined value.
    stayedOpen = false;
    WhenModal edit(dialog, [&] {
        QTRY_COMPARE(QApplication::activeWindow(), dialog);
        // The click enters the cell and selects its whole text, so what is typed next replaces the
        // old octet instead of being added to it.
        QTest::mouseClick(Edit(cell), Qt::LeftButton);
        Type(text);
        QTest::mouseClick(Control<QPushButton>(QStringLiteral("btnSave")), Qt::LeftButton);
        // Can be read at once: a question raised by the save is answered through Answer() during
        // the click, so the dialog has either closed by now or stays open.
        stayedOpen = dialog->isVisible();
        if (stayedOpen)
            QTest::mouseClick(Control<QPushButton>(QStringLiteral("btnCancel")), Qt::LeftButton);
    });
    Configure(row);
    QCOMPARE(edit.shown, 1);
}

void TestConfig::Unlock()
{
    auto *button = Control<QPushButton>(QStringLiteral("btnEditMac"));
    // Types the built-in code, so it does not open a dialog that was created while the settings
    // held another one. Afterwards the focus is in mmMac1; a caller that wants another field has
    // to set the focus itself after this call.
    button->setFocus();
    QTest::keyClicks(button, QStringLiteral("vantok"));
    QVERIFY(Control<QFrame>(QStringLiteral("pnlEditable"))->isVisible());
}

void TestConfig::layoutFollowsTheDesign_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QString>("text");

    const auto row = [](const char *name, QRect place, const QString &text = {}) {
        QTest::newRow(name) << QString::fromLatin1(name) << place << text;
    };
    row("GroupBox1", {2, 0, 255, 43}, QStringLiteral("MAC"));
    row("pnlEditable", {6, 14, 147, 23});
    row("btnEditMac", {154, 14, 21, 21});
    // The same rectangle as pnlEditable. The two panels lie on top of each other, and just one is
    // shown at a time: this one while the MAC is locked, the other once the code has been typed.
    row("pnlStatic", {6, 14, 147, 23});
    row("mmMac1", {2, 2, 19, 15});
    row("mmMac4", {74, 2, 19, 15});
    row("mmMac6", {122, 2, 19, 15});
    row("txtMac1", {3, 2, 16, 15}, QStringLiteral("FF"));
    row("txtMac6", {123, 2, 16, 15}, QStringLiteral("FF"));
    row("GroupBox2", {2, 46, 255, 189}, QStringLiteral("Detalhes"));
    // A size of -1 marks a caption that takes its size from its text. For these rows the test
    // checks the line exactly, allows the caption to stand further left than given, and demands
    // that it overlaps none of its siblings.
    row("Label1", {40, 18, -1, -1}, QStringLiteral("Endereço de Rede:"));
    row("pnlIp", {134, 14, 117, 23});
    row("edtIp1", {5, 3, 19, 15});
    row("edtIp4", {88, 3, 19, 15});
    row("Label3", {24, 42, -1, -1}, QStringLiteral("Mascara de Sub-Rede:"));
    row("Panel1", {134, 38, 117, 23});
    row("edtMask1", {4, 3, 19, 15});
    row("edtMask2", {31, 3, 19, 15});
    row("Label5", {48, 66, -1, -1}, QStringLiteral("Gateway Padrão:"));
    row("Panel2", {134, 62, 117, 23});
    row("edtGateway3", {60, 3, 19, 15});
    row("Bevel1", {4, 86, 245, 9});
    row("Label16", {6, 101, -1, -1}, QStringLiteral("Nome do módulo:"));
    row("edtDeviceName", {90, 98, 153, 21});
    row("Bevel2", {4, 119, 245, 9});
    row("lblProtocol", {5, 138, -1, -1}, QStringLiteral("Protocolo:"));
    row("cmbProtocol", {54, 135, 65, 21});
    row("Label2", {126, 137, -1, -1}, QStringLiteral("Porta de Rede:"));
    row("edtServerPort", {201, 134, 48, 20});
    row("Label4", {125, 163, -1, -1}, QStringLiteral("Baud Rate:"));
    row("cmbBaudRate", {179, 160, 70, 21});
    row("btnSave", {74, 241, 87, 25}, QStringLiteral("Configurar"));
    row("btnCancel", {168, 241, 87, 25}, QStringLiteral("Cancelar"));
}

void TestConfig::layoutFollowsTheDesign()
{
    QFETCH(QString, name);
    QFETCH(QRect, place);
    QFETCH(QString, text);

    m_dialog = std::make_unique<TfrmConfig>();
    QCOMPARE(m_dialog->windowTitle(), QStringLiteral("Configuração do dispositivo"));
    QCOMPARE(m_dialog->size(), QSize(261, 273));
    // Equal minimum and maximum sizes mean that the user cannot resize the dialog, so the fixed
    // places in the table stay valid.
    QCOMPARE(m_dialog->minimumSize(), m_dialog->maximumSize());

    auto *control = Control<QWidget>(name);
    if (place.width() < 0) {
        // A caption takes the size of its text; where the font is wider than the design's it
        // moves left rather than run under its control.
        QCOMPARE(control->y(), place.y());
        QVERIFY(control->x() <= place.x());
        // Only direct children of the same parent are compared, because their geometries count
        // from the same origin. A widget nested deeper has coordinates of its own panel, and an
        // overlap computed from them would mean nothing.
        for (const QWidget *sibling : control->parentWidget()->findChildren<QWidget *>(
                 QString(), Qt::FindDirectChildrenOnly)) {
            QVERIFY2(sibling == control || !sibling->geometry().intersects(control->geometry()),
                     qPrintable(sibling->objectName()));
        }
    } else {
        QCOMPARE(control->geometry(), place);
    }
    // The text column counts only for labels, group boxes and push buttons. In the rows for
    // panels, cells, combo boxes and bevels it is empty and is not looked at.
    if (auto *label = qobject_cast<QLabel *>(control))
        QCOMPARE(label->text(), text);
    else if (auto *box = qobject_cast<QGroupBox *>(control))
        QCOMPARE(box->title(), text);
    else if (auto *button = qobject_cast<QPushButton *>(control))
        QCOMPARE(button->text(), text);

    // Nothing sticks out of its parent, and texts fit their controls.
    const QWidget *parent = control->parentWidget();
    QVERIFY2(parent->rect().contains(control->geometry()), qPrintable(name));
    if (auto *label = qobject_cast<QLabel *>(control))
        QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->width());
    // Line edits without a frame are taken to be octet or MAC cells. They have to hold "255" or
    // "FF", the longest text of their kind, and the width is measured with exactly that text.
    if (auto *cell = qobject_cast<QLineEdit *>(control); cell != nullptr && !cell->hasFrame()) {
        const QString full =
            name.startsWith(QLatin1String("mm")) ? QStringLiteral("FF") : QStringLiteral("255");
        QVERIFY(cell->fontMetrics().horizontalAdvance(full) <= cell->width());
        QCOMPARE(cell->text(), full); // the design text, until a record is loaded
        QCOMPARE(cell->alignment(), Qt::AlignCenter);
    }
}

void TestConfig::controlArraysAndTabOrder()
{
    TDevideInfo device = ExampleDevice();
    device.Protocol = 0; // a disabled protocol box is passed over
    Open(device);

    // The arrays count from 0 and the object names from 1: MacEdits[0] is mmMac1 and IpEdits[3] is
    // edtIp4. Other tests use the arrays as the cells from left to right and depend on this order.
    for (std::size_t i = 0; i < 6; ++i) {
        const QString n = QString::number(i + 1);
        QCOMPARE(m_dialog->MacTexts[i]->objectName(), QStringLiteral("txtMac") + n);
        QCOMPARE(m_dialog->MacEdits[i]->objectName(), QStringLiteral("mmMac") + n);
        QCOMPARE(m_dialog->MacEdits[i]->maxLength(), 2);
    }
    for (std::size_t i = 0; i < 4; ++i) {
        const QString n = QString::number(i + 1);
        QCOMPARE(m_dialog->IpEdits[i]->objectName(), QStringLiteral("edtIp") + n);
        QCOMPARE(m_dialog->MaskEdits[i]->objectName(), QStringLiteral("edtMask") + n);
        QCOMPARE(m_dialog->GatewayEdits[i]->objectName(), QStringLiteral("edtGateway") + n);
        QCOMPARE(m_dialog->IpEdits[i]->maxLength(), 3);
    }
    QCOMPARE(Edit(QStringLiteral("edtDeviceName"))->maxLength(), 10);

    // The focus starts in the address, where the user types; Tab walks the design's order and
    // comes round through the unlock button, which Shift+Tab reaches from the address.
    const auto walk = [](int steps) {
        QStringList names;
        // A name is noted after each Tab, so the list begins with the control that follows the
        // current one, not with the current one itself.
        for (int i = 0; i < steps; ++i) {
            Type(QStringLiteral("\t"));
            names << FocusName();
        }
        return names;
    };
    QCOMPARE(FocusName(), QStringLiteral("edtIp1"));
    const QStringList details{QStringLiteral("edtIp1"),        QStringLiteral("edtIp2"),
                              QStringLiteral("edtIp3"),        QStringLiteral("edtIp4"),
                              QStringLiteral("edtMask1"),      QStringLiteral("edtMask2"),
                              QStringLiteral("edtMask3"),      QStringLiteral("edtMask4"),
                              QStringLiteral("edtGateway1"),   QStringLiteral("edtGateway2"),
                              QStringLiteral("edtGateway3"),   QStringLiteral("edtGateway4"),
                              QStringLiteral("edtServerPort"), QStringLiteral("cmbBaudRate"),
                              QStringLiteral("edtDeviceName"), QStringLiteral("btnSave"),
                              QStringLiteral("btnCancel")};
    // The list has 17 names. Without the first, 16 are left, and the unlock button and edtIp1 make
    // 18 steps, so the walk ends where it began. cmbProtocol is not among them, as protocol 0 has
    // disabled it.
    const QStringList round =
        details.mid(1) + QStringList{QStringLiteral("btnEditMac"), QStringLiteral("edtIp1")};
    QCOMPARE(walk(18), round);
    Press(QStringLiteral("Shift+Tab"));
    QCOMPARE(FocusName(), QStringLiteral("btnEditMac"));

    // Unlocked, the six cells come first.
    Unlock();
    QCOMPARE(FocusName(), QStringLiteral("mmMac1"));
    // Five Tabs reach mmMac2 to mmMac6 and the sixth goes on to the unlock button. Each step
    // leaves a MAC cell and so applies its rule; the loaded pairs are valid, which is why no box
    // may have been shown by the end.
    QCOMPARE(walk(6), (QStringList{QStringLiteral("mmMac2"), QStringLiteral("mmMac3"),
                                   QStringLiteral("mmMac4"), QStringLiteral("mmMac5"),
                                   QStringLiteral("mmMac6"), QStringLiteral("btnEditMac")}));
    QVERIFY2(m_boxes.isEmpty(), qPrintable(Shown().join(QLatin1Char('\n'))));
}

void TestConfig::digitsTypedAtOnceGoToTheAddress_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("address");
    QTest::addColumn<bool>("unlockedBefore");

    const auto octets = [](const char *dotted) {
        return QString::fromLatin1(dotted).split(QLatin1Char('.'));
    };
    QTest::newRow("with dots") << QStringLiteral("10.1.2.3") << octets("10.1.2.3") << false;
    // Twelve digits and no separator: every third digit fills a cell and moves on, which gives
    // 172, 016, 000 and 077. The cells keep the leading zeros just as they were typed.
    QTest::newRow("full octets") << QStringLiteral("172016000077") << octets("172.016.000.077")
                                 << false;
    // The last showing ended with the focus in a MAC cell that is hidden now.
    QTest::newRow("after an unlocked showing")
        << QStringLiteral("10.1.2.3") << octets("10.1.2.3") << true;
}

void TestConfig::digitsTypedAtOnceGoToTheAddress()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, address);
    QFETCH(bool, unlockedBefore);

    // The first showing ends while mmMac1 has the focus. Open() then shows the same dialog again,
    // locked, so a focus that was merely remembered would be in a cell nobody can see.
    if (unlockedBefore) {
        Open();
        Unlock();
        m_dialog->reject();
    }
    // The user opens the dialog and types the new address straight away, replacing the old.
    Open();
    QCOMPARE(FocusName(), QStringLiteral("edtIp1"));
    // Nothing is clicked or selected first. The old 192 gives way to the new digits only if the
    // dialog opens with the text of edtIp1 selected.
    Type(typed);
    QStringList cells;
    for (const QLineEdit *cell : m_dialog->IpEdits)
        cells << cell->text();
    QCOMPARE(cells, address);
    QVERIFY2(m_boxes.isEmpty(), qPrintable(Shown().join(QLatin1Char('\n'))));
}

void TestConfig::loading_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("baudRate");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("protocolItems");
    QTest::addColumn<QString>("protocolShown");
    QTest::addColumn<bool>("protocolEnabled");
    QTest::addColumn<QString>("baudRateShown");
    QTest::addColumn<QString>("nameShown");

    const QStringList both{QStringLiteral("TCP/IP"), QStringLiteral("UDP")};
    const QStringList none{QStringLiteral("-------")};
    QTest::newRow("TCP/IP, listed rate, trailing spaces")
        << 1 << "9600"
        << "ABC       " << both << "TCP/IP" << true << "9600"
        << "ABC       ";
    QTest::newRow("UDP, fastest rate, full name")
        << 2 << "57600"
        << "Modulo 123" << both << "UDP" << true << "57600"
        << "Modulo 123";
    QTest::newRow("protocol not reported") << 0 << "2400"
                                           << "X         " << none << "-------" << false << "2400"
                                           << "X         ";
    QTest::newRow("unknown protocol byte") << 7 << "4800"
                                           << "X         " << none << "-------" << false << "4800"
                                           << "X         ";
    // A rate missing from the list shows as an empty selection and not as some other rate.
    // conversionErrorReturnsNothing() uses the same value to show that such a dialog cannot be
    // saved.
    QTest::newRow("rate not in the list") << 1 << "115200"
                                          << "X         " << both << "TCP/IP" << true << ""
                                          << "X         ";
    // 960 is the beginning of the listed 9600. A lookup that compared only the start of the text
    // would select that rate; the empty result shows that the whole text has to match.
    QTest::newRow("rate matched exactly only") << 1 << "960"
                                               << "X         " << both << "TCP/IP" << true << ""
                                               << "X         ";
    // The explicit length of 10 carries the NUL bytes into the string; without it the literal
    // would end after "AB" and the row would not test a NUL at all.
    QTest::newRow("name ends at a NUL")
        << 1 << "9600" << QString::fromLatin1("AB\0\0\0\0\0\0\0\0", 10) << both << "TCP/IP" << true
        << "9600"
        << "AB";
    // The name field's column below holds the record's bytes, one character each.
    QTest::newRow("name in Windows-1252")
        << 1 << "9600" << QString::fromLatin1("\x80uro \x8A\x9C\xE7\xE3o", 10) << both << "TCP/IP"
        << true << "9600" << QStringLiteral("€uro Šœção");
    // Bytes 0x01, 0x81 and 0x7F each turn into one space, so A and B end up three spaces apart and
    // the length stays ten. Octal escapes stop after three digits; a hex escape before the B would
    // take that letter in as another digit.
    QTest::newRow("control and undefined bytes as spaces")
        << 1 << "9600" << QString::fromLatin1("A\001\201\177B     ", 10) << both << "TCP/IP" << true
        << "9600" << QStringLiteral("A   B     ");
}

void TestConfig::loading()
{
    QFETCH(int, protocol);
    QFETCH(QString, baudRate);
    QFETCH(QString, name);
    QFETCH(QStringList, protocolItems);
    QFETCH(QString, protocolShown);
    QFETCH(bool, protocolEnabled);
    QFETCH(QString, baudRateShown);
    QFETCH(QString, nameShown);

    TDevideInfo device = ExampleDevice();
    device.Protocol = static_cast<std::uint8_t>(protocol);
    device.BaudRate = baudRate.toStdString();
    // Undoes the fromLatin1() of the data rows: each character becomes the one byte it stood for,
    // so the euro row puts a single 0x80 into the record and not its UTF-8 form.
    device.Name = name.toLatin1().toStdString();
    Open(device);

    auto *protocols = Control<QComboBox>(QStringLiteral("cmbProtocol"));
    QStringList items;
    for (int i = 0; i < protocols->count(); ++i)
        items << protocols->itemText(i);
    QCOMPARE(items, protocolItems);
    QCOMPARE(protocols->currentText(), protocolShown);
    QCOMPARE(protocols->isEnabled(), protocolEnabled);
    QCOMPARE(Control<QLabel>(QStringLiteral("lblProtocol"))->isEnabled(), protocolEnabled);
    auto *rates = Control<QComboBox>(QStringLiteral("cmbBaudRate"));
    QCOMPARE(rates->currentText(), baudRateShown);
    // The list of rates has its five entries in every row, also when the record's rate is not one
    // of them: an unknown rate is not added to the list.
    QCOMPARE(rates->count(), 5);
    QCOMPARE(Edit(QStringLiteral("edtDeviceName"))->text(), nameShown);

    // The rest of the record, in every row.
    const QStringList octets{QStringLiteral("192"), QStringLiteral("168"), QStringLiteral("0"),
                             QStringLiteral("50")};
    for (std::size_t i = 0; i < 4; ++i) {
        QCOMPARE(m_dialog->IpEdits[i]->text(), octets[qsizetype(i)]);
        QCOMPARE(m_dialog->MaskEdits[i]->text(), QString::fromStdString(device.Mask[i]));
        QCOMPARE(m_dialog->GatewayEdits[i]->text(), QString::fromStdString(device.Gateway[i]));
    }
    for (std::size_t i = 0; i < 6; ++i) {
        QCOMPARE(m_dialog->MacEdits[i]->text(), QString::fromStdString(device.Mac[i]));
        QCOMPARE(m_dialog->MacTexts[i]->text(), QString::fromStdString(device.Mac[i]));
    }
    QCOMPARE(Edit(QStringLiteral("edtServerPort"))->text(), QStringLiteral("2101"));
}

void TestConfig::everyShowingStartsLockedFromTheRecord()
{
    Open();
    auto *statics = Control<QFrame>(QStringLiteral("pnlStatic"));
    auto *editable = Control<QFrame>(QStringLiteral("pnlEditable"));
    QVERIFY(statics->isVisible());
    QVERIFY(!editable->isVisible());

    Unlock();
    QVERIFY(!statics->isVisible());
    QCOMPARE(FocusName(), QStringLiteral("mmMac1"));
    Type(QStringLiteral("77"));
    Edit(QStringLiteral("edtIp1"))->setFocus();
    Type(QStringLiteral("10"));
    // Half of the code typed before closing counts towards the next showing.
    auto *button = Control<QPushButton>(QStringLiteral("btnEditMac"));
    button->setFocus();
    // Three letters of the six stay in KeyBuffer when the dialog is closed. reject() does not
    // clear them, which the second showing checks below.
    QTest::keyClicks(button, QStringLiteral("van"));
    m_dialog->reject();

    Open();
    QVERIFY(statics->isVisible());
    QVERIFY(!editable->isVisible());
    QCOMPARE(FocusName(), QStringLiteral("edtIp1"));
    // The 77 and the 10 typed in the first showing are gone, although it is the same dialog
    // object. The cells come from the record again, while KeyBuffer is carried over.
    QCOMPARE(m_dialog->MacEdits[0]->text(), QStringLiteral("00"));
    QCOMPARE(m_dialog->IpEdits[0]->text(), QStringLiteral("192"));
    QCOMPARE(m_dialog->KeyBuffer, QStringLiteral("van"));
    // The focus is in edtIp1 now, but keyClicks() sends its keys to the widget it is given. They
    // therefore reach the button, and "tok" completes the "van" from the earlier showing.
    QTest::keyClicks(button, QStringLiteral("tok"));
    QVERIFY(editable->isVisible());
}

void TestConfig::fieldRules_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("checked");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QStringList>("messages");

    const QStringList none;
    const QStringList tooLarge{QStringLiteral("error: Valor maior que 255")};
    const QStringList reserved{QStringLiteral("info: Porta reservada para uso interno")};
    const QStringList outOfRange{QStringLiteral("error: Porta fora da faixa permitida")};
    // Writes the same name into the "field" and "checked" columns, because these rows look at the
    // cell they type into. The last row of the table is written out in full, since it starts in
    // edtGateway4 and checks edtServerPort.
    const auto row = [](const char *name, const char *field, const char *initial, const char *keys,
                        const char *text, const char *focus, const QStringList &messages) {
        const auto latin1 = [](const char *t) { return QString::fromLatin1(t); };
        QTest::newRow(name) << latin1(field) << latin1(initial) << latin1(keys) << latin1(field)
                            << latin1(text) << latin1(focus) << messages;
    };

    // Octet cells.
    row("1-9-2 replaces the text and moves on", "edtIp1", "10", "192", "192", "edtIp2", none);
    row("space moves on and is dropped", "edtMask2", "255", "1 ", "1", "edtMask3", none);
    // Only the 1 and the 2 are let in. Two digits do not fill the cell, so it takes the Tab to
    // leave it, and the next stop after the last gateway cell is the port.
    row("letters and signs are dropped", "edtGateway4", "1", "1a-,2\t", "12", "edtServerPort",
        none);
    // The third digit fills the cell, so the focus moves on without a Tab. The value above 255
    // brings up one box and is cut to 255, and the focus still arrives in edtIp2.
    row("300 is refused and becomes 255", "edtIp1", "10", "300", "255", "edtIp2", tooLarge);
    row("255 is kept", "edtIp3", "0", "255", "255", "edtIp4", none);
    row("an emptied cell stays empty", "edtIp3", "0", "\b\t", "", "edtIp4", none);
    // MAC cells.
    row("a dropped, A accepted, padded", "mmMac1", "00", "aA\t", "0A", "mmMac2", none);
    row("7 becomes 07", "mmMac3", "2B", "7\t", "07", "mmMac4", none);
    row("an emptied cell becomes 00", "mmMac4", "3C", "\b\t", "00", "mmMac5", none);
    row("second digit moves on", "mmMac2", "1A", "C3", "C3", "mmMac3", none);
    // No cell follows the sixth, so a full pair does not move the focus there. In mmMac2 above,
    // the same two keys go on to mmMac3.
    row("sixth cell keeps the focus", "mmMac6", "5E", "C3", "C3", "mmMac6", none);
    row("space in a MAC cell moves on", "mmMac5", "4D", "E ", "0E", "mmMac6", none);
    // Server port.
    row("2106 is reserved", "edtServerPort", "", "2106\t", "2101", "cmbBaudRate", reserved);
    row("2102 is reserved", "edtServerPort", "", "2102\t", "2101", "cmbBaudRate", reserved);
    row("2103 is reserved", "edtServerPort", "", "2103\t", "2101", "cmbBaudRate", reserved);
    // The port is compared as a number: the leading zero makes another text but the same port, and
    // it must not be a way round the reserved values.
    row("02106 is reserved too", "edtServerPort", "", "02106\t", "2101", "cmbBaudRate", reserved);
    row("65001 is out of range", "edtServerPort", "", "65001\t", "2101", "cmbBaudRate", outOfRange);
    // Together with the row before it this fixes the upper limit: 65000 is the last port accepted
    // and 65001 the first one refused and replaced by 2101.
    row("65000 is kept", "edtServerPort", "", "65000\t", "65000", "cmbBaudRate", none);
    row("empty becomes 2101 silently", "edtServerPort", "", "\t", "2101", "cmbBaudRate", none);
    // A space moves on in an octet or MAC cell but is only dropped in the port, so the 2 and the 1
    // stay together as 21 and it is the Tab that leaves the field.
    row("letters are dropped from the port", "edtServerPort", "", "2a1 \t", "21", "cmbBaudRate",
        none);
    // Entering the port by Tab does not select its text: the digit goes after it.
    QTest::newRow("port text not selected on entry")
        << QStringLiteral("edtGateway4") << QStringLiteral("1") << QStringLiteral("\t5\t")
        << QStringLiteral("edtServerPort") << QStringLiteral("21015")
        << QStringLiteral("cmbBaudRate") << none;
}

void TestConfig::fieldRules()
{
    QFETCH(QString, field);
    QFETCH(QString, initial);
    QFETCH(QString, keys);
    QFETCH(QString, checked);
    QFETCH(QString, text);
    QFETCH(QString, focus);
    QFETCH(QStringList, messages);

    Open();
    QLineEdit *start = Edit(field);
    start->setText(initial);
    // The MAC cells lie on a panel that is hidden until the code has been typed; a hidden cell
    // could not take the focus and the keys would go elsewhere.
    if (field.startsWith(QLatin1String("mm")))
        Unlock();
    // Entered with its text in place, as a person enters it: the dialog may have opened there.
    Control<QPushButton>(QStringLiteral("btnCancel"))->setFocus();
    // The focus comes from another control here, so the cell's rule for being entered runs: octet
    // and MAC cells select their text, and the first key replaces the initial value.
    start->setFocus();
    QCOMPARE(FocusName(), field);

    Type(keys);
    QCOMPARE(Edit(checked)->text(), text);
    QCOMPARE(FocusName(), focus);
    QCOMPARE(Shown(), messages);
}

void TestConfig::clickIntoACellSelectsItsText_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("selects");

    QTest::newRow("a full octet cell") << "edtIp4"
                                       << "120"
                                       << "50\t"
                                       << "50" << true;
    QTest::newRow("a mask cell") << "edtMask1"
                                 << "255"
                                 << "0\t"
                                 << "0" << true;
    QTest::newRow("a MAC cell") << "mmMac3"
                                << "2B"
                                << "7\t"
                                << "07" << true;
    // The sixth cell keeps the focus when its pair is complete, so here the Tab is what leaves it,
    // as the check after the typing demands.
    QTest::newRow("the last MAC cell") << "mmMac6"
                                       << "5E"
                                       << "A1\t"
                                       << "A1" << true;
    // The port keeps the caret where the click put it.
    QTest::newRow("the port") << "edtServerPort"
                              << "2101"
                              << "\t"
                              << "2101" << false;
}

void TestConfig::clickIntoACellSelectsItsText()
{
    QFETCH(QString, field);
    QFETCH(QString, initial);
    QFETCH(QString, keys);
    QFETCH(QString, text);
    QFETCH(bool, selects);

    Open();
    if (field.startsWith(QLatin1String("mm")))
        Unlock();
    QLineEdit *cell = Edit(field);
    cell->setText(initial);
    // If the cell had the focus already, the click below would only place the caret, and the test
    // would say nothing about entering it.
    QVERIFY(FocusName() != field);

    // A click onto the digits enters the cell with its whole text selected, so typing replaces
    // it.
    QTest::mouseClick(cell, Qt::LeftButton, {}, cell->rect().center());
    QCOMPARE(FocusName(), field);
    QCOMPARE(cell->selectedText(), selects ? initial : QString());
    Type(keys);
    QCOMPARE(cell->text(), text);
    QVERIFY(FocusName() != field);

    // A second click into the cell that has the focus places the caret.
    QTest::mouseClick(cell, Qt::LeftButton, {}, cell->rect().center());
    // The Tab in keys had left the cell, so this click enters it anew and selects the new text. It
    // is the next click, near the right edge, that finds the cell focused: it drops the selection
    // and puts the caret behind the last character.
    QCOMPARE(cell->selectedText(), selects ? text : QString());
    QTest::mouseClick(cell, Qt::LeftButton, {}, QPoint(cell->width() - 1, cell->height() / 2));
    QVERIFY(!cell->hasSelectedText());
    QCOMPARE(cell->cursorPosition(), text.size());
    QVERIFY2(m_boxes.isEmpty(), qPrintable(Shown().join(QLatin1Char('\n'))));
}

void TestConfig::shiftHeldOverACellChange_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("shiftUpAfterMove");
    QTest::addColumn<QStringList>("texts"); // of the field and the cells after it
    QTest::addColumn<QString>("focus");

    for (const bool after : {false, true}) {
        // Every case runs twice, once for each moment at which Shift can come up; the suffix keeps
        // the two row names apart in the report.
        const QByteArray when = after ? " (Shift up after the move)" : " (Shift up with the key)";
        QTest::newRow("FF in the first MAC cell" + when)
            << "mmMac1"
            << "FF" << after << QStringList{QStringLiteral("FF"), QStringLiteral("1A")} << "mmMac2";
        // AB fills mmMac2 and moves on, CD fills mmMac3 and moves on again, so the focus ends in
        // mmMac4. Its 3C is listed as the third text to show that the move did not change the next
        // cell.
        QTest::newRow("two MAC cells in one go" + when)
            << "mmMac2"
            << "ABCD" << after
            << QStringList{QStringLiteral("AB"), QStringLiteral("CD"), QStringLiteral("3C")}
            << "mmMac4";
        // Digits need Shift on some keyboards (French, Belgian).
        QTest::newRow("a full octet" + when)
            << "edtIp1"
            << "255" << after << QStringList{QStringLiteral("255"), QStringLiteral("168")}
            << "edtIp2";
    }
}

void TestConfig::shiftHeldOverACellChange()
{
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(bool, shiftUpAfterMove);
    QFETCH(QStringList, texts);
    QFETCH(QString, focus);

    Open();
    if (field.startsWith(QLatin1String("mm")))
        Unlock();
    Edit(field)->setFocus();
    Edit(field)->selectAll();
    QCOMPARE(FocusName(), field);

    TypeShifted(typed, shiftUpAfterMove);
    QCOMPARE(FocusName(), focus);
    // The field and the cells after it, in the tab order.
    QStringList shown;
    QWidget *cell = Edit(field);
    // The focus chain also holds widgets that take no focus. The loop works only while the cells
    // are direct neighbours in it; any other widget between them would make the cast null.
    for (qsizetype i = 0; i < texts.size(); ++i, cell = cell->nextInFocusChain())
        shown << qobject_cast<QLineEdit *>(cell)->text();
    QCOMPARE(shown, texts);
    QVERIFY2(m_boxes.isEmpty(), qPrintable(Shown().join(QLatin1Char('\n'))));
}

void TestConfig::addressTypedWithSeparators_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QStringList>("octets");
    QTest::addColumn<QString>("focus");

    const auto octets = [](const char *a, const char *b, const char *c, const char *d) {
        return QStringList{QLatin1String(a), QLatin1String(b), QLatin1String(c), QLatin1String(d)};
    };
    // A full octet moves on by itself; the separator typed after it is taken as that move.
    QTest::newRow("dots") << "192.168.0.103" << octets("192", "168", "0", "103") << "edtMask1";
    QTest::newRow("spaces") << "192 168 0 103" << octets("192", "168", "0", "103") << "edtMask1";
    QTest::newRow("short octets") << "10.0.0.1" << octets("10", "0", "0", "1") << "edtIp4";
    // A separator where nothing has moved on skips the cell, as it did before.
    QTest::newRow("a second dot skips a cell")
        << "10..1" << octets("10", "168", "1", "50") << "edtIp3";
}

void TestConfig::addressTypedWithSeparators()
{
    QFETCH(QString, keys);
    QFETCH(QStringList, octets);
    QFETCH(QString, focus);

    Open();
    m_dialog->IpEdits[0]->setFocus();
    m_dialog->IpEdits[0]->selectAll();
    Type(keys);
    QStringList shown;
    for (const QLineEdit *cell : m_dialog->IpEdits)
        shown << cell->text();
    QCOMPARE(shown, octets);
    QCOMPARE(FocusName(), focus);
    QVERIFY2(m_boxes.isEmpty(), qPrintable(Shown().join(QLatin1Char('\n'))));
}

void TestConfig::captionsStandClearOfTheirFields_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("field");

    QTest::newRow("address") << "Label1"
                             << "pnlIp";
    QTest::newRow("mask") << "Label3"
                          << "Panel1";
    QTest::newRow("gateway") << "Label5"
                             << "Panel2";
    QTest::newRow("name") << "Label16"
                          << "edtDeviceName";
    QTest::newRow("protocol") << "lblProtocol"
                              << "cmbProtocol";
    QTest::newRow("port") << "Label2"
                          << "edtServerPort";
    QTest::newRow("baud rate") << "Label4"
                               << "cmbBaudRate";
}

void TestConfig::captionsStandClearOfTheirFields()
{
    QFETCH(QString, caption);
    QFETCH(QString, field);

    m_dialog = std::make_unique<TfrmConfig>();
    const auto *label = Control<QLabel>(caption);
    const auto *control = Control<QWidget>(field);
    // Positions count from the parent, so the distance and the line compared below mean something
    // only if caption and field lie in the same container.
    QCOMPARE(label->parentWidget(), control->parentWidget());
    // The caption's text, colon included, ends a few pixels before its field, inside the box's
    // frame, on the field's line, and at the size of the other captions.
    const int textEnd = label->x() + label->fontMetrics().horizontalAdvance(label->text());
    // The end of the text is worked out from the font instead of taken from the label's right
    // edge, which may lie beyond the colon when the label is wider than its text.
    QVERIFY2(control->x() - textEnd >= 3, qPrintable(QString::number(control->x() - textEnd)));
    QVERIFY(label->x() >= 2);
    QVERIFY(qAbs(label->geometry().center().y() - control->geometry().center().y()) <= 2);
    QCOMPARE(label->font().pixelSize(), m_dialog->font().pixelSize());
}

void TestConfig::separatorsStandMidwayBetweenCells()
{
    m_dialog = std::make_unique<TfrmConfig>();
    // Turns arrays of four and of six cells into one list type, so that addresses and MACs go
    // through the same loop below.
    const auto row = [](const auto &cells) {
        return QList<const QWidget *>(cells.begin(), cells.end());
    };
    const QList<std::pair<QList<const QWidget *>, QString>> rows{
        {row(m_dialog->IpEdits), QStringLiteral(".")},
        {row(m_dialog->MaskEdits), QStringLiteral(".")},
        {row(m_dialog->GatewayEdits), QStringLiteral(".")},
        {row(m_dialog->MacEdits), QStringLiteral(":")},
        {row(m_dialog->MacTexts), QStringLiteral(":")},
    };
    for (const auto &[cells, separator] : rows) {
        const QWidget *panel = cells.front()->parentWidget();
        for (qsizetype i = 0; i + 1 < cells.size(); ++i) {
            const QRect left = cells[i]->geometry();
            const QRect right = cells[i + 1]->geometry();
            // QRect::right() is the last column inside the rectangle, hence the +1 and -1.
            // edtMask1 at x 4, width 19, ends in column 22 and edtMask2 starts at 31, so the room
            // begins at 23 and is 31 - 22 - 1 = 8 pixels wide.
            const QRect room(left.right() + 1, left.top(), right.left() - left.right() - 1,
                             left.height());
            // One separator in the room between two cells, centred there, on the cells' line.
            QList<const QLabel *> found;
            for (const QLabel *label : panel->findChildren<QLabel *>()) {
                // The dialog is never shown here, so isVisible() would be false for every label.
                // isVisibleTo() asks whether the label would show if the panel did. Labels that
                // are cells themselves are left out, or a neighbour could be counted as a
                // separator.
                if (label->isVisibleTo(panel) && label->geometry().intersects(room) &&
                    !cells.contains(label))
                    found << label;
            }
            QCOMPARE(found.size(), 1);
            const QLabel *mark = found.front();
            const QString where = panel->objectName() + QString::number(i);
            QCOMPARE(mark->text(), separator);
            QVERIFY2(room.contains(mark->geometry()), qPrintable(where));
            QVERIFY(mark->alignment() & Qt::AlignHCenter);
            // One pixel of play is allowed because the centre of an even width is rounded to a
            // whole pixel.
            QVERIFY2(qAbs(mark->geometry().center().x() - room.center().x()) <= 1,
                     qPrintable(where));
            QVERIFY(mark->fontMetrics().horizontalAdvance(separator) <= mark->width());
            QCOMPARE(mark->geometry().center().y(), left.center().y());
        }
    }
}

void TestConfig::picturesStandClearOfButtonTexts()
{
    m_dialog = std::make_unique<TfrmConfig>();
    for (const char *name : {"btnSave", "btnCancel"}) {
        // The two buttons must really be of the type that draws its own picture and text, since
        // only that type can tell where it puts them.
        auto *button = qobject_cast<PictureButton *>(Control<QPushButton>(QLatin1String(name)));
        QVERIFY(button != nullptr);
        const QRect picture = button->PictureRect();
        const QRect text = button->TextRect();
        QCOMPARE(text.width(), button->fontMetrics().horizontalAdvance(button->text().trimmed()));
        // The picture stands to the left of the text with more than 3 pixels between them. The
        // next check keeps both away from the button's edges, so neither is cut off or touches the
        // frame.
        QVERIFY2(text.left() - picture.right() > 3, name);
        QVERIFY2(picture.left() >= 3 && text.right() < button->width() - 3, name);
    }
}

void TestConfig::qtOwnTextsArePortuguese()
{
    // What the entry does at start-up.
    QVERIFY(InstallQtTranslations());
    QCOMPARE(QCoreApplication::translate("QLineEdit", "&Paste").remove(QLatin1Char('&')),
             QStringLiteral("Colar"));

    // The context menu of the name field.
    Open();
    std::unique_ptr<QMenu> menu(Edit(QStringLiteral("edtDeviceName"))->createStandardContextMenu());
    QStringList texts;
    for (const QAction *action : menu->actions()) {
        // Menu texts may carry an "&" for the accelerator and, after a tab, the shortcut. Both are
        // cut off, so a text such as "&Undo\tCtrl+Z" is compared as "Undo".
        if (!action->isSeparator())
            texts << action->text().remove(QLatin1Char('&')).section(QLatin1Char('\t'), 0, 0);
    }
    QVERIFY2(texts.contains(QStringLiteral("Desfazer")), qPrintable(texts.join(QLatin1Char('|'))));
    QVERIFY(texts.contains(QStringLiteral("Colar")));
    QVERIFY(texts.contains(QStringLiteral("Selecionar tudo")));
    // The Portuguese texts being there does not prove the menu complete; this finds a single entry
    // that was left in English.
    for (const char *english : {"Undo", "Redo", "Cut", "Copy", "Paste", "Delete", "Select All"})
        QVERIFY2(!texts.contains(QLatin1String(english)), english);
}

void TestConfig::unlockCode_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("unlocked");

    QTest::newRow("the code") << "vantok" << true;
    // After "van" the x throws away what was typed so far, so "tok" completes nothing. The next
    // row types the whole code after the x and gets in.
    QTest::newRow("a wrong letter in between") << "vanxtok" << false;
    QTest::newRow("typed again after a wrong letter") << "vanxvantok" << true;
    // The wrong letter is not taken as a new start, even when it is the code's first.
    QTest::newRow("a repeated first letter") << "vvantok" << false;
    QTest::newRow("capitals") << "VANTOK" << false;
}

void TestConfig::unlockCode()
{
    QFETCH(QString, typed);
    QFETCH(bool, unlocked);

    Open();
    // From the address where the dialog opens, back to the unlock button.
    Press(QStringLiteral("Shift+Tab"));
    QCOMPARE(FocusName(), QStringLiteral("btnEditMac"));
    Type(typed);
    QCOMPARE(Control<QFrame>(QStringLiteral("pnlEditable"))->isVisible(), unlocked);
    QCOMPARE(Control<QFrame>(QStringLiteral("pnlStatic"))->isVisible(), !unlocked);
    QCOMPARE(FocusName(), unlocked ? QStringLiteral("mmMac1") : QStringLiteral("btnEditMac"));
    if (unlocked) {
        // A used code leaves nothing in the buffer, so its letters cannot count towards unlocking
        // a later showing. The first MAC cell is entered with its text selected, ready to be typed
        // over.
        QVERIFY(m_dialog->KeyBuffer.isEmpty());
        QCOMPARE(m_dialog->MacEdits[0]->selectedText(), QStringLiteral("00"));
    }
    // Letters typed into a field do not count towards the code.
    if (!unlocked) {
        // Whatever the row left in the buffer is removed first, so the result depends only on the
        // letters typed into the name field. Those are the complete code and still must not
        // unlock.
        m_dialog->KeyBuffer.clear();
        Edit(QStringLiteral("edtDeviceName"))->setFocus();
        Type(QStringLiteral("vantok"));
        QVERIFY(!Control<QFrame>(QStringLiteral("pnlEditable"))->isVisible());
    }
}

void TestConfig::unlockCodeComesFromTheSettings()
{
    {
        QSettings settings;
        // The path of Qt's test mode contains "qttest". Checking it before the first write makes
        // sure that the user's own settings are not touched.
        QVERIFY2(settings.fileName().contains(QLatin1String("qttest")),
                 qPrintable(settings.fileName()));
        settings.setValue(QLatin1String(UnlockCodeKey), QStringLiteral("lab42"));
    }
    // Has to stand between the setting and its removal. The code is read when the dialog is
    // created, as the comparison below shows: UnlockCode() still gives "lab42" after the key is
    // gone.
    m_dialog = std::make_unique<TfrmConfig>();
    {
        QSettings settings;
        // Removed before the checks begin, because a failed check returns at once and would leave
        // the code behind for the tests that call Unlock().
        settings.remove(QLatin1String(UnlockCodeKey));
    }
    QCOMPARE(m_dialog->UnlockCode(), QStringLiteral("lab42"));
    Open();
    auto *button = Control<QPushButton>(QStringLiteral("btnEditMac"));
    QTest::keyClicks(button, QStringLiteral("vantok"));
    QVERIFY(!Control<QFrame>(QStringLiteral("pnlEditable"))->isVisible());
    QTest::keyClicks(button, QStringLiteral("lab42"));
    QVERIFY(Control<QFrame>(QStringLiteral("pnlEditable"))->isVisible());

    // Without the setting, the built-in code.
    QCOMPARE(TfrmConfig().UnlockCode(), QStringLiteral("vantok"));
}

void TestConfig::saveReturnsTheChange_data()
{
    QTest::addColumn<bool>("unlock");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("keys");
    // This is the index in cmbProtocol and not the byte that is sent: index 0 is TCP/IP and goes
    // out as 1, index 1 is UDP and goes out as 2.
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("name"); // the record's, empty for the example's

    QTest::newRow("the example as loaded") << false << "edtDeviceName"
                                           << "" << 0 << ExampleChange() << QByteArray();
    QByteArray renamed = ExampleChange();
    // The name starts at byte 35 and takes ten bytes. The dialog gets six characters, "Sala 2",
    // and has to add the four spaces itself.
    renamed.replace(35, 10, "Sala 2    ");
    QTest::newRow("new name, padded") << false << "edtDeviceName"
                                      << "Sala 2" << 0 << renamed << QByteArray();
    QByteArray udp = ExampleChange();
    // Byte 34 is the protocol and byte 29 the last octet of the address, so the two edits change
    // exactly two bytes of the example.
    udp[34] = 2;
    udp[29] = char(51);
    QTest::newRow("UDP and a new address") << false << "edtIp4"
                                           << "51\t" << 1 << udp << QByteArray();
    QByteArray newMac = ExampleChange();
    // Byte 25 is the last one of the new MAC. Bytes 6 to 11 keep the current MAC, still ending in
    // 5E, since the module would not recognise itself by the new one. The single digit 7 is padded
    // to 07.
    newMac[25] = char(0x07);
    QTest::newRow("a new MAC, the current one still selects the module")
        << true << "mmMac6"
        << "7" << 0 << newMac << QByteArray();
    // Names are Windows-1252 bytes; a character the code page lacks goes as "?".
    QByteArray euro = ExampleChange();
    // The euro sign is the one byte 0x80 and the two accented letters are one byte each, so eight
    // characters and two spaces make exactly the ten bytes of the field.
    euro.replace(35, 10, "\x80uro \xC7\xE3o  ");
    QTest::newRow("euro sign and accents typed") << false << "edtDeviceName"
                                                 << "€uro Ção" << 0 << euro << QByteArray();
    QByteArray omega = ExampleChange();
    // Dropped as typed: the module has no byte for it.
    omega.replace(35, 10, "mega      ");
    QTest::newRow("a letter outside the code page") << false << "edtDeviceName"
                                                    << "Ωmega" << 0 << omega << QByteArray();
    // Shown with a space for the control byte, and sent back as it came while untouched.
    const QByteArray odd("A\x01\x80\x9F      ", 10);
    QByteArray kept = ExampleChange();
    kept.replace(35, 10, odd);
    QTest::newRow("an untouched name goes back byte for byte") << false << "edtIp4"
                                                               << "50\t" << 0 << kept << odd;
}

void TestConfig::saveReturnsTheChange()
{
    QFETCH(bool, unlock);
    QFETCH(QString, field);
    QFETCH(QString, keys);
    QFETCH(int, protocol);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, name);

    TDevideInfo device = ExampleDevice();
    if (!name.isEmpty())
        device.Name = name.toStdString();
    const std::optional<ChangeRequest> request = RunEdit(device, [&] {
        if (unlock)
            Unlock();
        Edit(field)->setFocus();
        // The selection makes the keys replace the old value. In the row with empty keys nothing
        // is typed, so the loaded text stays as it is.
        Edit(field)->selectAll();
        Type(keys);
        Control<QComboBox>(QStringLiteral("cmbProtocol"))->setCurrentIndex(protocol);
        // Clicking the button leaves the field first, so its rules apply before the save.
        QTest::mouseClick(Control<QPushButton>(QStringLiteral("btnSave")), Qt::LeftButton);
        QVERIFY(!m_dialog->isVisible());
    });

    // The module reads the change from the very bytes the dialog built from its fields.
    QVERIFY(request.has_value());
    // The whole datagram is compared, so a row proves both that its edit arrived and that no other
    // field changed with it.
    QCOMPARE(Hex(EncodeChange(request->command)), Hex(payload));
    QCOMPARE(m_dialog->result(), int(QDialog::Accepted));
    QVERIFY2(m_boxes.isEmpty(), qPrintable(Shown().join(QLatin1Char('\n'))));
}

void TestConfig::conversionErrorReturnsNothing_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("baudRate");
    QTest::addColumn<QStringList>("messages");

    const QString notInteger = QStringLiteral("error: '' is not a valid integer value");
    QTest::newRow("no baud rate selected")
        << QString() << QString() << "115200" << QStringList{notInteger};
    // The record's rate is a listed one here, so the emptied mask cell is the only field that can
    // fail. An empty octet is an error when saving and is not read as 0.
    QTest::newRow("an empty octet") << "edtMask2"
                                    << ""
                                    << "9600" << QStringList{notInteger};
    // Pasting is needed because typed letters are dropped. The box comes twice: once when the
    // click on the button leaves the cell, and again when the save converts it.
    QTest::newRow("a pasted letter in an octet")
        << "edtGateway3"
        << "x"
        << "9600"
        << QStringList{QStringLiteral("error: 'x' is not a valid integer value"),
                       QStringLiteral("error: 'x' is not a valid integer value")};
    // Told on leaving the cell and again on saving.
    QTest::newRow("a pasted non-hex MAC digit")
        << "mmMac4"
        << "G1"
        << "9600"
        << QStringList{QStringLiteral("error: No Hex-Number"),
                       QStringLiteral("error: No Hex-Number")};
}

void TestConfig::conversionErrorReturnsNothing()
{
    QFETCH(QString, field);
    QFETCH(QString, pasted);
    QFETCH(QString, baudRate);
    QFETCH(QStringList, messages);

    TDevideInfo device = ExampleDevice();
    device.BaudRate = baudRate.toStdString();
    bool stayedOpen = false;
    const std::optional<ChangeRequest> request = RunEdit(device, [&] {
        if (!field.isEmpty()) {
            if (field.startsWith(QLatin1String("mm")))
                Unlock();
            QLineEdit *cell = Edit(field);
            cell->setFocus();
            cell->selectAll();
            QApplication::clipboard()->setText(pasted);
            if (pasted.isEmpty())
                Type(QStringLiteral("\b"));
            else
                cell->paste(); // as the context menu's paste does
        }
        QTest::mouseClick(Control<QPushButton>(QStringLiteral("btnSave")), Qt::LeftButton);
        // Noted inside the action, because RunEdit() closes a dialog that is still open as soon as
        // the action returns; afterwards the difference could not be seen.
        stayedOpen = m_dialog->isVisible();
        // The bad text stays in the cell, so the person can correct it; the next check shows that
        // the address was not reset either.
        if (!field.isEmpty())
            QCOMPARE(Edit(field)->text(), pasted);
        QCOMPARE(m_dialog->IpEdits[3]->text(), QStringLiteral("50"));
    });

    QCOMPARE(Shown(), messages);
    QVERIFY(stayedOpen);
    QVERIFY(!request.has_value());
}

void TestConfig::checksTableGetsItsVerdict_data()
{
    QTest::addColumn<int>("index");
    // Each row carries only an index, and the test reads the case from the same table again. The
    // index counts the whole table, so the cases skipped below do not shift the others.
    for (std::size_t i = 0; i < netvia::test::CheckCases().size(); ++i) {
        const auto &c = netvia::test::CheckCases()[i];
        // An address held elsewhere is asked with its holder's name, which the main window
        // gives (endToEndAddressInUseAsksFirst).
        if (c.fault == netvia::inventory::Fault::IpHeld ||
            c.fault == netvia::inventory::Fault::IpOfPc)
            continue;
        QTest::newRow(c.name) << int(i);
    }
}

// The checks' table of cases (tests/inventory/CheckCases.h) typed into the dialog: a refusal is
// an error box and nothing is returned; a question or warning asks, and "Não" (the default)
// returns nothing; anything else is returned without a box.
void TestConfig::checksTableGetsItsVerdict()
{
    using netvia::inventory::Verdict;
    QFETCH(int, index);
    const netvia::test::CheckCase &c = netvia::test::CheckCases()[std::size_t(index)];
    ModuleSettings module;
    module.mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x01};
    module.ip = {192, 168, 10, 50};
    module.mask = {255, 255, 255, 0};
    module.gateway = {192, 168, 10, 1};
    module.serverPort = 2101;
    module.baudRate = 9600;
    module.protocol = 1;
    module.firmware = {'1', '0', '5'};
    module.name = {'A', 'B', 'C', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    // A second known module, one MAC and one address further on, handed to Edit() beside the
    // edited one. The checks thus have another module to compare the typed values with.
    ModuleSettings other = module;
    other.mac[5] = 0x02;
    other.ip[3] = 51;
    // Encoding the settings as a status reply and decoding them again gives the record in the form
    // a real answer to a sweep would give it, padding included.
    const TDevideInfo device = DecodeStatusReply(EncodeStatusReply(module));
    const auto put = [this](const char *family, const std::string &dotted, int count) {
        // Splitting at a dot as well as at a colon lets one helper fill addresses and MACs. A
        // missing part comes back from value() as an empty string and not as an access beyond the
        // list.
        QStringList parts = QString::fromStdString(dotted).split(QRegularExpression(QStringLiteral("[.:]")));
        for (int i = 0; i < count; ++i) {
            QLineEdit *cell = Edit(QStringLiteral("%1%2").arg(QLatin1String(family)).arg(i + 1));
            cell->setFocus();
            cell->selectAll();
            Type(parts.value(i));
        }
    };
    const std::optional<ChangeRequest> request = RunEdit(
        device,
        [&] {
            for (const auto &[option, value] : c.values) {
                if (option == "--ip")
                    put("edtIp", value, 4);
                else if (option == "--mask")
                    put("edtMask", value, 4);
                else if (option == "--gateway")
                    put("edtGateway", value, 4);
                else if (option == "--new-mac") {
                    // The MAC cells are hidden until the code has been typed, so the unlocking
                    // comes before put(), which needs them to take the focus.
                    Unlock();
                    put("mmMac", value, 6);
                } else if (option == "--port") {
                    Edit(QStringLiteral("edtServerPort"))->setFocus();
                    Edit(QStringLiteral("edtServerPort"))->selectAll();
                    Type(QString::fromStdString(value));
                }
            }
            QTest::mouseClick(Control<QPushButton>(QStringLiteral("btnSave")), Qt::LeftButton);
        },
        {module, other});
    const QStringList shown = Shown();
    // No verdict means that the checks have nothing to say: the change comes back and no box was
    // shown. The remaining cases must all end without a change.
    if (!c.verdict) {
        QVERIFY2(request.has_value(), qPrintable(shown.join(QLatin1Char('\n'))));
        QVERIFY2(shown.isEmpty(), qPrintable(shown.join(QLatin1Char('\n'))));
        return;
    }
    // No Answer() was given, so a question is answered with "Não" and returns as little as a
    // refusal does. What tells the two apart is the kind of the single box.
    QVERIFY(!request.has_value());
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown.front().startsWith(QLatin1String(*c.verdict == Verdict::Refuse ? "error: "
                                                                                  : "question: ")),
             qPrintable(shown.front()));
}

void TestConfig::cancelEscapeAndCloseBoxReturnNothing()
{
    const std::function<void()> leaves[] = {
        [this] {
            QTest::mouseClick(Control<QPushButton>(QStringLiteral("btnCancel")), Qt::LeftButton);
        },
        [] { netvia::test::Press(QStringLiteral("Escape")); },
        [this] { QVERIFY(m_dialog->close()); },
        // Enter on a focused button presses that button.
        [this] {
            Control<QPushButton>(QStringLiteral("btnCancel"))->setFocus();
            netvia::test::Press(QStringLiteral("Return"));
            QTRY_VERIFY(!m_dialog->isVisible());
        },
    };
    for (const auto &leave : leaves) {
        bool closed = false;
        const std::optional<ChangeRequest> request = RunEdit(ExampleDevice(), [&] {
            // Every showing loads the record afresh.
            QCOMPARE(m_dialog->IpEdits[3]->text(), QStringLiteral("50"));
            // Each way out is taken with an unsaved 51 in the cell. When the next round finds 50
            // there again, the abandoned edit is known to have left no trace.
            Edit(QStringLiteral("edtIp4"))->setFocus();
            Type(QStringLiteral("51"));
            // Enter in a field does not save.
            Edit(QStringLiteral("edtDeviceName"))->setFocus();
            netvia::test::Press(QStringLiteral("Return"));
            QVERIFY(m_dialog->isVisible());
            leave();
            // Read before the action ends, because RunEdit() itself rejects a dialog that is still
            // open, and then any way out would seem to have worked.
            closed = !m_dialog->isVisible();
        });
        QVERIFY(closed);
        QVERIFY(!request.has_value());
        QCOMPARE(m_dialog->result(), int(QDialog::Rejected));
    }
    QVERIFY2(m_boxes.isEmpty(), qPrintable(Shown().join(QLatin1Char('\n'))));
}

void TestConfig::escapeAfterAnErrorBoxCancelsAtOnce_data()
{
    // How the person closes the box: Enter on its OK, or a click on it.
    QTest::addColumn<bool>("byMouse");
    QTest::newRow("Enter on OK") << false;
    QTest::newRow("click on OK") << true;
}

void TestConfig::escapeAfterAnErrorBoxCancelsAtOnce()
{
    QFETCH(bool, byMouse);
    // The real boxes: what matters is what a modal box leaves behind.
    SetMessageHook({});
    QStringList seen;
    // A modal box runs its own event loop, and the code that opened it waits until it closes. A
    // timer goes on firing inside that loop, so it can find the box and answer it.
    QTimer boxes;
    boxes.setInterval(10);
    connect(&boxes, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // The mark is set once a box has been dealt with. Further ticks may come while the same
        // box is still up, and without the mark they would answer it again and add its text to
        // seen twice.
        if (box == nullptr || !box->isVisible() || box->property("answered").toBool())
            return;
        // Keys and clicks are to meet a box that is active, as for a person, so this tick only
        // asks for activation and a later one goes on.
        if (QApplication::activeWindow() != box) {
            box->activateWindow();
            return;
        }
        box->setProperty("answered", true);
        seen << box->text();
        // The hand that clicked "Configurar" comes up while the box is there.
        QTest::mouseRelease(box, Qt::LeftButton);
        if (byMouse)
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        else
            QTest::keyClick(box, Qt::Key_Return);
    });
    boxes.start();

    bool closedByEscape = false;
    const std::optional<ChangeRequest> request = RunEdit(ExampleDevice(), [&] {
        Edit(QStringLiteral("edtServerPort"))->setFocus();
        // Entering the port does not select its text, so four backspaces take away 2101 before the
        // new digits. 70000 lies above the limit of 65000 and brings up the box.
        Type(QStringLiteral("\b\b\b\b70000"));
        // Pressing "Configurar" leaves the port first, and its box opens under the hand.
        auto *save = Control<QPushButton>(QStringLiteral("btnSave"));
        // Only the press is sent. The release goes to the box, from the timer above, so the button
        // receives half a click and must not save.
        QTest::mousePress(save, Qt::LeftButton);
        QTRY_COMPARE(seen.size(), 1);
        // Seeing the text in seen is not enough, as the box may still be closing then. The dialog
        // is the active modal window again only once the box is gone.
        QTRY_VERIFY(QApplication::activeModalWidget() == m_dialog.get());
        QCoreApplication::processEvents();
        QCOMPARE(Edit(QStringLiteral("edtServerPort"))->text(), QStringLiteral("2101"));
        QVERIFY(m_dialog->isVisible());
        QTRY_COMPARE(QApplication::activeWindow(), m_dialog.get());
        netvia::test::Press(QStringLiteral("Escape"));
        // Noted before the fallback below, which would close the dialog in any case: a single
        // Escape has to be enough.
        closedByEscape = !m_dialog->isVisible();
        if (!closedByEscape) // what the person did next: Enter, then Escape again
            netvia::test::Press(QStringLiteral("Return Escape"));
    });
    QCOMPARE(seen, QStringList{QStringLiteral("Porta fora da faixa permitida")});
    QVERIFY(closedByEscape);
    QVERIFY(!request.has_value());
}

void TestConfig::nameDropsWhatTheModuleCannotStore_data()
{
    QTest::addColumn<bool>("paste");
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("kept");

    // The arrow U+2192 and the Greek letter U+03A9 have no byte in Windows-1252. They vanish
    // without a substitute or a gap, so the 2 comes directly after "Forno".
    QTest::newRow("typed") << false << QStringLiteral("Forno\u21922\u03A9") << "Forno2";
    QTest::newRow("pasted") << true << QStringLiteral("Forno\u21922\u03A9") << "Forno2";
    // A character above U+FFFF is two code units in a QString. Both halves have to go, or a broken
    // half would remain between A and B; the euro sign does have a byte and stays.
    QTest::newRow("pasted, a character beyond the plane")
        << true << QStringLiteral("A\U0001F600B\u20AC") << QStringLiteral("AB\u20AC");
    QTest::newRow("Windows-1252 stays whole")
        << false << QStringLiteral("\u20ACuro \u0160\u0153") << QStringLiteral("\u20ACuro \u0160\u0153");
}

void TestConfig::nameDropsWhatTheModuleCannotStore()
{
    QFETCH(bool, paste);
    QFETCH(QString, given);
    QFETCH(QString, kept);

    QString shown;
    const std::optional<ChangeRequest> request = RunEdit(ExampleDevice(), [&] {
        auto *name = Edit(QStringLiteral("edtDeviceName"));
        QTest::mouseClick(name, Qt::LeftButton);
        name->selectAll();
        // Pasted text does not pass through the key events of typed text, so each way into the
        // field is tried and has to drop the same characters.
        if (paste) {
            QApplication::clipboard()->setText(given);
            Press(QStringLiteral("Ctrl+V"));
        } else {
            Type(given);
        }
        // Read before the save: the characters must be missing from the field itself, so the
        // person sees the name the module will get.
        shown = name->text();
        QTest::mouseClick(Control<QPushButton>(QStringLiteral("btnSave")), Qt::LeftButton);
    });
    QCOMPARE(shown, kept);
    QVERIFY(request.has_value());
    QByteArray name(reinterpret_cast<const char *>(request->command.settings.name.data()),
                    qsizetype(request->command.settings.name.size()));
    // The bytes to be sent are turned back into text and compared with what the field showed. The
    // padding up to ten bytes is trimmed off first.
    QCOMPARE(QString::fromStdString(Cp1252ToUtf8(name.toStdString())).trimmed(), kept);
    QVERIFY2(m_boxes.isEmpty(), qPrintable(Shown().join(QLatin1Char('\n'))));
}

void TestConfig::endToEndSaveChangesTheModule()
{
    // The module starts elsewhere; the dialog gives it the worked example's settings.
    MakeLab({"192.168.0.10/24"});
    // Address, name, baud rate, port and protocol all differ from the example. The "CHANGE" can
    // equal ExampleChange() only if each of the five edits below took effect.
    const int sim =
        m_lab->StartSim(0, {"--ip", "192.168.0.77", "--mask", "255.255.255.0", "--gateway",
                            "192.168.0.1", "--mac", "00:1A:2B:3C:4D:5E", "--name", "Modulo 1",
                            "--baud", "19200", "--port", "3000", "--protocol", "2"});
    Start();
    QTRY_COMPARE(Rows()->rowCount(), 1);
    QCOMPARE(Cell(0, 0), QStringLiteral("192.168.0.77"));

    TfrmConfig *dialog = &Config();
    WhenModal edit(dialog, [&] {
        QTRY_COMPARE(QApplication::activeWindow(), dialog);
        QTest::mouseClick(Edit(QStringLiteral("edtIp4")), Qt::LeftButton);
        Type(QStringLiteral("50\t"));
        Edit(QStringLiteral("edtServerPort"))->setFocus();
        // The port's text is not selected on entry, so the four digits of 3000 are deleted one by
        // one before the new port is typed.
        Type(QStringLiteral("\b\b\b\b2101\t"));
        auto *rates = Control<QComboBox>(QStringLiteral("cmbBaudRate"));
        rates->setCurrentIndex(rates->findText(QStringLiteral("9600")));
        Control<QComboBox>(QStringLiteral("cmbProtocol"))->setCurrentIndex(0);
        auto *name = Edit(QStringLiteral("edtDeviceName"));
        name->setFocus();
        name->selectAll();
        Type(QStringLiteral("ABC"));
        QTest::mouseClick(Control<QPushButton>(QStringLiteral("btnSave")), Qt::LeftButton);
    });
    Configure();
    QCOMPARE(edit.shown, 1);
    QVERIFY(!dialog->isVisible());

    // Comparing the complete list means that the module heard one "CHANGE" and no second one, with
    // every byte as expected.
    QTRY_COMPARE(Heard(sim, wire::ChangeKeyword), QList<QByteArray>{Hex(ExampleChange())});
    // The sweep after the save finds the module with its new settings.
    QTRY_COMPARE(Rows()->rowCount(), 1);
    // The row may still show the old address for a moment, so this one is waited for. Once the new
    // address is there the same reply has filled the other columns, and they are compared
    // directly.
    QTRY_COMPARE(Cell(0, 0), QStringLiteral("192.168.0.50"));
    QCOMPARE(Cell(0, 1), QStringLiteral("00.1A.2B.3C.4D.5E"));
    QCOMPARE(Cell(0, 3).trimmed(), QStringLiteral("ABC"));
    const TDevideInfo module = Main().Devices()[0];
    QCOMPARE(module.BaudRate.str(), std::string("9600"));
    QCOMPARE(module.ServerPort.str(), std::string("2101"));
    QCOMPARE(int(module.Protocol), 1);
    QVERIFY2(m_boxes.isEmpty(), qPrintable(Shown().join(QLatin1Char('\n'))));
}

void TestConfig::endToEndSaveWithoutBaudRateSendsNothing()
{
    // A rate the list does not hold leaves the box empty.
    MakeLab({"192.168.0.10/24"});
    const int sim = m_lab->StartSim(
        0, {"--ip", "192.168.0.50", "--mac", "00:1A:2B:3C:4D:5E", "--baud", "38400"});
    Start();
    QTRY_COMPARE(Rows()->rowCount(), 1);

    TfrmConfig *dialog = &Config();
    bool stayedOpen = false;
    WhenModal save(dialog, [&] {
        QTRY_COMPARE(QApplication::activeWindow(), dialog);
        QTest::mouseClick(Control<QPushButton>(QStringLiteral("btnSave")), Qt::LeftButton);
        stayedOpen = dialog->isVisible();
        QTest::mouseClick(Control<QPushButton>(QStringLiteral("btnCancel")), Qt::LeftButton);
    });
    Configure();
    QCOMPARE(save.shown, 1);
    QVERIFY(stayedOpen);
    QCOMPARE(Shown(), QStringList{QStringLiteral("error: '' is not a valid integer value")});

    // Anything sent before a later sweep arrives before that sweep's requests do.
    QVERIFY(SweepFence(sim));
    QVERIFY(Heard(sim, wire::ChangeKeyword).isEmpty());
}

void TestConfig::endToEndValueThatLosesTheModuleIsRefused_data()
{
    QTest::addColumn<QStringList>("cells"); // cell name, text, cell name, text...
    QTest::addColumn<QString>("box");
    // The second octet becomes 0 while the third is 255, so network bits follow after zero bits
    // and the mask has a hole.
    QTest::newRow("mask not contiguous")
        << QStringList{QStringLiteral("edtMask2"), QStringLiteral("0"), QStringLiteral("edtMask3"),
                       QStringLiteral("255")}
        << QStringLiteral("error: Mascara de Sub-Rede inválida: os bits da rede não são contíguos");
    QTest::newRow("broadcast address")
        << QStringList{QStringLiteral("edtIp4"), QStringLiteral("255")}
        << QStringLiteral("error: Endereço de Rede inválido: é o endereço de broadcast da rede");
    QTest::newRow("network address")
        << QStringList{QStringLiteral("edtIp4"), QStringLiteral("0")}
        << QStringLiteral("error: Endereço de Rede inválido: é o endereço da própria rede");
}

void TestConfig::endToEndValueThatLosesTheModuleIsRefused()
{
    QFETCH(QStringList, cells);
    QFETCH(QString, box);
    MakeLab({"192.168.0.10/24"});
    const int sim = m_lab->StartSim(0, {"--ip", "192.168.0.50", "--mac", "00:1A:2B:3C:4D:5E"});
    Start();
    QTRY_COMPARE(Rows()->rowCount(), 1);

    TfrmConfig *dialog = &Config();
    bool stayedOpen = false;
    WhenModal save(dialog, [&] {
        QTRY_COMPARE(QApplication::activeWindow(), dialog);
        // The list holds pairs of a cell name and its text, hence the step of two. The condition
        // makes sure that a text follows the name before it is read.
        for (int i = 0; i + 1 < cells.size(); i += 2) {
            QTest::mouseClick(Edit(cells[i]), Qt::LeftButton); // entering selects the text
            // A click into a cell that has the focus already only places the caret. Selecting
            // everything explicitly makes the typing replace the text in that case too.
            Edit(cells[i])->selectAll();
            Type(cells[i + 1]);
        }
        QTest::mouseClick(Control<QPushButton>(QStringLiteral("btnSave")), Qt::LeftButton);
        stayedOpen = dialog->isVisible();
        QTest::mouseClick(Control<QPushButton>(QStringLiteral("btnCancel")), Qt::LeftButton);
    });
    Configure();
    QCOMPARE(save.shown, 1);
    QVERIFY(stayedOpen);
    // There is one box, and it is an error, not a question: these values are refused outright and
    // the person is not offered to send them anyway.
    QCOMPARE(Shown(), QStringList{box});

    QVERIFY(SweepFence(sim));
    QVERIFY(Heard(sim, wire::ChangeKeyword).isEmpty());
}

void TestConfig::endToEndNameInWindows1252()
{
    // "€uro Šœ" as a Portuguese desktop stored it.
    MakeLab({"192.168.0.10/24"});
    const int sim = m_lab->StartSim(0, {"--ip", "192.168.0.50", "--mac", "00:1A:2B:3C:4D:5E",
                                        "--name-hex", "8075726F208A9C202020"});
    Start();
    QTRY_COMPARE(Rows()->rowCount(), 1);
    QCOMPARE(Cell(0, 3), QStringLiteral("€uro Šœ   "));

    TfrmConfig *dialog = &Config();
    QString shown;
    WhenModal rename(dialog, [&] {
        QTRY_COMPARE(QApplication::activeWindow(), dialog);
        auto *name = Edit(QStringLiteral("edtDeviceName"));
        shown = name->text();
        name->setFocus();
        name->selectAll();
        Type(QStringLiteral("Sala €2"));
        QTest::mouseClick(Control<QPushButton>(QStringLiteral("btnSave")), Qt::LeftButton);
    });
    Configure();
    QCOMPARE(rename.shown, 1);
    QCOMPARE(shown, QStringLiteral("€uro Šœ   "));

    // The module hears the euro sign as byte 0x80 and answers the next sweep with it.
    QTRY_COMPARE(Heard(sim, wire::ChangeKeyword).size(), 1);
    // The name is the last field of the payload, so its ten bytes are the final 20 hex digits:
    // 53616C61 is "Sala", 20 the space, 80 the euro sign, 32 the digit, and three more spaces fill
    // it up.
    QVERIFY2(Heard(sim, wire::ChangeKeyword).front().endsWith("53616C61208032202020"),
             Heard(sim, wire::ChangeKeyword).front());
    QTRY_COMPARE(Cell(0, 3), QStringLiteral("Sala €2   "));
    QVERIFY2(m_boxes.isEmpty(), qPrintable(Shown().join(QLatin1Char('\n'))));
}

void TestConfig::endToEndAddressInUseAsksFirst_data()
{
    QTest::addColumn<QString>("octet"); // typed into the last address cell
    QTest::addColumn<QString>("holder");
    QTest::addColumn<bool>("yes");

    QTest::newRow("the other module's, not sent") << "51"
                                                  << "00.1A.2B.3C.4D.02" << false;
    QTest::newRow("the other module's, sent anyway") << "51"
                                                     << "00.1A.2B.3C.4D.02" << true;
    QTest::newRow("the PC's, not sent") << "10"
                                        << "este PC" << false;
    QTest::newRow("the PC's, sent anyway") << "10"
                                           << "este PC" << true;
    // An empty holder means that no question is expected. The answer prepared for the row is then
    // not used, and "yes" only says that the change is sent and the dialog closes.
    QTest::newRow("a free address asks nothing") << "60"
                                                 << "" << true;
}

void TestConfig::endToEndAddressInUseAsksFirst()
{
    QFETCH(QString, octet);
    QFETCH(QString, holder);
    QFETCH(bool, yes);

    // Two modules, 192.168.0.50 (00.1A.2B.3C.4D.01) and .51 (…:02), beside the PC at .10.
    MakeLab({"192.168.0.10/24"});
    const int sim =
        m_lab->StartSim(0, {"--ip", "192.168.0.50", "--count", "2", "--mac", "00:1A:2B:3C:4D:01"});
    Start();
    QTRY_COMPARE(Rows()->rowCount(), 2);
    // Two modules answer the sweep, and which of them gets the first row is not taken for granted;
    // the row is looked up by address.
    const int row = RowOf(QStringLiteral("192.168.0.50"));
    QVERIFY(row >= 0);
    // The answer has to be ready before the dialog is saved, because the question is asked and
    // answered within the click on the button.
    Answer(yes);

    bool stayedOpen = false;
    TypeAndSave(row, QStringLiteral("edtIp4"), octet + QLatin1Char('\t'), stayedOpen);
    // A failed check in TypeAndSave() returns only from that helper. Without this test the checks
    // below would go on and report errors that merely follow from the first.
    if (QTest::currentTestFailed())
        return;

    const QString address = QStringLiteral("192.168.0.") + octet;
    const QList<Box> asked{
        {MessageIcon::Question,
         QStringLiteral("O endereço %1 já está em uso por %2. Enviar mesmo assim?")
             .arg(address, holder)}};
    QCOMPARE(m_boxes, holder.isEmpty() ? QList<Box>{} : asked);
    QCOMPARE(stayedOpen, !yes);
    if (yes) {
        QTRY_COMPARE(Heard(sim, wire::ChangeKeyword).size(), 1);
        // "CHANGE", the current MAC, ..., the new address.
        const QByteArray change = Heard(sim, wire::ChangeKeyword).front();
        // Heard() gives two hex digits a byte. The current MAC at byte 6 thus starts at digit 12,
        // and the address at byte 26 starts at digit 52. Octet 51 gives C0A80033; octet 10 gives a
        // single "A" and needs the leading zero to make C0A8000A.
        QCOMPARE(change.mid(12, 12), QByteArray("001A2B3C4D01"));
        QCOMPARE(change.mid(52, 8),
                 QByteArray("C0A800") +
                     QByteArray::number(octet.toInt(), 16).toUpper().rightJustified(2, '0'));
    } else {
        // That nothing was sent cannot be waited for. The fence makes the window send something
        // later that does arrive; a "CHANGE" sent before it would have been heard by then.
        QVERIFY(SweepFence(sim));
        QVERIFY(Heard(sim, wire::ChangeKeyword).isEmpty());
    }
}

void TestConfig::endToEndAnAddressAHostOfTheSegmentHoldsAsksFirst_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("not sent") << false;
    QTest::newRow("sent anyway") << true;
}

// A host that is no module (it answers no sweep) holds 192.168.0.77 on the module's segment: the
// dialog asks, as for an address another module holds, naming the hardware address that answered.
void TestConfig::endToEndAnAddressAHostOfTheSegmentHoldsAsksFirst()
{
    QFETCH(bool, yes);

    MakeLab({"192.168.0.10/24"});
    const int sim = m_lab->StartSim(0, {"--ip", "192.168.0.50", "--mac", "00:1A:2B:3C:4D:01"});
    m_lab->AddAddress(0, "192.168.0.77/24");
    Start();
    QTRY_COMPARE(Rows()->rowCount(), 1);
    Answer(yes);

    bool stayedOpen = false;
    TypeAndSave(0, QStringLiteral("edtIp4"), QStringLiteral("77\t"), stayedOpen);
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(m_boxes.size(), 1);
    // The hardware address between the brackets belongs to the lab's own interface and is not
    // known to the test, so only the text before and after it is compared.
    const QString prefix = QStringLiteral("O endereço 192.168.0.77 já está em uso por outro "
                                          "equipamento da rede, que não é um módulo (");
    QVERIFY2(m_boxes.front().text.startsWith(prefix), qPrintable(m_boxes.front().text));
    QVERIFY2(m_boxes.front().text.endsWith(QStringLiteral("). Enviar mesmo assim?")),
             qPrintable(m_boxes.front().text));
    QCOMPARE(stayedOpen, !yes);
    if (yes) {
        QTRY_COMPARE(Heard(sim, wire::ChangeKeyword).size(), 1);
    } else {
        QVERIFY(SweepFence(sim));
        QVERIFY(Heard(sim, wire::ChangeKeyword).isEmpty());
    }
}

void TestConfig::endToEndLeavingThePcNetworkAsksFirst_data()
{
    QTest::addColumn<QString>("module");  // where the module is
    QTest::addColumn<QString>("typed");   // typed over the address
    QTest::addColumn<QString>("network"); // the network it leaves; "-" none, as before; empty: not asked
    QTest::addColumn<bool>("yes");

    QTest::newRow("off the PC's network, not sent")
        << "192.168.10.50" << "192.168.11.53\t" << "192.168.10.0/24" << false;
    QTest::newRow("off the PC's network, sent anyway")
        << "192.168.10.50" << "192.168.11.53\t" << "192.168.10.0/24" << true;
    QTest::newRow("staying on it asks nothing")
        << "192.168.10.50" << "192.168.10.60\t" << "" << true;
    // The module's old address is on none of the PC's networks either, so there is no network to
    // name. The person is asked all the same, with the other wording.
    QTest::newRow("a module that was on none is asked too")
        << "172.16.0.20" << "172.16.0.21\t" << "-" << true;
}

void TestConfig::endToEndLeavingThePcNetworkAsksFirst()
{
    QFETCH(QString, module);
    QFETCH(QString, typed);
    QFETCH(QString, network);
    QFETCH(bool, yes);

    MakeLab({"192.168.10.1/24"});
    // No gateway: one outside the new network is asked about too (checksTableGetsItsVerdict).
    const int sim = m_lab->StartSim(0, {"--ip", module.toStdString(), "--gateway", "0.0.0.0",
                                        "--mac", "00:1A:2B:3C:4D:01"});
    Start();
    QTRY_COMPARE(Rows()->rowCount(), 1);
    Answer(yes);

    bool stayedOpen = false;
    // The whole address is typed from the first cell on. Full octets move on by themselves, short
    // ones by their dot, and the final Tab leaves the last cell.
    TypeAndSave(0, QStringLiteral("edtIp1"), typed, stayedOpen);
    if (QTest::currentTestFailed())
        return;

    // "-": on none of the PC's networks before or after.
    const QList<Box> asked{
        {MessageIcon::Question,
         network == QStringLiteral("-")
             ? QStringLiteral("00.1A.2B.3C.4D.01 ficará fora das redes do PC. Enviar mesmo assim?")
             : QStringLiteral("00.1A.2B.3C.4D.01 ficará fora da rede do PC (%1). Enviar mesmo "
                              "assim?")
                   .arg(network)}};
    // An empty network expects no box at all. The lists are compared with icons and texts, and a
    // failure prints what was shown instead.
    QVERIFY2(m_boxes == (network.isEmpty() ? QList<Box>{} : asked),
             qPrintable(Shown().join(QLatin1Char('\n'))));
    QCOMPARE(stayedOpen, !yes);
    if (yes) {
        QTRY_COMPARE(Heard(sim, wire::ChangeKeyword).size(), 1);
    } else {
        QVERIFY(SweepFence(sim));
        QVERIFY(Heard(sim, wire::ChangeKeyword).isEmpty());
    }
}

int main(int argc, char *argv[])
{
    netvia::test::RequirePrivateNetworkNamespace();
    // Settings written here go to a throw-away place, never to the user's own.
    QStandardPaths::setTestModeEnabled(true);
    // QSettings derives the place of its file from these two names, so they are set before the
    // first dialog reads its code. They also keep this program's settings apart from those of the
    // other test programs.
    QCoreApplication::setOrganizationName(QStringLiteral("NetviaTest"));
    QCoreApplication::setApplicationName(QStringLiteral("ui_config"));
    QApplication app(argc, argv);
    TestConfig test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_config.moc"
