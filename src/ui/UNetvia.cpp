// The main window: its construction (controls, menus, actions), the commands on the selected
// module (configure, reset, browser, serial test), and the wiring to the discovery engine. The
// list, the export, bringing a module onto the PC's network and the status line have files of
// their own: UNetviaList.cpp, UNetviaExport.cpp, UNetviaBring.cpp, UNetviaStatus.cpp.

#include "UNetvia.h"
#include "UNetviaParts.h"

#include "Appearance.h"
#include "MessageBox.h"
#include "OpenBrowser.h"
#include "RunningWindow.h"
#include "Settings.h"
#include "inventory/Checks.h"
#include "inventory/Fields.h"
#include "inventory/Occupancy.h"
#include "UAbout.h"
#include "UCommTest.h"
#include "UConfig.h"
#include "netutil/Addresses.h"
#include "netutil/TextConv.h"
#include "protocol/Datagram.h"
#include "protocol/DeviceInfo.h"

#include <cmath>
#include <future>

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <array>
#include <utility>

namespace netvia::ui {

namespace {

constexpr int ClientWidth = 395;
constexpr int ClientHeight = 361;
constexpr int StatusBarHeight = 19;
constexpr int RefreshInterval = 100; // ms

// The window's client area: it hands each new size to the window, which lays its controls out.
class ClientArea final : public QWidget
{
public:
    ClientArea(std::function<void(QSize)> layOut, QWidget *parent)
        : QWidget(parent)
        , m_layOut(std::move(layOut))
    {
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        m_layOut(event->size());
    }

private:
    std::function<void(QSize)> m_layOut;
};

// A module as an outcome names it: its name and MAC, or the MAC alone when it has no name.
QString ModuleLabel(const std::string &name, const QString &mac)
{
    QString shown = QString::fromStdString(ShownCp1252(name)).trimmed();
    return shown.isEmpty() ? mac : QStringLiteral("%1 (%2)").arg(shown, mac);
}

QString MacOf(const ModuleSettings &settings)
{
    QStringList bytes;
    for (const std::uint8_t byte : settings.mac)
        bytes << QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
    return bytes.join(QLatin1Char('.'));
}

// A button or menu item that stands for a command: it acts through it and is enabled with it.
void Present(QAbstractButton *button, QAction *command)
{
    button->setEnabled(command->isEnabled());
    QObject::connect(command, &QAction::enabledChanged, button, &QWidget::setEnabled);
    QObject::connect(button, &QAbstractButton::clicked, command, &QAction::trigger);
}

void Present(QAction *item, QAction *command)
{
    item->setEnabled(command->isEnabled());
    QObject::connect(command, &QAction::enabledChanged, item, &QAction::setEnabled);
    QObject::connect(item, &QAction::triggered, command, &QAction::trigger);
}

QAction *Command(QObject *parent, const char *name, const QString &text, const QString &picture)
{
    auto *action = new QAction(text, parent);
    action->setObjectName(QLatin1String(name));
    if (!picture.isEmpty())
        action->setIcon(ButtonPicture(picture));
    action->setShortcutVisibleInContextMenu(true);
    return action;
}

// The menu bar from the keyboard after F10, as desktops have it: the first item that can act is
// highlighted, Left and Right (or Tab) go along the bar, Enter, Space, Down or an item's letter
// acts, and Escape or F10 goes back to where the focus was. Qt's own way in, a lone Alt, is
// there only on platforms whose theme asks for it (Windows); Alt with an item's letter acts
// everywhere.
class MenuBarKeys final : public QObject
{
public:
    explicit MenuBarKeys(QMenuBar *bar)
        : QObject(bar)
        , m_bar(bar)
    {
        bar->installEventFilter(this);
    }

    void Toggle()
    {
        if (m_active) {
            Leave(true);
            return;
        }
        const QList<QAction *> items = m_bar->actions();
        if (items.isEmpty())
            return;
        QAction *first = items.front();
        for (QAction *item : items) {
            if (item->isEnabled()) {
                first = item;
                break;
            }
        }
        m_previous = QApplication::focusWidget();
        m_active = true;
        m_bar->setFocus(Qt::MenuBarFocusReason);
        m_bar->setActiveAction(first);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_active || watched != m_bar)
            return false;
        if (event->type() == QEvent::FocusOut) {
            Leave(false); // a click elsewhere
            return false;
        }
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        switch (key->key()) {
        case Qt::Key_Escape:
            Leave(true);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
        case Qt::Key_Down:
            Act(m_bar->activeAction());
            return true;
        default:
            break;
        }
        const QString typed = key->text();
        if (typed.size() == 1 && typed.front().isLetterOrNumber()) {
            const QKeySequence withAlt(Qt::ALT | Qt::Key(typed.front().toUpper().unicode()));
            for (QAction *item : m_bar->actions()) {
                if (QKeySequence::mnemonic(item->text()) == withAlt) {
                    Act(item);
                    return true;
                }
            }
        }
        return false; // Left, Right and Tab: the bar's own moves
    }

private:
    void Act(QAction *item)
    {
        Leave(true);
        if (item != nullptr && item->isEnabled())
            item->trigger();
    }

    void Leave(bool giveFocusBack)
    {
        m_active = false;
        m_bar->setActiveAction(nullptr);
        if (giveFocusBack && m_previous != nullptr)
            m_previous->setFocus(Qt::MenuBarFocusReason);
        else if (giveFocusBack)
            m_bar->clearFocus();
        m_previous = nullptr;
    }

