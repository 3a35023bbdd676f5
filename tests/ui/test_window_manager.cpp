// The windows under a real window manager: an X display of their own (Xvfb) managed by openbox,
// driven through the X server as a person's mouse and keyboard would (xdotool), so that the window
// manager, not the program, decides where the clicks and keys go. What is held here is where the
// keyboard focus is once a message box and the dialog it was asked from have closed.

#include "MessageBox.h"
#include "NetnsGuard.h"
#include "UConfig.h"
#include "UNetvia.h"
#include "WindowTest.h"
#include "protocol/Datagram.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace netvia;
using namespace netvia::ui;

namespace {

// An X display for this process alone: Xvfb on the first free display number, and openbox
// managing it with the distribution's default configuration copied into a folder of its own (no
// user's settings are read or written). DISPLAY names it once it is up.
class ManagedDisplay final
{
public:
    ManagedDisplay()
    {
        if (!m_dir.isValid())
            qFatal("no temporary folder");
        StartServer();
        StartWindowManager();
    }
    ~ManagedDisplay()
    {
        for (const pid_t pid : {m_windowManager, m_server}) {
            if (pid > 0) {
                ::kill(pid, SIGTERM);
                ::waitpid(pid, nullptr, 0);
            }
        }
    }
    ManagedDisplay(const ManagedDisplay &) = delete;
    ManagedDisplay &operator=(const ManagedDisplay &) = delete;

private:
    static pid_t Spawn(const std::vector<std::string> &argv, const std::function<void()> &inChild)
    {
        const pid_t pid = ::fork();
        if (pid < 0)
            qFatal("fork failed");
        if (pid == 0) {
            // Never outlives the test, however it ends.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            inChild();
            std::vector<char *> args;
            for (const std::string &arg : argv)
                args.push_back(const_cast<char *>(arg.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            std::perror(args[0]);
            ::_exit(127);
        }
        return pid;
    }

    void StartServer()
    {
        // Xvfb writes the display number it took to the descriptor -displayfd names, once it
        // accepts connections.
        int ready[2];
        if (::pipe(ready) != 0)
            qFatal("pipe failed");
        m_server = Spawn({"Xvfb", "-displayfd", std::to_string(ready[1]), "-nolisten", "tcp",
                          "-screen", "0", "1024x768x24"},
                         [&] { ::close(ready[0]); });
        ::close(ready[1]);
        std::string number;
        char c = 0;
        while (::read(ready[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(ready[0]);
        if (number.empty())
            qFatal("Xvfb did not start");
        m_display = ":" + number;
        ::setenv("DISPLAY", m_display.c_str(), 1);
    }

    void StartWindowManager()
    {
        const std::string home = m_dir.path().toStdString();
        const std::string config = home + "/rc.xml";
        if (!QFile::copy(QStringLiteral("/etc/xdg/openbox/rc.xml"), QString::fromStdString(config)))
            qFatal("no /etc/xdg/openbox/rc.xml (is openbox installed?)");
        // openbox runs the start-up command once it manages the screen.
        const std::string started = home + "/started";
        m_windowManager = Spawn(
            {"openbox", "--sm-disable", "--config-file", config, "--startup", "touch " + started},
            [&] {
                ::setenv("HOME", home.c_str(), 1);
                for (const char *name :
                     {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
                    ::setenv(name, home.c_str(), 1);
            });
        for (int i = 0; i < 300 && !QFile::exists(QString::fromStdString(started)); ++i) {
            int status = 0;
            if (::waitpid(m_windowManager, &status, WNOHANG) == m_windowManager)
                qFatal("openbox ended at start-up");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!QFile::exists(QString::fromStdString(started)))
            qFatal("openbox did not start");
    }

    QTemporaryDir m_dir;
    std::string m_display;
    pid_t m_server = -1;
    pid_t m_windowManager = -1;
};

// A person's hands, through the X server: the pointer moves to a place on the screen and clicks
// there, keys go to whichever window the window manager gave the focus.
void Run(const QStringList &arguments)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), arguments);
    if (!xdotool.waitForFinished(10000) || xdotool.exitCode() != 0)
        qWarning("xdotool %s: %s", qPrintable(arguments.join(QLatin1Char(' '))),
                 xdotool.readAllStandardError().constData());
}

void ClickAt(const QWidget *widget, QPoint at)
{
    const QPoint screen = widget->mapToGlobal(at);
    Run({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(screen.x()),
         QString::number(screen.y()), QStringLiteral("click"), QStringLiteral("1")});
}

void Click(const QWidget *widget)
{
    ClickAt(widget, widget->rect().center());
}

void TypeKeys(const QString &text)
{
    Run({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
}

void Key(const QString &name)
{
    Run({QStringLiteral("key"), name});
}

// What a person does, step by step: each step waits until the screen shows what it needs, then
// acts. The steps run from a timer, so they go on inside the modal loops their own clicks open.
// A person still waiting after the time limit gives up: the windows left open are closed, so the
// modal loops end and the test goes on to report the step.
class Person final : public QObject
{
public:
    struct Step
    {
        const char *what;
        std::function<bool()> ready;
        std::function<void()> act;
    };

    explicit Person(std::vector<Step> steps)
        : m_steps(std::move(steps))
    {
        m_timer.setInterval(20);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (Done())
                return;
            if (m_clock.hasExpired(20000)) {
                m_timer.stop();
                for (QWidget *window : QApplication::topLevelWidgets()) {
                    if (auto *dialog = qobject_cast<QDialog *>(window);
                        dialog && dialog->isVisible())
                        dialog->reject();
                }
                return;
            }
            if (m_steps[m_next].ready())
                m_steps[m_next++].act();
        });
        m_clock.start();
        m_timer.start();
    }
    bool Done() const { return m_next == m_steps.size(); }
    bool GaveUp() const { return !Done() && !m_timer.isActive(); }
    // The step waited for, to tell where a person got stuck.
    const char *Waiting() const { return Done() ? "nothing" : m_steps[m_next].what; }

private:
    std::vector<Step> m_steps;
    std::size_t m_next = 0;
    QElapsedTimer m_clock;
    QTimer m_timer;
};

// The modal window on top and the active one: what a person's keys and clicks reach.
template <typename T> T *InFront()
{
    auto *modal = qobject_cast<T *>(QApplication::activeModalWidget());
    return modal != nullptr && modal->isVisible() && QApplication::activeWindow() == modal
               ? modal
               : nullptr;
}

// The control with the keyboard focus belongs to window.
bool FocusIn(const QWidget *window)
{
    const QWidget *focus = QApplication::focusWidget();
    return QApplication::activeWindow() == window && focus != nullptr && focus->window() == window;
}

} // namespace

class TestWindowManager : public netvia::test::WindowTest
{
    Q_OBJECT

private Q_SLOTS:
    void focusComesBackAfterTheAddressInUseQuestion_data();
    void focusComesBackAfterTheAddressInUseQuestion();
    void dialogOpensWithTheAddressFocused();
};

void TestWindowManager::focusComesBackAfterTheAddressInUseQuestion_data()
{
    // The answer the person clicks; after Sim the dialog closes and the change goes out, after
    // Não the dialog stays, and the person closes it with Escape.
    QTest::addColumn<bool>("yes");
    QTest::newRow("Sim: back to the main window") << true;
    QTest::newRow("Não: back to the dialog") << false;
}

void TestWindowManager::focusComesBackAfterTheAddressInUseQuestion()
{
    QFETCH(bool, yes);
    // The real boxes, answered with the mouse.
    SetMessageHook({});

    // Two modules beside the PC: 192.168.0.50 (…:01) and .51 (…:02).
    MakeLab({"192.168.0.10/24"});
    const int sim =
        m_lab->StartSim(0, {"--ip", "192.168.0.50", "--count", "2", "--mac", "00:1A:2B:3C:4D:01"});
    Start();
    QTRY_COMPARE(Rows()->rowCount(), 2);
    const int row = RowOf(QStringLiteral("192.168.0.50"));
    QVERIFY(row >= 0);

    TfrmConfig *dialog = &Config();
    const auto cell = [dialog] { return dialog->findChild<QLineEdit *>(QStringLiteral("edtIp4")); };
    QString asked;
    // The module at .50 is given .51, which the other module holds.
    std::vector<Person::Step> steps{
        {"the row", [&] { return FocusIn(&Main()); },
         [&] {
             List()->scrollTo(Rows()->index(row, 0));
             ClickAt(List()->viewport(), List()->visualRect(Rows()->index(row, 1)).center());
         }},
        {"Configurar",
         [&] { return Control<QPushButton>(QStringLiteral("btnConfig"))->isEnabled(); },
         [&] { Click(Control<QPushButton>(QStringLiteral("btnConfig"))); }},
        {"the address's last cell", [&] { return InFront<TfrmConfig>() == dialog; },
         [&] { Click(cell()); }},
        {"typing .51", [&] { return QApplication::focusWidget() == cell(); },
         [&] {
             TypeKeys(QStringLiteral("51"));
             Key(QStringLiteral("Tab"));
         }},
        {"Configurar in the dialog",
         [&] { return cell()->text() == QLatin1String("51") && !cell()->hasFocus(); },
         [&] { Click(dialog->findChild<QPushButton *>(QStringLiteral("btnSave"))); }},
        {"the answer", [&] { return InFront<QMessageBox>() != nullptr; },
         [&] {
             QMessageBox *box = InFront<QMessageBox>();
             asked = box->text();
             Click(box->button(yes ? QMessageBox::Yes : QMessageBox::No));
         }},
    };
    if (!yes) {
        // The keys reach the dialog again: Escape closes it.
        steps.push_back(
            {"the keyboard back on the dialog",
             [&] { return QApplication::activeModalWidget() == dialog && FocusIn(dialog); },
             [&] { Key(QStringLiteral("Escape")); }});
    }
    const Person person(std::move(steps));
    QTRY_VERIFY2_WITH_TIMEOUT((person.Done() || person.GaveUp()) && !dialog->isVisible(),
                              person.Waiting(), 30000);
    QVERIFY2(person.Done(),
             qPrintable(QStringLiteral("stuck before: ") + QLatin1String(person.Waiting())));
    QCOMPARE(asked, QStringLiteral("O endereço 192.168.0.51 já está em uso por 00.1A.2B.3C.4D.02. "
                                   "Enviar mesmo assim?"));

    // The keyboard is the main window's again.
    QTRY_VERIFY(FocusIn(&Main()));

    auto *status = Control<QLabel>(QStringLiteral("StatusBar1Panel0"));
    if (yes) {
        // The change went out; once it is confirmed, the sweeps that confirm it are over.
        QTRY_COMPARE(Heard(sim, wire::ChangeKeyword).size(), 1);
        QTRY_VERIFY2_WITH_TIMEOUT(
            status->text().endsWith(QStringLiteral("configuração confirmada")),
            qPrintable(status->text()), 6000);
    }
    // F5 pressed on the keyboard refreshes the list.
    QSignalSpy rebuilt(Rows(), &QAbstractItemModel::modelReset);
    const qsizetype sweeps = Heard(sim, wire::Setup).size();
    Key(QStringLiteral("F5"));
    QTRY_COMPARE(rebuilt.count(), 1);
    QTRY_VERIFY(Heard(sim, wire::Setup).size() > sweeps);
    QTRY_COMPARE(Rows()->rowCount(), 2);
    QCOMPARE(Heard(sim, wire::ChangeKeyword).size(), yes ? 1 : 0);
}

void TestWindowManager::dialogOpensWithTheAddressFocused()
{
    MakeLab({"192.168.0.10/24"});
    m_lab->StartSim(0, {"--ip", "192.168.0.50", "--mac", "00:1A:2B:3C:4D:01"});
    Start();
    QTRY_COMPARE(Rows()->rowCount(), 1);
    TfrmConfig *dialog = &Config();
    const auto cell = [dialog] { return dialog->findChild<QLineEdit *>(QStringLiteral("edtIp1")); };
    QString focused;
    // Enter on the row opens the dialog; the first field of its tab order that takes typing,
    // the address, has the keys at once: the digits typed straight away land there.
    std::vector<Person::Step> steps{
        {"the row", [&] { return FocusIn(&Main()); },
         [&] { ClickAt(List()->viewport(), List()->visualRect(Rows()->index(0, 1)).center()); }},
        {"Enter", [&] { return Control<QPushButton>(QStringLiteral("btnConfig"))->isEnabled(); },
         [&] { Key(QStringLiteral("Return")); }},
        {"the dialog in front", [&] { return InFront<TfrmConfig>() == dialog && FocusIn(dialog); },
         [&] {
             focused = QApplication::focusWidget()->objectName();
             TypeKeys(QStringLiteral("10"));
         }},
        {"the digits in the first cell", [&] { return cell()->text() == QLatin1String("10"); },
         [&] { Key(QStringLiteral("Escape")); }},
    };
    const Person person(std::move(steps));
    QTRY_VERIFY2_WITH_TIMEOUT((person.Done() || person.GaveUp()) && !dialog->isVisible(),
                              person.Waiting(), 30000);
    QVERIFY2(person.Done(),
             qPrintable(QStringLiteral("stuck before: ") + QLatin1String(person.Waiting())));
    QCOMPARE(focused, QStringLiteral("edtIp1"));
}

int main(int argc, char *argv[])
{
    netvia::test::RequirePrivateNetworkNamespace();
    // The window manager's display, not the offscreen platform of the other window tests.
    const ManagedDisplay display;
    qputenv("QT_QPA_PLATFORM", "xcb");
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("NetviaTest"));
    QCoreApplication::setApplicationName(QStringLiteral("ui_window_manager"));
    QApplication app(argc, argv);
    TestWindowManager test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_window_manager.moc"
