// "Testar comunicação…" against simulated modules, driven with real clicks and keys: a line sent
// to an echoing device comes back with its time, hex and text; Modbus registers read by a
// Modbus RTU slave, its exception and its silence; a refused connection told in the window's
// language; a module off the PC's network refused.

#include "NetnsGuard.h"
#include "UCommTest.h"
#include "WindowTest.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cerrno>
#include <cstring>
#include <functional>

using netvia::test::Press;
using netvia::test::Type;
using netvia::ui::MessageIcon;
using netvia::ui::TfrmCommTest;

namespace {

// Runs action once the dialog is the modal window, from inside its own event loop.
class WhenDialog final : public QObject
{
public:
    explicit WhenDialog(std::function<void(TfrmCommTest *)> action)
        : m_action(std::move(action))
    {
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto *dialog = qobject_cast<TfrmCommTest *>(QApplication::activeModalWidget());
            if (dialog == nullptr || !dialog->isVisible())
                return;
            if (QApplication::activeWindow() != dialog) {
                dialog->activateWindow();
                return;
            }
            m_timer.stop();
            ++shown;
            m_action(dialog);
            // A failed check returns early: the dialog is closed so that the test goes on.
            if (dialog->isVisible())
                dialog->reject();
        });
        m_timer.start();
    }
    int shown = 0;

private:
    std::function<void(TfrmCommTest *)> m_action;
    QTimer m_timer;
};

void SetSpin(QSpinBox *box, int value)
{
    QTest::mouseClick(box, Qt::LeftButton);
    Press(QStringLiteral("Ctrl+A"));
    Type(QString::number(value));
}

} // namespace

class TestCommTest : public netvia::test::WindowTest
{
    Q_OBJECT

private Q_SLOTS:
    void init() { WindowTest::init(); }
    void cleanup() { WindowTest::cleanup(); }

    void SendsTextAndShowsTheEcho();
    void ReadsRegistersAndTellsExceptionsAndSilence();
    void TellsARefusedConnectionInItsOwnWords();
    void RefusesAModuleOffThePcsNetwork();

private:
    void OpenFromToolbar(int row)
    {
        Select(row);
        auto *button = Control<QToolButton>(QStringLiteral("btnToolCommTest"));
        QTRY_VERIFY(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
    }
};

void TestCommTest::SendsTextAndShowsTheEcho()
{
    MakeLab({"192.168.0.10/24"});
    m_lab->StartSim(0, {"--ip", "192.168.0.50", "--protocol", "2", "--port", "4001"});
    Start();
    QTRY_COMPARE(Rows()->rowCount(), 1);
    // The command is in the list's menu too.
    Select(0);
    bool inMenu = false;
    for (QAction *action : Main().ListMenu()->actions())
        inMenu |= action->objectName() == QStringLiteral("actCommTest") && action->isEnabled();
    QVERIFY(inMenu);

    QString state, received;
    WhenDialog talk([&](TfrmCommTest *dialog) {
        QTRY_COMPARE(dialog->lblState->property("state").toString(), QStringLiteral("connected"));
        state = dialog->lblState->text();
        QCOMPARE(QApplication::focusWidget(), dialog->edtSend);
        Type(QStringLiteral("ping"));
        Press(QStringLiteral("Return"));
        QTRY_VERIFY(dialog->txtReceived->toPlainText().contains(QLatin1String("< 70 69 6E 67 0D 0A")));
        // Hex mode, no line ending.
        dialog->cmbSendMode->setFocus();
        Press(QStringLiteral("End"));
        dialog->cmbEol->setFocus();
        Press(QStringLiteral("Home"));
        QTest::mouseClick(dialog->edtSend, Qt::LeftButton);
        Press(QStringLiteral("Ctrl+A"));
        Type(QStringLiteral("01 FF"));
        QTest::mouseClick(dialog->btnSend, Qt::LeftButton);
        QTRY_VERIFY2(dialog->txtReceived->toPlainText().contains(QLatin1String("< 01 FF  |\\x01\\xFF|")),
                     qPrintable(dialog->txtReceived->toPlainText() + dialog->cmbSendMode->currentText() +
                                dialog->cmbEol->currentText()));
        received = dialog->txtReceived->toPlainText();
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnClose")), Qt::LeftButton);
    });
    OpenFromToolbar(0);
    QCOMPARE(talk.shown, 1);
    QCOMPARE(state, QStringLiteral("Conectado a 192.168.0.50:4001/udp"));
    // Each line: the time, the direction, hex and text.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} > 70 69 6E 67 0D 0A  \\|ping\\\\r\\\\n\\|$"),
                                QRegularExpression::MultilineOption)
                 .match(received)
                 .hasMatch(),
             qPrintable(received));
    QVERIFY(m_boxes.isEmpty());
}