    QMenuBar *m_bar;
    QPointer<QWidget> m_previous;
    bool m_active = false;
};

QToolButton *ToolButton(QWidget *parent, const char *name, int x, const QString &hint,
                        const QString &picture)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(x, 2, 25, 25);
    button->setAutoRaise(true); // flat until the mouse is over it
    button->setFocusPolicy(Qt::NoFocus);
    button->setIcon(ButtonPicture(picture));
    button->setIconSize({16, 16});
    button->setToolTip(hint);
    button->setAccessibleName(hint);
    return button;
}

QFrame *Separator(QWidget *parent, const char *name, int x)
{
    auto *line = new QFrame(parent);
    line->setObjectName(QLatin1String(name));
    line->setGeometry(x, 2, 5, 27);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setAccessibleName(TfrmNetvia::tr("Separador"));
    return line;
}

QLabel *Label(QWidget *parent, const char *name, int x, int y, const QString &text, bool bold)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    if (bold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    label->move(x, y);
    label->adjustSize();
    return label;
}

// A bold caption of the details, placed for its Portuguese text: translated, it still ends where
// that text ends, next to its value.
QLabel *Caption(QWidget *parent, const char *name, int x, int y, const char *source)
{
    QLabel *label = Label(parent, name, x, y, TfrmNetvia::tr(source), true);
    EndWhereSourceEnds(label, QString::fromUtf8(source));
    return label;
}

// The details: each caption ends a few pixels before its value, and the values stand in one
// column at the design's x. In a font wider than the design's (the system's fallback where
// Tahoma is missing), the captions keep their places inside the box and the column of values
// moves right as far as the widest caption needs; where the box has no room for that, the
// captions move left, down to the box's margin.
void PlaceDetails(const std::array<std::pair<QLabel *, QLabel *>, 3> &rows)
{
    constexpr int Margin = 8;   // the box's inner margin on either side
    constexpr int ValueX = 138; // the values' column in the design
    constexpr int Gap = 4;      // between a caption's text and its value
    const QWidget *box = rows.front().first->parentWidget();
    int captionsEnd = 0;
    int widestValue = 0;
    for (const auto &[caption, value] : rows) {
        if (caption->x() < Margin)
            caption->move(Margin, caption->y());
        captionsEnd = std::max(captionsEnd, caption->x() + caption->width());
        widestValue = std::max(widestValue, value->width());
    }
    const int lastX = box->width() - Margin - widestValue; // the values' x farthest right
    const int valueX = std::clamp(captionsEnd + Gap, ValueX, std::max(ValueX, lastX));
    for (const auto &[caption, value] : rows) {
        const int over = caption->x() + caption->width() + Gap - valueX;
        if (over > 0)
            caption->move(std::max(Margin, caption->x() - over), caption->y());
        value->move(valueX, value->y());
    }
}

PictureButton *Button(QWidget *parent, const char *name, int y, const QString &text,
                      const QString &picture)
{
    auto *button = new PictureButton(text, picture, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(288, y, 99, 25);
    button->setAccessibleName(text.trimmed());
    button->setAutoDefault(false);
    return button;
}

} // namespace

TfrmNetvia::TfrmNetvia(Options options, QWidget *parent)
    : QMainWindow(parent)
    , m_options(std::move(options))
{
    if (!m_options.interfaces)
        m_options.interfaces = [] { return QuobitUtils::ReadInterfaceList(); };
    if (!m_options.openUrl)
        m_options.openUrl = OpenInDefaultBrowser;

    // Bound before anything is shown; a taken port ends the creation here. Replies are handled
    // on this thread, one queued call per batch, so they never interleave with a sweep, the
    // timer or an open dialog's reads.
    DiscoveryEngine::Options engine;
    engine.endpoint = m_options.endpoint;
    engine.interfaces = m_options.interfaces;
    m_engine = std::make_unique<DiscoveryEngine>(
        [this](std::function<void()> task) {
            QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
        },
        std::move(engine));

    SetupControls();
    FormCreate();
    // Sorted as the user left it.
    if (const QVariant column = ReadSetting(QLatin1String(SortColumnKey)); column.isValid()) {
        bool ok = false;
        const int kept = column.toInt(&ok);
        if (ok && kept >= 0 && kept < DeviceListModel::ColumnCount) {
            SortColumn = kept;
            SortAscending = ReadSetting(QLatin1String(SortAscendingKey)).toBool();
            ApplySort();
        }
    }

    DiscoveryEngine::Observer observer;
    observer.aboutToClear = [this] {
        // The place the user had, to find again as the modules answer.
        m_keptScroll = lvDevices->verticalScrollBar()->value();
        m_keepScroll = m_keptScroll > 0;
        m_restoring = true;
        m_model->BeginClear();
    };
    observer.cleared = [this] {
        m_model->EndClear();
        m_restoring = false;
        m_justEmptied = true;
        ShowCount();
    };
    observer.batchHandled = [this](const BatchReport &report) {
        UdpServerUDPRead(report);
        if (m_options.trace)
            m_options.trace("rows", m_model->rowCount());
    };
    if (m_options.trace)
        observer.setupSent = [this] { m_options.trace("setup", m_model->rowCount()); };
    // While watching: rows of modules that stopped answering turn grey, and back.
    observer.watchEvents = [this](const std::vector<WatchEvent> &events) {
        for (const WatchEvent &event : events) {
            if (event.kind == WatchEvent::Kind::Gone || event.kind == WatchEvent::Kind::Returned) {
                m_model->SilenceChanged();
                ShowCount();
                return;
            }
        }
    };
    // A sweep the engine makes on its own, for a change or a reset, reports as the user's do.
    // Under automatic refresh a failing card fails every interval: told once in a box, then in
    // the status line until the sweeps go out again. The box waits until the engine's call
    // has returned: its event loop must not run inside it.
    observer.sweepFailed = [this](const SweepError &error) {
        const QString text = SystemText(error.what());
        m_lastSweepFailure = std::chrono::steady_clock::now();
        if (m_sweepFailing && m_engine->Watching()) {
            ShowStatus(tr("Falha ao atualizar: %1").arg(text.simplified()));
            return;
        }
        m_sweepFailing = m_engine->Watching();
        QMetaObject::invokeMethod(
            this, [this, text] { ShowMessage(this, MessageIcon::Error, text); },
            Qt::QueuedConnection);
    };
    // Nothing more can be heard: said in the status line, and once in a box, queued (no box
    // opens inside an engine callback).
    observer.listenerFailed = [this](const SocketError &error) {
        const QString text =
            tr("A escuta da porta UDP 2106 parou; nenhum módulo será ouvido até o programa ser "
               "reiniciado: %1")
                .arg(SystemText(error.what()).replace(QLatin1Char('\n'), QLatin1Char(' ')));
        ShowStatus(text);
        QMetaObject::invokeMethod(
            this, [this, text] { ShowMessage(this, MessageIcon::Error, text); },
            Qt::QueuedConnection);
    };
    m_engine->SetObserver(std::move(observer));
    tmrUpdateInterface->start();
}

