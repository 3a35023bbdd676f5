#include "UNetvia.h"

#include "MessageBox.h"
#include "Appearance.h"
#include "UAbout.h"
#include "UConfig.h"
#include "protocol/Datagram.h"
#include "protocol/DeviceInfo.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

namespace netvia::ui {

namespace {

constexpr int ClientWidth = 395;
constexpr int ClientHeight = 361;
constexpr int StatusBarHeight = 19;
constexpr int RefreshInterval = 100; // ms

QString Latin1(const std::string &bytes)
{
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Double clicks anywhere in the list, the empty part included, reach the window.
class DoubleClickFilter final : public QObject
{
public:
    DoubleClickFilter(std::function<void()> action, QObject *parent)
        : QObject(parent)
        , m_action(std::move(action))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonDblClick
            && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            // Let the list finish the click first; the dialog opens after it.
            QMetaObject::invokeMethod(parent(), m_action, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_action;
};

// The device list. Tab leaves it for the next control of the window; the arrows, Home and End
// (first and last row), Page Up and Page Down move between rows; Enter acts on the selected row
// as a double click does.
class DeviceListView final : public QTableView
{
public:
    DeviceListView(std::function<void()> enter, QWidget *parent)
        : QTableView(parent)
        , m_enter(std::move(enter))
    {
        setTabKeyNavigation(false);
    }

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override
    {
        // A table's Home and End stay in the row; in a list of rows they go to its ends.
        if (action == MoveHome || action == MoveEnd)
            modifiers |= Qt::ControlModifier;
        return QTableView::moveCursor(action, modifiers);
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            event->accept();
            // Let the key finish first; the dialog opens after it.
            QMetaObject::invokeMethod(this, m_enter, Qt::QueuedConnection);
            return;
        }
        QTableView::keyPressEvent(event);
    }

private:
    std::function<void()> m_enter;
};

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
        m_options.openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };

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

    DiscoveryEngine::Observer observer;
    observer.aboutToClear = [this] { m_model->BeginClear(); };
    observer.cleared = [this] {
        m_model->EndClear();
        ShowCount();
    };
    observer.batchHandled = [this](const BatchReport &report) { UdpServerUDPRead(report); };
    m_engine->SetObserver(std::move(observer));
    tmrUpdateInterface->start();
}

TfrmNetvia::~TfrmNetvia()
{
    // No batch may be posted to a window that is going away.
    m_engine.reset();
}

void TfrmNetvia::SetupControls()
{
    setObjectName(QStringLiteral("frmNetvia"));
    setFont(NetviaFont());
    setWindowIcon(NetviaIcon());
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);

    const std::array<QIcon, 3> images = ListImages();
    m_model = new DeviceListModel(m_engine->Devices(), images, this);
    m_sorted = new DeviceSortProxy(this);
    m_sorted->setSourceModel(m_model);
    m_sorted->setDynamicSortFilter(true);

    // Menu bar: three items acting at once, no drop-downs. Alt with the underlined letter acts
    // at once; a lone Alt or F10 moves into the bar, where the arrows and Enter choose.
    auto *MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    mnuConfig = MainMenu1->addAction(tr("&Configuração"));
    mnuConfig->setObjectName(QStringLiteral("mnuConfig"));
    mnuConfig->setEnabled(false);
    mnuSobre = MainMenu1->addAction(tr("&Sobre"));
    mnuSobre->setObjectName(QStringLiteral("mnuSobre"));
    mnuSair = MainMenu1->addAction(tr("Sai&r"));
    mnuSair->setObjectName(QStringLiteral("mnuSair"));
    auto *menuKeys = new MenuBarKeys(MainMenu1);
    auto *menuKey = new QShortcut(QKeySequence(Qt::Key_F10), this);
    menuKey->setObjectName(QStringLiteral("F10"));
    connect(menuKey, &QShortcut::activated, menuKeys, &MenuBarKeys::Toggle);

    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    client->setFixedSize(ClientWidth, ClientHeight - StatusBarHeight);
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
    btnToolAbout = ToolButton(toolBar, "btnToolAbout", 336, tr("Informações do software"),
                              QStringLiteral("about"));
    Bevel2 = Separator(toolBar, "Bevel2", 364);
    btnToolExit = ToolButton(toolBar, "btnToolExit", 367, tr("Sair"), QStringLiteral("exit"));
    btnToolConfig->setEnabled(false);
    btnToolReset->setEnabled(false);
    btnToolOpenWeb->setEnabled(false);