void TestCommTest::ReadsRegistersAndTellsExceptionsAndSilence()
{
    MakeLab({"192.168.0.10/24"});
    m_lab->StartSim(0, {"--ip", "192.168.0.51", "--device", "modbus", "--unit", "5"});
    Start();
    QTRY_COMPARE(Rows()->rowCount(), 1);
    QStringList results;
    WhenDialog read([&](TfrmCommTest *dialog) {
        QTRY_COMPARE(dialog->lblState->property("state").toString(), QStringLiteral("connected"));
        // Each Alt key reaches one field or button: no two share their letter.
        QStringList letters;
        for (QWidget *widget : dialog->findChildren<QWidget *>()) {
            QString text;
            if (auto *label = qobject_cast<QLabel *>(widget))
                text = label->text();
            else if (auto *button = qobject_cast<QAbstractButton *>(widget))
                text = button->text();
            const auto at = text.indexOf(QLatin1Char('&'));
            if (at >= 0 && at + 1 < text.size())
                letters << text.mid(at + 1, 1).toLower();
        }
        QStringList distinct = letters;
        distinct.removeDuplicates();
        QVERIFY2(distinct.size() == letters.size(), qPrintable(letters.join(QLatin1Char(' '))));
        SetSpin(dialog->edtUnit, 5);
        SetSpin(dialog->edtAddress, 7);
        SetSpin(dialog->edtCount, 3);
        // Each read's outcome differs from the one before: the label changing is the answer.
        const auto outcome = [&](int timeout) {
            const QString before = dialog->lblModbus->text();
            QTRY_VERIFY_WITH_TIMEOUT(dialog->lblModbus->text() != before &&
                                         dialog->lblModbus->text() != QStringLiteral("Lendo…"),
                                     timeout);
            results << dialog->lblModbus->text();
        };
        QTest::mouseClick(dialog->btnRead, Qt::LeftButton);
        outcome(5000);

        // Input registers, by the keyboard: Alt+F to the function's list, then Alt+L reads.
        Press(QStringLiteral("Alt+F"));
        QCOMPARE(QApplication::focusWidget(), dialog->cmbFunction);
        Press(QStringLiteral("Down"));
        Press(QStringLiteral("Alt+L"));
        outcome(5000);

        SetSpin(dialog->edtAddress, 99);
        Press(QStringLiteral("Alt+L"));
        outcome(5000);

        SetSpin(dialog->edtUnit, 6);
        Press(QStringLiteral("Alt+L"));
        outcome(2 * TfrmCommTest::ModbusWait + 1000);
        Press(QStringLiteral("Escape"));
    });
    OpenFromToolbar(0);
    QCOMPARE(read.shown, 1);
    QCOMPARE(results, (QStringList{QStringLiteral("7: 1007; 8: 1008; 9: 1009"),
                                   QStringLiteral("7: 2007; 8: 2008; 9: 2009"),
                                   QStringLiteral("Exceção 02: Illegal data address"),
                                   QStringLiteral("Sem resposta")}));
}

// A module with nothing behind its server port refuses the connection: the state line gives the
// system's reason as the system words it, and the rest in Portuguese.
void TestCommTest::TellsARefusedConnectionInItsOwnWords()
{
    MakeLab({"192.168.0.10/24"});
    m_lab->StartSim(0, {"--ip", "192.168.0.52", "--device", "none"});
    Start();
    QTRY_COMPARE(Rows()->rowCount(), 1);
    QString state;
    WhenDialog refused([&](TfrmCommTest *dialog) {
        QTRY_COMPARE(dialog->lblState->property("state").toString(), QStringLiteral("waiting"));
        state = dialog->lblState->text();
        QVERIFY(!dialog->btnSend->isEnabled());
        Press(QStringLiteral("Escape"));
    });
    OpenFromToolbar(0);
    QCOMPARE(refused.shown, 1);
    const auto line = QRegularExpression(
                          QStringLiteral("^Desconectado \\((.+); nova tentativa em (\\d+) ms\\)$"))
                          .match(state);
    QVERIFY2(line.hasMatch(), qPrintable(state));
    QCOMPARE(line.captured(1), QString::fromUtf8(std::strerror(ECONNREFUSED)));
    // The first delay or a later one, as the line was read.
    QVERIFY2(line.captured(2).toInt() >= 250, qPrintable(state));
    QVERIFY(m_boxes.isEmpty());
}

void TestCommTest::RefusesAModuleOffThePcsNetwork()
{
    MakeLab({"192.168.0.10/24"});
    m_lab->AddAddress(0, "10.9.0.5/24");
    m_lab->StartSim(0, {"--ip", "10.9.0.5"});
    Start();
    QTRY_COMPARE(Rows()->rowCount(), 1);
    OpenFromToolbar(0);
    QTRY_COMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes.front().icon, MessageIcon::Error);
    QVERIFY2(m_boxes.front().text.contains(QStringLiteral("\"Trazer para a rede do PC…\"")),
             qPrintable(m_boxes.front().text));
    QVERIFY(QApplication::activeModalWidget() == nullptr);
}

int main(int argc, char *argv[])
{
    netvia::test::RequirePrivateNetworkNamespace();
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("NetviaTest"));
    QCoreApplication::setApplicationName(QStringLiteral("ui_commtest"));
    QApplication app(argc, argv);
    TestCommTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_commtest.moc"