TfrmNetvia::~TfrmNetvia()
{
    // The columns as the user left them.
    SaveColumns();
    // No batch may be posted to a window that is going away.
    m_engine.reset();
}

void TfrmNetvia::SetupControls()
{
    setObjectName(QStringLiteral("frmNetvia"));
    setFont(NetviaFont());
    setWindowIcon(NetviaIcon());
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);

    const std::array<QIcon, 3> images = ListImages();
    m_model = new DeviceListModel(m_engine->Devices(), images, this);
    m_model->SetSilence([this](std::size_t record) { return m_engine->SilentSince(record); });
    m_model->SetCard(
        [this](std::size_t record) { return QString::fromStdString(m_engine->InterfaceName(record)); });
    m_sorted = new DeviceSortProxy(this);
    m_sorted->setSourceModel(m_model);
    m_sorted->setDynamicSortFilter(true);

    // Menu bar: three items acting at once, no drop-downs. Alt with the underlined letter acts
    // at once; a lone Alt or F10 moves into the bar, where the arrows and Enter choose.
    // The commands. The three that act on the selected module start disabled; the refresh timer
    // enables them while a row is selected.
    actUpdate = Command(this, "actUpdate", tr("&Atualizar"), QStringLiteral("refresh"));
    actUpdate->setShortcut(Qt::Key_F5);
    actConfigure = Command(this, "actConfigure",
                           tr("&Configurar") + QLatin1Char('\t') +
                               QKeySequence(Qt::Key_Enter).toString(QKeySequence::NativeText),
                           QStringLiteral("config"));
    actReset = Command(this, "actReset", tr("&Reiniciar"), QStringLiteral("reset"));
    actOpenWeb = Command(this, "actOpenWeb", tr("Abrir no &navegador"), QStringLiteral("web"));
    actCommTest = Command(this, "actCommTest", tr("Testar co&municação…"), QStringLiteral("board"));
    actCopy = Command(this, "actCopy", tr("C&opiar"), {});
    actCopy->setShortcut(QKeySequence::Copy);
    actExport = Command(this, "actExport", tr("&Exportar lista…"), {});
    actExport->setShortcut(QKeySequence::Save);
    actFilter = Command(this, "actFilter", tr("&Filtrar…"), {});
    actFilter->setShortcut(QKeySequence::Find);
    actAutoRefresh = Command(this, "actAutoRefresh", tr("Atualizar a&utomaticamente"), {});
    actAutoRefresh->setCheckable(true);
    for (QAction *command : {actConfigure, actReset, actOpenWeb, actCommTest, actCopy, actExport})
        command->setEnabled(false);
    // The keys act wherever the focus is in the window.
    addActions({actUpdate, actCopy, actExport, actFilter});

    auto *MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    mnuConfig = MainMenu1->addAction(tr("&Configuração"));
    mnuConfig->setObjectName(QStringLiteral("mnuConfig"));
    Present(mnuConfig, actConfigure);
    // A menu bar draws no check box: the item's text carries the state.
    mnuAutoRefresh = MainMenu1->addAction(actAutoRefresh->text());
    mnuAutoRefresh->setObjectName(QStringLiteral("mnuAutoRefresh"));
    mnuAutoRefresh->setCheckable(true);
    connect(mnuAutoRefresh, &QAction::triggered, actAutoRefresh, &QAction::trigger);
    connect(actAutoRefresh, &QAction::toggled, mnuAutoRefresh, [this](bool on) {
        mnuAutoRefresh->setChecked(on);
        mnuAutoRefresh->setText((on ? QStringLiteral("\u2713 ") : QString()) +
                                actAutoRefresh->text());
    });
    mnuSobre = MainMenu1->addAction(tr("&Sobre"));
    mnuSobre->setObjectName(QStringLiteral("mnuSobre"));
    mnuSair = MainMenu1->addAction(tr("Sai&r"));
    mnuSair->setObjectName(QStringLiteral("mnuSair"));
    auto *menuKeys = new MenuBarKeys(MainMenu1);
    auto *menuKey = new QShortcut(QKeySequence(Qt::Key_F10), this);
    menuKey->setObjectName(QStringLiteral("F10"));
    connect(menuKey, &QShortcut::activated, menuKeys, &MenuBarKeys::Toggle);

    auto *client = new ClientArea([this](QSize size) { LayOut(size); }, this);
    m_client = client;
    client->setObjectName(QStringLiteral("client"));
    client->setMinimumSize(ClientWidth, ClientHeight - StatusBarHeight);
    setCentralWidget(client);

    auto *toolBar = new QFrame(client);
    pnlToolBar = toolBar;
    toolBar->setObjectName(QStringLiteral("pnlToolBar"));
    toolBar->setGeometry(0, 2, 396, 31);
    toolBar->setFrameShape(QFrame::StyledPanel);
    toolBar->setFrameShadow(QFrame::Raised);
    toolBar->setAccessibleName(tr("Barra de ferramentas"));
    btnToolUpdateList = ToolButton(toolBar, "btnToolUpdateList", 2, tr("Atualizar a lista"),
                                   QStringLiteral("refresh"));
    btnToolConfig = ToolButton(toolBar, "btnToolConfig", 30, tr("Configurar dispositivo"),
                               QStringLiteral("config"));
    Bevel1 = Separator(toolBar, "Bevel1", 58);
    btnToolReset =
        ToolButton(toolBar, "btnToolReset", 61, tr("Reiniciar o módulo"), QStringLiteral("reset"));
    btnToolOpenWeb = ToolButton(toolBar, "btnToolOpenWeb", 89, tr("Abrir configurações no browser"),
                                QStringLiteral("web"));
    btnToolCommTest = ToolButton(toolBar, "btnToolCommTest", 117, tr("Testar comunicação…"),
                                 QStringLiteral("board"));
    btnToolAbout = ToolButton(toolBar, "btnToolAbout", 336, tr("Informações do software"),
                              QStringLiteral("about"));
    Bevel2 = Separator(toolBar, "Bevel2", 364);
    btnToolExit = ToolButton(toolBar, "btnToolExit", 367, tr("Sair"), QStringLiteral("exit"));
    // The filter, in the toolbar's free room; hidden until asked for.
    edtFilter = new QLineEdit(toolBar);
    edtFilter->setObjectName(QStringLiteral("edtFilter"));
    edtFilter->setGeometry(148, 4, 182, 23);
    edtFilter->setPlaceholderText(tr("IP, MAC ou nome"));
    edtFilter->setAccessibleName(tr("Filtrar"));
    edtFilter->setClearButtonEnabled(true);
    edtFilter->hide();
    edtFilter->installEventFilter(this);

    GroupBox1 = new QGroupBox(client);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(0, 34, 393, 307);
    GroupBox1->setAccessibleName(tr("Dispositivos"));

    SetupList();

    GroupBox2 = new QGroupBox(tr("Detalhes"), GroupBox1);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    GroupBox2->setGeometry(6, 220, 275, 83);
    Label1 = Caption(GroupBox2, "Label1", 30, 18, QT_TR_NOOP("Endereço de Rede:"));
    lblIp = Label(GroupBox2, "lblIp", 138, 18, QStringLiteral("255.255.255.255"), false);
    Label3 = Caption(GroupBox2, "Label3", 8, 36, QT_TR_NOOP("Mascara de Sub-Rede:"));
    lblMask = Label(GroupBox2, "lblMask", 138, 36, QStringLiteral("255.255.255.255"), false);
    Label5 = Caption(GroupBox2, "Label5", 38, 54, QT_TR_NOOP("Gateway Padrão:"));
    lblGateway = Label(GroupBox2, "lblGateway", 138, 54, QStringLiteral("255.255.255.255"), false);
    PlaceDetails({{{Label1, lblIp}, {Label3, lblMask}, {Label5, lblGateway}}});

    btnUpdateList =
        Button(GroupBox1, "btnUpdateList", 222, tr(" Atualizar  "), QStringLiteral("refresh"));
    btnConfig = Button(GroupBox1, "btnConfig", 250, tr("Configurar"), QStringLiteral("config"));
    btnReset = Button(GroupBox1, "btnReset", 277, tr("   Reset     "), QStringLiteral("reset"));
    // The three pictures in one column, the texts after them.
    const std::array<PictureButton *, 3> column{btnUpdateList, btnConfig, btnReset};
    int widest = 0;
    for (const PictureButton *button : column)
        widest = std::max(widest, button->ContentWidth());
    for (PictureButton *button : column)
        button->SetPictureX(std::max(2, (button->width() - widest) / 2));

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setAccessibleName(tr("Barra de status"));
    StatusBar1->setSizeGripEnabled(false);
    StatusBar1->setFixedHeight(StatusBarHeight);
    // One panel across the whole bar: the count of modules listed and of cloned MACs.
    StatusPanel = new StatusLabel(StatusBar1);
    StatusPanel->setObjectName(QStringLiteral("StatusBar1Panel0"));
    StatusPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    StatusPanel->setAccessibleName(tr("Painel de status"));
    StatusBar1->addWidget(StatusPanel, 1);
    // The counts beside an operation's outcome, so they stay in sight while it is shown.
    CountPanel = new StatusLabel(StatusBar1);
    CountPanel->setObjectName(QStringLiteral("StatusBar1Panel1"));
    CountPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    CountPanel->setAccessibleName(tr("Contagem"));
    CountPanel->hide();
    StatusBar1->addPermanentWidget(CountPanel);
    setStatusBar(StatusBar1);

    QWidget::setTabOrder(lvDevices, btnUpdateList);
    QWidget::setTabOrder(btnUpdateList, btnConfig);
    QWidget::setTabOrder(btnConfig, btnReset);

    tmrUpdateInterface = new QTimer(this);
    tmrUpdateInterface->setObjectName(QStringLiteral("tmrUpdateInterface"));
    tmrUpdateInterface->setInterval(RefreshInterval);

    Present(btnToolUpdateList, actUpdate);
    Present(btnUpdateList, actUpdate);
    Present(btnToolConfig, actConfigure);
    Present(btnConfig, actConfigure);
    Present(btnToolReset, actReset);
    Present(btnReset, actReset);
    Present(btnToolOpenWeb, actOpenWeb);
    Present(btnToolCommTest, actCommTest);
    Present(btnToolAbout, mnuSobre);
    Present(btnToolExit, mnuSair);
    connect(actUpdate, &QAction::triggered, this, &TfrmNetvia::btnUpdateListClick);
    connect(actConfigure, &QAction::triggered, this, &TfrmNetvia::btnConfigClick);
    connect(actReset, &QAction::triggered, this, &TfrmNetvia::btnResetClick);
    connect(actOpenWeb, &QAction::triggered, this, &TfrmNetvia::btnToolOpenWebClick);
    connect(actCommTest, &QAction::triggered, this, &TfrmNetvia::btnToolCommTestClick);
    connect(actCopy, &QAction::triggered, this, &TfrmNetvia::CopyRow);
    connect(actExport, &QAction::triggered, this, &TfrmNetvia::ExportList);
    connect(actFilter, &QAction::triggered, this, [this] { ShowFilter(true); });
    connect(edtFilter, &QLineEdit::textChanged, this, &TfrmNetvia::FilterChanged);
    connect(mnuSobre, &QAction::triggered, this, &TfrmNetvia::mnuSobreClick);
    connect(mnuSair, &QAction::triggered, this, &TfrmNetvia::mnuSairClick);

    // The list's context menu; "Trazer para a rede do PC" is put in for each showing.
    mnuList = new QMenu(this);
    mnuList->setObjectName(QStringLiteral("mnuList"));
    mnuList->setToolTipsVisible(true); // why an entry is disabled
    mnuList->addActions({actConfigure, actReset, actOpenWeb, actCommTest});
    mnuList->addSeparator();
    mnuList->addActions({actCopy, actExport, actFilter});
    mnuList->addSeparator();
    mnuList->addActions({actUpdate, actAutoRefresh});
    connect(actAutoRefresh, &QAction::toggled, this, &TfrmNetvia::AutoRefreshToggled);
    connect(tmrUpdateInterface, &QTimer::timeout, this, &TfrmNetvia::tmrUpdateInterfaceTimer);

    // At least the design's size; larger, the list takes the room. It opens at the design's size.
    layout()->activate();
    resize(layout()->minimumSize());
}