    GroupBox1 = new QGroupBox(client);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(0, 34, 393, 307);
    GroupBox1->setAccessibleName(tr("Dispositivos"));

    lvDevices = new DeviceListView([this] { lvDevicesDblClick(); }, GroupBox1);
    lvDevices->setObjectName(QStringLiteral("lvDevices"));
    lvDevices->setAccessibleName(tr("Dispositivos"));
    lvDevices->setGeometry(6, 12, 381, 205);
    lvDevices->setModel(m_sorted);
    lvDevices->setItemDelegate(new CutTextDelegate(lvDevices));
    lvDevices->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvDevices->setSelectionMode(QAbstractItemView::SingleSelection);
    lvDevices->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvDevices->setShowGrid(false);
    lvDevices->setWordWrap(false);
    lvDevices->setIconSize({16, 16});
    lvDevices->setTextElideMode(Qt::ElideRight);
    lvDevices->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    lvDevices->verticalHeader()->hide();
    lvDevices->verticalHeader()->setMinimumSectionSize(17);
    lvDevices->verticalHeader()->setDefaultSectionSize(17);
    lvDevices->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    QHeaderView *header = lvDevices->horizontalHeader();
    header->setStretchLastSection(false);
    header->setHighlightSections(false);
    header->setSectionsClickable(true);
    header->setSectionsMovable(false);
    header->setMinimumSectionSize(20);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    const int widths[] = {110, 110, 60, 80};
    for (int column = 0; column < 4; ++column) {
        header->setSectionResizeMode(column, QHeaderView::Fixed);
        header->resizeSection(column, widths[column]);
    }
    lvDevices->viewport()->installEventFilter(
        new DoubleClickFilter([this] { lvDevicesDblClick(); }, this));

    GroupBox2 = new QGroupBox(tr("Detalhes"), GroupBox1);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    GroupBox2->setGeometry(6, 220, 275, 83);
    Label1 = Caption(GroupBox2, "Label1", 30, 18, QT_TR_NOOP("Endereço de Rede:"));
    lblIp = Label(GroupBox2, "lblIp", 138, 18, QStringLiteral("255.255.255.255"), false);
    Label3 = Caption(GroupBox2, "Label3", 8, 36, QT_TR_NOOP("Mascara de Sub-Rede:"));
    lblMask = Label(GroupBox2, "lblMask", 138, 36, QStringLiteral("255.255.255.255"), false);
    Label5 = Caption(GroupBox2, "Label5", 38, 54, QT_TR_NOOP("Gateway Padrão:"));
    lblGateway = Label(GroupBox2, "lblGateway", 138, 54, QStringLiteral("255.255.255.255"), false);

    btnUpdateList =
        Button(GroupBox1, "btnUpdateList", 222, tr(" Atualizar  "), QStringLiteral("refresh"));
    btnConfig = Button(GroupBox1, "btnConfig", 250, tr("Configurar"), QStringLiteral("config"));
    btnReset = Button(GroupBox1, "btnReset", 277, tr("   Reset     "), QStringLiteral("reset"));
    btnConfig->setEnabled(false);
    btnReset->setEnabled(false);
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
    StatusBar1->setFixedSize(ClientWidth, StatusBarHeight);
    // One panel across the whole bar: the count of modules listed and of cloned MACs.
    StatusPanel = new QLabel(StatusBar1);
    StatusPanel->setObjectName(QStringLiteral("StatusBar1Panel0"));
    StatusPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    StatusPanel->setAccessibleName(tr("Painel de status"));
    StatusBar1->addWidget(StatusPanel, 1);
    setStatusBar(StatusBar1);