void TfrmNetvia::LayOut(QSize client)
{
    const int dx = std::max(0, client.width() - ClientWidth);
    const int dy = std::max(0, client.height() - (ClientHeight - StatusBarHeight));
    pnlToolBar->setGeometry(0, 2, 396 + dx, 31);
    btnToolAbout->move(336 + dx, 2);
    Bevel2->move(364 + dx, 2);
    btnToolExit->move(367 + dx, 2);
    GroupBox1->setGeometry(0, 34, 393 + dx, 307 + dy);
    lvDevices->setGeometry(6, 12, 381 + dx, 205 + dy);
    GroupBox2->move(6, 220 + dy);
    btnUpdateList->move(288 + dx, 222 + dy);
    btnConfig->move(288 + dx, 250 + dy);
    btnReset->move(288 + dx, 277 + dy);
}

void TfrmNetvia::FormCreate()
{
    setWindowTitle(QStringLiteral("Quobit - Netvia v") + Version);
}

void TfrmNetvia::SetCompanions(TfrmConfig *config, TfrmAbout *about)
{
    frmConfig = config;
    frmAbout = about;
}

bool TfrmNetvia::event(QEvent *event)
{
    const bool handled = QMainWindow::event(event);
    if (event->type() == QEvent::WindowActivate) {
        FormActivate();
    } else if (event->type() == QEvent::Show && !m_activated) {
        // A desktop without a window manager (or one that refuses focus to new windows) never
        // activates the window; the start-up sweep must not wait for a click there.
        QTimer::singleShot(ActivationGrace, this, [this] { FormActivate(); });
    }
    return handled;
}

void TfrmNetvia::FormActivate()
{
    // Only the first showing sweeps; coming back from a dialog or another program does not.
    if (m_activated)
        return;
    m_activated = true;
    btnUpdateListClick();
    // Refreshing itself as the user left it.
    if (ReadSetting(QLatin1String(AutoRefreshKey)).toBool())
        actAutoRefresh->setChecked(true);
}

void TfrmNetvia::SendUdpBroadcast(std::string_view address, std::span<const std::uint8_t> payload)
{
    // The system would send a limited broadcast out of one card only; a module behind another
    // card must hear it too ("CHANGE" from the configuration dialog, above all).
    m_engine->SendUdpBroadcast(address, payload);
}

void TfrmNetvia::btnUpdateListClick()
{
    m_statusHeld = false;
    Guarded(this, [this] {
        m_engine->Sweep(); // empties the list and the table first
    });
}

std::chrono::milliseconds TfrmNetvia::AutoRefreshInterval()
{
    bool ok = false;
    const double seconds = ReadSetting(QStringLiteral("list/refreshSeconds")).toDouble(&ok);
    if (!ok || !(seconds >= 0.5) || seconds > 86400)
        return std::chrono::milliseconds(5000);
    return std::chrono::milliseconds(std::llround(seconds * 1000));
}