    QWidget::setTabOrder(lvDevices, btnUpdateList);
    QWidget::setTabOrder(btnUpdateList, btnConfig);
    QWidget::setTabOrder(btnConfig, btnReset);

    tmrUpdateInterface = new QTimer(this);
    tmrUpdateInterface->setObjectName(QStringLiteral("tmrUpdateInterface"));
    tmrUpdateInterface->setInterval(RefreshInterval);

    connect(btnToolUpdateList, &QToolButton::clicked, this, &TfrmNetvia::btnToolUpdateListClick);
    connect(btnToolConfig, &QToolButton::clicked, this, &TfrmNetvia::btnConfigClick);
    connect(btnToolReset, &QToolButton::clicked, this, &TfrmNetvia::btnResetClick);
    connect(btnToolOpenWeb, &QToolButton::clicked, this, &TfrmNetvia::btnToolOpenWebClick);
    connect(btnToolAbout, &QToolButton::clicked, this, &TfrmNetvia::btnToolAboutClick);
    connect(btnToolExit, &QToolButton::clicked, this, &TfrmNetvia::btnToolExitClick);
    connect(btnUpdateList, &QPushButton::clicked, this, &TfrmNetvia::btnUpdateListClick);
    connect(btnConfig, &QPushButton::clicked, this, &TfrmNetvia::btnConfigClick);
    connect(btnReset, &QPushButton::clicked, this, &TfrmNetvia::btnResetClick);
    connect(mnuConfig, &QAction::triggered, this, &TfrmNetvia::mnuConfigClick);
    connect(mnuSobre, &QAction::triggered, this, &TfrmNetvia::mnuSobreClick);
    connect(mnuSair, &QAction::triggered, this, &TfrmNetvia::mnuSairClick);
    connect(header, &QHeaderView::sectionClicked, this, &TfrmNetvia::lvDevicesColumnClick);
    connect(tmrUpdateInterface, &QTimer::timeout, this, &TfrmNetvia::tmrUpdateInterfaceTimer);

    // Fixed window: the client area plus whatever height the menu bar takes.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    layout()->activate();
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
}

void TfrmNetvia::SendUdpBroadcast(std::string_view address, std::span<const std::uint8_t> payload)
{
    // The system would send a limited broadcast out of one card only; a module behind another
    // card must hear it too ("CHANGE" from the configuration dialog, above all).
    m_engine->SendUdpBroadcast(address, payload);
}

void TfrmNetvia::btnUpdateListClick()
{
    Guarded(this, [this] {
        m_engine->Sweep(); // empties the list and the table first
    });
}

void TfrmNetvia::ShowCount()
{
    const std::size_t modules = Devices().size();
    const std::size_t clones = Devices().DuplicateMacs();
    QString text = (modules == 1 ? tr("%1 módulo") : tr("%1 módulos")).arg(modules);
    if (clones > 0)
        text += (clones == 1 ? tr(", %1 MAC duplicado") : tr(", %1 MACs duplicados")).arg(clones);
    if (StatusPanel->text() == text)
        return;
    StatusPanel->setText(text);
    StatusPanel->setAccessibleName(text);
}

void TfrmNetvia::btnToolUpdateListClick()
{
    btnUpdateListClick();
}

void TfrmNetvia::btnConfigClick()
{
    Guarded(this, [this] {
        const int record = SelectedRecord();
        if (record < 0 || frmConfig == nullptr)
            return;
        const TDevideInfo device = Devices()[static_cast<std::size_t>(record)];
        // Another listed module, or the PC itself, that holds the address.
        const auto holder = [this, key = MacKey(device)](
                                const std::array<std::uint8_t, 4> &ip) -> std::optional<QString> {
            const std::string address = std::to_string(ip[0]) + '.' + std::to_string(ip[1]) + '.' +
                                        std::to_string(ip[2]) + '.' + std::to_string(ip[3]);
            for (const TDevideInfo &other : Devices().Devices()) {
                if (MacKey(other) != key && IpText(other) == address)
                    return Latin1(MacText(other));
            }
            std::vector<QuobitUtils::InterfaceEntry> interfaces;
            try {
                interfaces = m_options.interfaces();
            } catch (const std::exception &) {
                // Not knowing the PC's addresses asks nothing.
            }
            for (const QuobitUtils::InterfaceEntry &entry : interfaces) {
                if (entry.ip == address)
                    return tr("este PC");
            }
            return std::nullopt;
        };
        if (auto request = frmConfig->Edit(device, holder)) {
            m_engine->SendUdpBroadcast(wire::LimitedBroadcast, EncodeChange(request->command));
            btnUpdateListClick();
        }
    });
}