void TfrmNetvia::AutoRefreshToggled(bool on)
{
    if (on == m_engine->Watching())
        return;
    WriteSetting(QLatin1String(AutoRefreshKey), on);
    m_sweepFailing = false;
    if (on)
        m_engine->Watch({AutoRefreshInterval(), WatchList::DefaultGoneAfter});
    else
        m_engine->StopWatching();
    // Rows grey while watched look normal again once it ends.
    m_model->SilenceChanged();
    ShowCount();
}

void TfrmNetvia::btnConfigClick()
{
    Guarded(this, [this] {
        const int record = SelectedRecord();
        if (record < 0)
            return;
        const auto index = static_cast<std::size_t>(record);
        Configure(Devices()[index], m_engine->Settings(index));
    });
}

namespace {

// Who on the card's segment holds the proposed address, asked off the GUI thread: the probe
// waits up to inventory::ArpWait for an answer, and the windows keep drawing meanwhile (they take
// no input until it is over).
std::optional<inventory::ValueFinding>
AskSegment(const ModuleSettings &current, const ModuleSettings &proposed,
           const std::optional<QuobitUtils::InterfaceEntry> &card,
           const std::vector<ModuleSettings> &answers)
{
    if (!card || current.ip == proposed.ip)
        return std::nullopt;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    auto answer = std::async(std::launch::async, [&] {
        return inventory::CheckAddressHolder(current, proposed, card, {answers, {}});
    });
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (answer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready)
            loop.quit();
    });
    poll.start(10);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    QApplication::restoreOverrideCursor();
    return answer.get();
}

} // namespace

void TfrmNetvia::Configure(const TDevideInfo &device, const ModuleSettings &current)
{
    if (frmConfig == nullptr)
        return;
    // Another listed module, the PC itself, or a host of the module's segment that is no module
    // (asked by an ARP probe out of the card the module answered on) that holds the address.
    const std::string mac = MacText(device);
    std::optional<QuobitUtils::InterfaceEntry> card;
    for (const std::size_t record : Devices().HoldersOf(current.ip)) {
        if (MacText(Devices()[record]) == mac) {
            card = m_engine->Card(record);
            break;
        }
    }
    const auto holder = [this, mac, card, current](const Octets &ip) -> std::optional<QString> {
        for (const std::size_t other : Devices().HoldersOf(ip)) {
            if (MacText(Devices()[other]) != mac)
                return Latin1(MacText(Devices()[other]));
        }
        std::vector<QuobitUtils::InterfaceEntry> interfaces;
        try {
            interfaces = m_options.interfaces();
        } catch (const std::exception &) {
            // Not knowing the PC's addresses asks nothing.
        }
        for (const QuobitUtils::InterfaceEntry &entry : interfaces) {
            if (ParseDotted(entry.ip) == ip)
                return tr("este PC");
        }
        ModuleSettings proposed = current;
        proposed.ip = ip;
        if (const auto finding = AskSegment(current, proposed, card, ListedAnswers());
            finding && finding->holder) {
            QStringList bytes;
            for (const std::uint8_t b : *finding->holder)
                bytes << QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
            return tr("outro equipamento da rede, que não é um módulo (%1)")
                .arg(bytes.join(QLatin1Char('.')));
        }
        return std::nullopt;
    };
    // A new address on none of the PC's networks is asked about (the command line warns of it),
    // naming the PC's network the module is on, if any. The networks as they were when the
    // dialog opened.
    const std::vector<QuobitUtils::InterfaceEntry> networks = PcNetworks();
    std::optional<QString> onNetwork;
    const std::optional<Octets> ip = ParseDotted(IpText(device));
    const std::optional<Octets> mask = ParseDotted(MaskText(device));
    for (const QuobitUtils::InterfaceEntry &network : networks) {
        const Octets pc = *ParseDotted(network.ip);
        const Octets pcMask = *ParseDotted(network.mask);
        if (ip && mask && *mask == pcMask &&
            (ToNumber(*ip) & ToNumber(pcMask)) == (ToNumber(pc) & ToNumber(pcMask))) {
            onNetwork = QString::fromStdString(NetworkText(pc, pcMask));
            break;
        }
    }
    const NetworkLeft left = [networks, onNetwork, current](
                                 const Octets &newIp, const Octets &newMask) -> std::optional<QString> {
        ModuleSettings proposed = current;
        proposed.ip = newIp;
        proposed.mask = newMask;
        if (!inventory::CheckPcReach(current, proposed, networks))
            return std::nullopt;
        return onNetwork.value_or(QString());
    };
    const QString shown = ModuleLabel(device.Name.str(), Latin1(mac));
    TDevideInfo values = device;
    for (;;) {
        const std::optional<ChangeRequest> request =
            frmConfig->Edit(values, holder, left, ListedAnswers(), current);
        // Back to the list, whatever the window manager made of the dialog's closing.
        activateWindow();
        if (!request)
            return;

        // The change is sent, then confirmed by the sweeps that follow it; the module stays
        // selected and in sight meanwhile, wherever its row comes back.
        ShowStatus(tr("Aguardando confirmação de %1…").arg(shown));
        m_keptMac = Latin1(mac);
        m_followKept = true;
        try {
            m_engine->Change(request->command, [this, shown](const ChangeReport &report) {
                ChangeDone(shown, report);
            });
            return;
        } catch (const std::exception &error) {
            // Sent out of no card at all: the dialog comes back with what the user gave, so
            // nothing typed is lost (the MAC cells lock again, as on every showing).
            m_statusHeld = false;
            ShowCount();
            ShowMessage(this, MessageIcon::Error, SystemText(error.what()));
            const TDevideInfo edited =
                DecodeStatusReply(EncodeStatusReply(request->command.settings));
            values.Ip = edited.Ip;
            values.Mask = edited.Mask;
            values.Gateway = edited.Gateway;
            values.BaudRate = edited.BaudRate;
            values.ServerPort = edited.ServerPort;
            values.Protocol = edited.Protocol;
            values.Name = edited.Name;
        }
    }
}

std::vector<ModuleSettings> TfrmNetvia::ListedAnswers() const
{
    // A record holds a MAC's latest answer; a cloned MAC's other address is an answer too.
    std::vector<ModuleSettings> answers;
    for (std::size_t i = 0; i < Devices().size(); ++i) {
        answers.push_back(m_engine->Settings(i));
        if (const auto other = Devices().OtherAddress(i)) {
            answers.push_back(answers.back());
            answers.back().ip = *other;
        }
    }
    return answers;
}

QString TfrmNetvia::FieldCaption(SettingField field)
{
    // The dialog's own names for its fields: the field table's captions, in the dialog's
    // translation (its fields' accessible names are the same texts). A MAC that differs is the
    // one the dialog heads "MAC".
    if (field == SettingField::Mac)
        return TfrmConfig::tr("MAC");
    const std::string caption(inventory::Field(field).portuguese);
    return TfrmConfig::tr(caption.c_str());
}

void TfrmNetvia::ChangeDone(const QString &module, const ChangeReport &report)
{
    QString text;
    const QString &mac = module;
    switch (report.outcome) {
    case ChangeOutcome::Confirmed:
        if (report.lastSeen) {
            // The module as it now answers, selected for whatever the user does next.
            const QString now = MacOf(*report.lastSeen);
            ShowStatus(tr("%1: configuração confirmada")
                           .arg(ModuleLabel(std::string(report.lastSeen->name.data(),
                                                        report.lastSeen->name.size()),
                                            now)));
            KeepSelected(now);
        } else {
            ShowStatus(tr("%1: configuração confirmada").arg(module));
        }
        return;
    case ChangeOutcome::Different: {
        QStringList fields;
        for (const SettingField field : report.differing)
            fields << FieldCaption(field);
        text =
            tr("%1 respondeu com outros valores: %2").arg(mac, fields.join(QStringLiteral(", ")));
        break;
    }
    case ChangeOutcome::Silent:
        text = tr("%1 não respondeu em %2 s")
                   .arg(mac)
                   .arg(DiscoveryEngine::DefaultDeadline.count() / 1000);
        break;
    }
    ShowStatus(text);
    // After the engine's own call has returned: the box's event loop must not run inside it.
    QMetaObject::invokeMethod(
        this, [this, text] { ShowMessage(this, MessageIcon::Warning, text); },
        Qt::QueuedConnection);
}

void TfrmNetvia::lvDevicesDblClick()
{
    btnConfigClick();
}

void TfrmNetvia::btnResetClick()
{
    Guarded(this, [this] {
        const int record = SelectedRecord();
        if (record < 0)
            return;
        const TDevideInfo &device = Devices()[static_cast<std::size_t>(record)];
        const std::string address = IpText(device);
        // Judged by this module's MAC: another one answering at the address says nothing of it.
        const auto target = m_engine->Settings(static_cast<std::size_t>(record)).mac;
        const QString shown = Latin1(address);
        // A "RESET" goes to the module's address: only a module on a network of the card it
        // answered on gets it.
        if (m_engine->Image(static_cast<std::size_t>(record)) != RowImage::OnNetwork) {
            const QString card =
                QString::fromStdString(m_engine->InterfaceName(static_cast<std::size_t>(record)));
            ShowMessage(this, MessageIcon::Error,
                        tr("O módulo %1 não está na rede da placa por onde respondeu (%2): o "
                           "RESET não chegaria a ele. Use \"Trazer para a rede do PC…\" primeiro.")
                            .arg(shown, card.isEmpty() ? tr("desconhecida") : card));
            return;
        }
        ShowStatus(tr("Reiniciando %1…").arg(shown));
        m_restarting = Restarting{Latin1(MacText(device)), shown, Latin1(MaskText(device)),
                                  Latin1(GatewayText(device))};
        // The list is emptied and rebuilt while the module restarts; it is back when it answers
        // one of the sweeps that follow.
        try {
            m_engine->Reset(
                address,
                [this, shown](const ResetReport &report) {
                    m_restarting.reset();
                    if (report.outcome == ResetOutcome::Back)
                        ShowStatus(tr("Módulo %1 respondeu novamente").arg(shown));
                    else if (report.outcome == ResetOutcome::NotRestarted)
                        ShowStatus(tr("Módulo %1 não reiniciou: respondeu o tempo todo")
                                       .arg(shown));
                    else
                        ShowStatus(tr("Módulo %1 não respondeu em %2 s")
                                       .arg(shown)
                                       .arg(ResetDeadline.count() / 1000));
                },
                ResetDeadline, target);
        } catch (...) {
            m_restarting.reset();
            m_statusHeld = false;
            ShowCount();
            throw;
        }
    });
}

void TfrmNetvia::btnToolOpenWebClick()
{
    Guarded(this, [this] {
        const int record = FocusedRecord();
        if (record < 0)
            return;
        OpenInBrowser(this, m_options.openUrl,
                      QUrl(QStringLiteral("http://") +
                           Latin1(IpText(Devices()[static_cast<std::size_t>(record)]))));
    });
}

void TfrmNetvia::btnToolCommTestClick()
{
    Guarded(this, [this] {
        const int record = FocusedRecord();
        if (record < 0)
            return;
        const auto index = static_cast<std::size_t>(record);
        ShowCommTest(this, m_engine->Settings(index),
                     m_engine->Image(index) == RowImage::OnNetwork, m_engine->InterfaceName(index));
    });
}