void TfrmNetvia::mnuConfigClick()
{
    btnConfigClick();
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
        SendUdpBroadcast(IpText(Devices()[static_cast<std::size_t>(record)]),
                         AsBytes(wire::Reset));
        btnUpdateListClick();
    });
}

void TfrmNetvia::btnToolOpenWebClick()
{
    Guarded(this, [this] {
        const int record = FocusedRecord();
        if (record < 0)
            return;
        OpenInBrowser(this, m_options.openUrl,
                      QUrl(QStringLiteral("http://")
                           + Latin1(IpText(Devices()[static_cast<std::size_t>(record)]))));
    });
}

void TfrmNetvia::btnToolAboutClick()
{
    if (frmAbout != nullptr)
        frmAbout->exec();
}

void TfrmNetvia::mnuSobreClick()
{
    btnToolAboutClick();
}

void TfrmNetvia::btnToolExitClick()
{
    close();
}

void TfrmNetvia::mnuSairClick()
{
    btnToolExitClick();
}

void TfrmNetvia::tmrUpdateInterfaceTimer()
{
    const int record = SelectedRecord();
    const bool selected = record >= 0;
    for (QWidget *control : {static_cast<QWidget *>(btnConfig), static_cast<QWidget *>(btnReset),
                             static_cast<QWidget *>(btnToolConfig),
                             static_cast<QWidget *>(btnToolReset),
                             static_cast<QWidget *>(btnToolOpenWeb)}) {
        control->setEnabled(selected);
    }
    mnuConfig->setEnabled(selected);
    lblIp->setText(Latin1(Devices().GetInfo(0, record)));
    lblMask->setText(Latin1(Devices().GetInfo(1, record)));
    lblGateway->setText(Latin1(Devices().GetInfo(2, record)));
}

void TfrmNetvia::lvDevicesColumnClick(int column)
{
    if (column == SortColumn) {
        SortAscending = !SortAscending;
    } else {
        SortColumn = column;
        SortAscending = true;
    }
    lvDevices->clearSelection();
    lvDevices->setCurrentIndex({});
    m_sorted->sort(SortColumn, SortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
    QHeaderView *header = lvDevices->horizontalHeader();
    header->setSortIndicatorShown(true);
    header->setSortIndicator(SortColumn,
                             SortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

int TfrmNetvia::RecordOf(const QModelIndex &viewIndex) const
{
    if (!viewIndex.isValid())
        return -1;
    const QModelIndex source = m_sorted->mapToSource(viewIndex);
    return source.isValid() ? source.row() : -1;
}

int TfrmNetvia::SelectedRecord() const
{
    const QModelIndexList rows = lvDevices->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : RecordOf(rows.first());
}

int TfrmNetvia::FocusedRecord() const
{
    return RecordOf(lvDevices->currentIndex());
}

void TfrmNetvia::UdpServerUDPRead(const BatchReport &report)
{
    m_model->HandleBatch(report);
    ShowCount();
}

std::optional<NetviaWindows> CreateNetviaWindows(TfrmNetvia::Options options)
{
    const UrlOpener openUrl = options.openUrl;
    NetviaWindows windows;
    try {
        windows.frmNetvia = std::make_unique<TfrmNetvia>(std::move(options));
    } catch (const std::exception &error) {
        ShowMessage(nullptr, MessageIcon::Error, QString::fromLocal8Bit(error.what()));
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