void TfrmNetvia::mnuSobreClick()
{
    if (frmAbout != nullptr)
        frmAbout->exec();
}

void TfrmNetvia::mnuSairClick()
{
    close();
}

void TfrmNetvia::tmrUpdateInterfaceTimer()
{
    const int record = SelectedRecord();
    const bool selected = record >= 0;
    for (QAction *command : {actConfigure, actOpenWeb, actCommTest, actCopy})
        command->setEnabled(selected);
    // A "RESET" cannot reach a module on none of the PC's networks: bring it onto one first.
    // One whose own address is its network's broadcast or network address is refused by the
    // checks, whatever network it is on.
    const bool offNetwork =
        selected && m_engine->Image(static_cast<std::size_t>(record)) == RowImage::OffNetwork;
    QString why;
    if (selected) {
        const ModuleSettings module = m_engine->Settings(static_cast<std::size_t>(record));
        const std::vector<inventory::ValueFinding> findings =
            inventory::CheckReset(module, inventory::Listing{});
        if (const auto *refusal = inventory::First(findings, inventory::Verdict::Refuse))
            why = refusal->fault == inventory::Fault::IpBroadcast
                      ? tr("O endereço do módulo (%1) é o endereço de broadcast da sua rede: "
                           "reiniciá-lo reiniciaria todos os módulos dessa rede.")
                            .arg(QString::fromStdString(DottedText(module.ip)))
                      : tr("O endereço do módulo (%1) é o endereço da sua rede: nenhum módulo "
                           "o receberia.")
                            .arg(QString::fromStdString(DottedText(module.ip)));
    }
    if (why.isEmpty() && offNetwork)
        why = tr("Fora da rede do PC: não pode ser reiniciado. Use \"Trazer para a rede do PC…\" "
                 "primeiro.");
    actReset->setEnabled(selected && why.isEmpty());
    if (why != actReset->property("why").toString()) {
        actReset->setProperty("why", why);
        btnToolReset->setToolTip(why.isEmpty() ? tr("Reiniciar o módulo") : why);
        btnReset->setToolTip(why);
        actReset->setToolTip(why);
    }
    actExport->setEnabled(m_sorted->rowCount() > 0);
    // Nothing selected shows nothing, but a restarting module keeps its last values meanwhile.
    QString ip;
    QString mask;
    QString gateway;
    bool restarting = false;
    if (selected) {
        const TDevideInfo &device = Devices()[static_cast<std::size_t>(record)];
        ip = Latin1(IpText(device));
        mask = Latin1(MaskText(device));
        gateway = Latin1(GatewayText(device));
        restarting = m_restarting && m_restarting->mac == Latin1(MacText(device));
    } else if (m_restarting) {
        ip = m_restarting->ip;
        mask = m_restarting->mask;
        gateway = m_restarting->gateway;
        restarting = true;
    }
    lblIp->setText(ip);
    lblMask->setText(mask);
    lblGateway->setText(gateway);
    const QString title = restarting ? tr("Detalhes (reiniciando…)") : tr("Detalhes");
    if (GroupBox2->title() != title)
        GroupBox2->setTitle(title);

    // What the counts say follows the list, also when no reply came (a clone gone quiet).
    if (Devices().DuplicateMacs() != m_shownClones) {
        m_shownClones = Devices().DuplicateMacs();
        m_model->SilenceChanged(); // the addresses' marks
        ShowCount();
    }
    // Sweeps go out again: the failure leaves the status line.
    if (m_sweepFailing &&
        std::chrono::steady_clock::now() - m_lastSweepFailure > AutoRefreshInterval() * 3 / 2) {
        m_sweepFailing = false;
        m_statusHeld = false;
        ShowCount();
    }
}

void TfrmNetvia::UdpServerUDPRead(const BatchReport &report)
{
    m_restoring = true;
    m_model->HandleBatch(report);
    m_restoring = false;
    RestorePlace();
    ShowCount();
}

std::optional<NetviaWindows> CreateNetviaWindows(TfrmNetvia::Options options)
{
    const UrlOpener openUrl = options.openUrl;
    NetviaWindows windows;
    try {
        windows.frmNetvia = std::make_unique<TfrmNetvia>(std::move(options));
    } catch (const PortBusyError &error) {
#ifdef _WIN32
        // The port is taken and its holder does not share it (a Netvia of a version before
        // sharing, most often): the Netvia already open is brought forward.
        if (std::string_view(error.what()) == BindErrorMessage) {
            RaiseRunningWindow(QStringLiteral("Quobit - Netvia v") + QStringLiteral(NETVIA_VERSION));
            ShowMessage(nullptr, MessageIcon::Information,
                        TfrmNetvia::tr("O Netvia já está aberto neste computador (a porta UDP "
                                       "2106 está em uso)."));
            return std::nullopt;
        }
#endif
        ShowMessage(nullptr, MessageIcon::Error, SystemText(error.what()));
        return std::nullopt;
    } catch (const std::exception &error) {
        ShowMessage(nullptr, MessageIcon::Error, SystemText(error.what()));
        return std::nullopt;
    }
    TfrmNetvia &main = *windows.frmNetvia;
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        main.move(area.center() - QPoint(main.width() / 2, main.height() / 2));
    }
    windows.frmConfig = new TfrmConfig(&main);
    windows.frmAbout = new TfrmAbout(main.Version, openUrl, &main);
    main.SetCompanions(windows.frmConfig, windows.frmAbout);
    return windows;
}

} // namespace netvia::ui
