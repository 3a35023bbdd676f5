#include "UNetvia.h"

#include "Appearance.h"
#include "MessageBox.h"
#include "OpenBrowser.h"
#include "RunningWindow.h"
#include "Settings.h"
#include "inventory/Checks.h"
#include "inventory/Output.h"
#include "UAbout.h"
#include "UCommTest.h"
#include "UConfig.h"
#include "netutil/Addresses.h"
#include "netutil/Neighbours.h"
#include "netutil/TextConv.h"
#include "protocol/Datagram.h"
#include "protocol/DeviceInfo.h"

#include <cmath>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QDir>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QSaveFile>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>
#include <utility>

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
        if (event->type() == QEvent::MouseButtonDblClick &&
            static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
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
    // menu: a context menu asked for at a point of the viewport, by the mouse or the keyboard;
    // copy: the window's copy command, which copies the whole row rather than the current cell.
    DeviceListView(std::function<void()> enter, std::function<void(QPoint, bool)> menu,
                   std::function<void()> copy, QWidget *parent)
        : QTableView(parent)
        , m_enter(std::move(enter))
        , m_menu(std::move(menu))
        , m_copy(std::move(copy))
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
        // Shift+F10, the other key for a context menu, as the desktops have it.
        if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
            event->accept();
            m_menu({}, true);
            return;
        }
        if (event->matches(QKeySequence::Copy)) {
            event->accept();
            m_copy();
            return;
        }
        QTableView::keyPressEvent(event);
    }

    void contextMenuEvent(QContextMenuEvent *event) override
    {
        // A mouse's menu comes through the viewport, at a point of it; the keyboard's through the
        // list itself, which places it at the current row.
        event->accept();
        m_menu(event->pos(), event->reason() == QContextMenuEvent::Keyboard);
    }

private:
    std::function<void()> m_enter;
    std::function<void(QPoint, bool)> m_menu;
    std::function<void()> m_copy;
};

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

// A module row's texts as the list shows them, the padding after a name cut.
QStringList RowTexts(const QAbstractItemModel *model, int row)
{
    QStringList texts;
    for (int column = 0; column < model->columnCount(); ++column) {
        QString text = model->index(row, column).data().toString();
        if (column == DeviceListModel::ColName) {
            while (text.endsWith(QLatin1Char(' ')))
                text.chop(1);
        }
        texts << text;
    }
    return texts;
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

// The status bar's panel. A text longer than the bar ends in "…", and then its tooltip holds it
// whole; a screen reader always gets it whole, as the panel's name.
class StatusLabel final : public QLabel
{
public:
    using QLabel::QLabel;

    void Show(const QString &text)
    {
        setText(text);
        // What a screen reader reads out; Qt tells it of the change.
        setAccessibleName(text);
        UpdateTip();
    }

    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        drawFrame(&painter);
        style()->drawItemText(&painter, Room(), int(alignment()), palette(), isEnabled(), Shown(),
                              foregroundRole());
    }

    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        UpdateTip();
    }

private:
    // Where the text goes: inside the frame, with the indent a framed label keeps.
    QRect Room() const
    {
        const int indent =
            frameWidth() > 0 ? fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 : 0;
        return contentsRect().adjusted(indent, 0, -indent, 0);
    }

    QString Shown() const
    {
        return fontMetrics().elidedText(text(), Qt::ElideRight, Room().width());
    }

    void UpdateTip() { setToolTip(Shown() == text() ? QString() : text()); }
};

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
                .arg(QString::fromLocal8Bit(error.what()).replace(QLatin1Char('\n'), QLatin1Char(' ')));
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

    lvDevices =
        new DeviceListView([this] { lvDevicesDblClick(); },
                           [this](QPoint at, bool fromKeyboard) { ShowListMenu(at, fromKeyboard); },
                           [this] { actCopy->trigger(); }, GroupBox1);
    lvDevices->setObjectName(QStringLiteral("lvDevices"));
    lvDevices->setAccessibleName(tr("Dispositivos"));
    lvDevices->setGeometry(6, 12, 381, 205);
    // Sections are made small: the one stretched last never shrinks below the size it was made
    // with, and fills what the others leave, however little.
    lvDevices->horizontalHeader()->setMinimumSectionSize(20);
    lvDevices->horizontalHeader()->setDefaultSectionSize(20);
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
    // The last column shown takes the room the others leave.
    header->setStretchLastSection(true);
    header->setHighlightSections(false);
    header->setSectionsClickable(true);
    header->setSectionsMovable(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The user may widen or narrow any column. The design's widths, but an address and a MAC
    // always whole, however wide the font is.
    header->setSectionResizeMode(QHeaderView::Interactive);
    const QFontMetrics metrics(lvDevices->font());
    const int cellMargins = 4 * (lvDevices->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1);
    m_widths = {
        std::max(110, metrics.horizontalAdvance(QStringLiteral("255.255.255.255")) +
                          lvDevices->iconSize().width() + cellMargins + 4),
        std::max(110, metrics.horizontalAdvance(QStringLiteral("DD.DD.DD.DD.DD.DD")) + cellMargins),
        60, 80, 70, 70, 110, 70, 90};
    // An added column at least as wide as its caption.
    const QFontMetrics captions(header->font());
    for (int column = DeviceListModel::DesignColumns; column < DeviceListModel::ColumnCount;
         ++column) {
        const QString caption = m_model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
        auto &width = m_widths[static_cast<std::size_t>(column)];
        width = std::max(width, captions.horizontalAdvance(caption) + 24);
    }
    // Where the user left the columns: the optional ones shown, the widths.
    for (const QString &column : ReadSetting(QLatin1String(ListColumnsKey)).toStringList())
        m_sorted->ShowColumn(column.toInt(), true);
    const QVariantList widths = ReadSetting(QLatin1String(ListWidthsKey)).toList();
    for (qsizetype column = 0; column < widths.size() && column < DeviceListModel::ColumnCount;
         ++column) {
        bool ok = false;
        const int width = widths[column].toInt(&ok);
        if (ok && width >= header->minimumSectionSize() && width <= 2000)
            m_widths[static_cast<std::size_t>(column)] = width;
    }
    ApplyColumnWidths();
    // What the user's drag makes of a column; the last one only fills the row.
    connect(header, &QHeaderView::sectionResized, this, [this](int section, int, int size) {
        const int column = m_sorted->SourceColumn(section);
        if (m_sizingColumns || column < 0 || section == m_sorted->columnCount() - 1)
            return;
        m_widths[static_cast<std::size_t>(column)] = size;
    });
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QHeaderView::customContextMenuRequested, this,
            [this](const QPoint &at) { ShowColumnMenu(at); });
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
    connect(header, &QHeaderView::sectionClicked, this, &TfrmNetvia::lvDevicesColumnClick);
    connect(tmrUpdateInterface, &QTimer::timeout, this, &TfrmNetvia::tmrUpdateInterfaceTimer);
    // A key pressed right after a selection acts on it: the commands follow at once as well.
    connect(lvDevices->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TfrmNetvia::tmrUpdateInterfaceTimer);

    // The user's place: a scroll the window did not make ends the keeping of the old one.
    connect(lvDevices->verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] {
        m_keepScroll = false;
        m_followKept = false;
    });
    connect(lvDevices->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (m_restoring)
            return;
        m_keepScroll = false;
        m_followKept = false;
        const int record = SelectedRecord();
        if (record >= 0)
            m_keptMac = Latin1(MacText(Devices()[static_cast<std::size_t>(record)]));
    });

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

void TfrmNetvia::ShowFilter(bool shown)
{
    if (shown) {
        edtFilter->show();
        edtFilter->setFocus(Qt::ShortcutFocusReason);
        edtFilter->selectAll();
        return;
    }
    edtFilter->clear();
    edtFilter->hide();
    lvDevices->setFocus(Qt::OtherFocusReason);
}

void TfrmNetvia::FilterChanged(const QString &text)
{
    m_sorted->SetFilter(text.trimmed());
    ShowCount();
    const QModelIndexList rows = lvDevices->selectionModel()->selectedRows();
    if (!rows.isEmpty())
        lvDevices->scrollTo(rows.front());
}

bool TfrmNetvia::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == edtFilter && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape) {
            ShowFilter(false); // every row again
            return true;
        }
        if (key->key() == Qt::Key_Down || key->key() == Qt::Key_Return ||
            key->key() == Qt::Key_Enter) {
            lvDevices->setFocus(Qt::OtherFocusReason); // on to the rows it left
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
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

std::size_t TfrmNetvia::SilentRows() const
{
    if (!m_engine->Watching() || m_engine->Watched()->GoneCount() == 0)
        return 0;
    std::size_t silent = 0;
    for (std::size_t i = 0; i < Devices().size(); ++i)
        silent += m_engine->SilentSince(i).has_value();
    return silent;
}

void TfrmNetvia::ShowCount()
{
    const std::size_t modules = Devices().size();
    const int off = m_model->OffNetworkRows();
    const std::size_t addresses = Devices().DuplicateAddresses();
    const std::size_t clones = Devices().DuplicateMacs();
    QString text = (modules == 1 ? tr("%1 módulo") : tr("%1 módulos")).arg(modules);
    if (!m_sorted->Filter().isEmpty())
        text = (modules == 1 ? tr("%1 de %2 módulo") : tr("%1 de %2 módulos"))
                   .arg(m_sorted->rowCount())
                   .arg(modules);
    // Watched, how many of them stopped answering.
    if (m_engine->Watching())
        text += tr(", %1 sem resposta").arg(SilentRows());
    if (off > 0)
        text += tr(", %1 fora da rede do PC").arg(off);
    if (addresses > 0) {
        text += (addresses == 1 ? tr(", %1 endereço duplicado") : tr(", %1 endereços duplicados"))
                    .arg(addresses);
    }
    if (clones > 0)
        text += (clones == 1 ? tr(", %1 MAC duplicado") : tr(", %1 MACs duplicados")).arg(clones);
    // Beside an operation's outcome, in the second field; alone, in the first.
    StatusLabel *panel = m_statusHeld ? CountPanel : StatusPanel;
    if (panel->text() != text)
        panel->Show(text);
    CountPanel->setVisible(m_statusHeld);
    if (!m_statusHeld)
        CountPanel->Show({});
}

void TfrmNetvia::ShowStatus(const QString &text)
{
    m_statusHeld = true;
    StatusPanel->Show(text);
    ShowCount();
}

QString TfrmNetvia::StatusText() const
{
    return StatusPanel->text();
}

QString TfrmNetvia::CountText() const
{
    return CountPanel->text();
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

void TfrmNetvia::Configure(const TDevideInfo &device, const ModuleSettings &current)
{
    if (frmConfig == nullptr)
        return;
    // Another listed module, or the PC itself, that holds the address.
    const std::string mac = MacText(device);
    const auto holder = [this, mac](const Octets &ip) -> std::optional<QString> {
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
        return std::nullopt;
    };
    // The PC's network the module is on, which a change must not leave unasked. The networks
    // as they were when the dialog opened.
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
    const NetworkLeft left = [networks, onNetwork](const Octets &newIp,
                                                   const Octets &newMask) -> std::optional<QString> {
        if (!onNetwork || InterfaceSnapshot(networks).Contains(newIp, newMask))
            return std::nullopt;
        return onNetwork;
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
    // The dialog's own names for its fields.
    switch (field) {
    case SettingField::Mac:
        return TfrmConfig::tr("MAC");
    case SettingField::Ip:
        return TfrmConfig::tr("Endereço de Rede");
    case SettingField::Mask:
        return TfrmConfig::tr("Mascara de Sub-Rede");
    case SettingField::Gateway:
        return TfrmConfig::tr("Gateway Padrão");
    case SettingField::BaudRate:
        return TfrmConfig::tr("Baud Rate");
    case SettingField::ServerPort:
        return TfrmConfig::tr("Porta de Rede");
    case SettingField::Protocol:
        return TfrmConfig::tr("Protocolo");
    case SettingField::Name:
        return TfrmConfig::tr("Nome do módulo");
    }
    return {};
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

void TfrmNetvia::lvDevicesColumnClick(int section)
{
    const int column = m_sorted->SourceColumn(section);
    if (column < 0)
        return;
    if (column == SortColumn) {
        SortAscending = !SortAscending;
    } else {
        SortColumn = column;
        SortAscending = true;
    }
    WriteSetting(QLatin1String(SortColumnKey), SortColumn);
    WriteSetting(QLatin1String(SortAscendingKey), SortAscending);
    ApplySort();
}

void TfrmNetvia::ShowColumnMenu(const QPoint &at)
{
    // The columns beyond the design's four, shown or hidden; kept as the user leaves them.
    QHeaderView *header = lvDevices->horizontalHeader();
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("mnuColumns"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (int column = DeviceListModel::DesignColumns; column < DeviceListModel::ColumnCount;
         ++column) {
        QAction *item =
            menu->addAction(m_model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString());
        item->setCheckable(true);
        item->setChecked(m_sorted->ColumnShown(column));
        connect(item, &QAction::toggled, this, [this, column](bool shown) {
            m_sorted->ShowColumn(column, shown);
            ApplyColumnWidths();
            ApplySort(); // the sorted column may have moved, or gone
            SaveColumns();
        });
    }
    menu->popup(header->viewport()->mapToGlobal(at));
}

void TfrmNetvia::ApplyColumnWidths()
{
    m_sizingColumns = true;
    QHeaderView *header = lvDevices->horizontalHeader();
    // The last one only fills the row, however narrow: no horizontal scrolling at the design's
    // size with a wide font.
    for (int section = 0; section + 1 < m_sorted->columnCount(); ++section)
        header->resizeSection(
            section, m_widths[static_cast<std::size_t>(m_sorted->SourceColumn(section))]);
    m_sizingColumns = false;
}

void TfrmNetvia::SaveColumns()
{
    QStringList shown;
    for (int column = DeviceListModel::DesignColumns; column < DeviceListModel::ColumnCount;
         ++column) {
        if (m_sorted->ColumnShown(column))
            shown << QString::number(column);
    }
    QVariantList widths;
    for (const int width : m_widths)
        widths << width;
    WriteSetting(QLatin1String(ListColumnsKey), shown);
    WriteSetting(QLatin1String(ListWidthsKey), widths);
}

void TfrmNetvia::ApplySort()
{
    QHeaderView *header = lvDevices->horizontalHeader();
    const int section = m_sorted->ViewColumn(SortColumn);
    if (section < 0) {
        // Not sorted, or by a column no longer shown: the order the modules answered in.
        SortColumn = -1;
        m_sorted->sort(-1);
        header->setSortIndicatorShown(false);
        return;
    }
    m_sorted->sort(section, SortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
    // The selected module stays selected, and in sight.
    const QModelIndexList rows = lvDevices->selectionModel()->selectedRows();
    if (!rows.isEmpty())
        lvDevices->scrollTo(rows.front());
    header->setSortIndicatorShown(true);
    header->setSortIndicator(section, SortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void TfrmNetvia::CopyRow()
{
    const QModelIndexList rows = lvDevices->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(
        RowTexts(m_sorted, rows.front().row()).join(QLatin1Char('\t')));
}

std::vector<int> TfrmNetvia::RecordsInViewOrder() const
{
    std::vector<int> records;
    records.reserve(static_cast<std::size_t>(m_sorted->rowCount()));
    for (int row = 0; row < m_sorted->rowCount(); ++row)
        records.push_back(RecordOf(m_sorted->index(row, 0)));
    return records;
}

void TfrmNetvia::ExportList()
{
    Guarded(this, [this] {
        QString path;
        // The first export opens in the user's documents (the working folder is the programs'
        // own when started from a shortcut, where a user cannot write), the next where the last
        // one went.
        const QString folder =
            m_exportFolder.isEmpty()
                ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                : m_exportFolder;
        const QString proposed = folder.isEmpty()
                                     ? QStringLiteral("netvia.csv")
                                     : QDir(folder).filePath(QStringLiteral("netvia.csv"));
        if (m_options.chooseExportFile) {
            path = m_options.chooseExportFile(this, proposed);
        } else {
            QFileDialog chooser(this, tr("Exportar lista"));
            chooser.setAcceptMode(QFileDialog::AcceptSave);
            const QStringList filters{tr("CSV (*.csv)"), tr("JSON (*.json)")};
            chooser.setNameFilters(filters);
            chooser.setDefaultSuffix(QStringLiteral("csv"));
            connect(&chooser, &QFileDialog::filterSelected, &chooser,
                    [&chooser, filters](const QString &filter) {
                        chooser.setDefaultSuffix(filter == filters.back() ? QStringLiteral("json")
                                                                          : QStringLiteral("csv"));
                    });
            if (!folder.isEmpty())
                chooser.setDirectory(folder);
            chooser.selectFile(QStringLiteral("netvia.csv"));
            if (chooser.exec() == QDialog::Accepted && !chooser.selectedFiles().isEmpty())
                path = chooser.selectedFiles().front();
        }
        if (path.isEmpty())
            return;

        // The same layouts as the command line's discover --csv and --json.
        std::vector<inventory::ModuleRow> rows;
        for (const int record : RecordsInViewOrder()) {
            const auto index = static_cast<std::size_t>(record);
            rows.push_back({m_engine->Settings(index),
                            m_engine->Image(index) == RowImage::OnNetwork,
                            m_engine->InterfaceName(index)});
        }
        const bool json = path.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive);
        // The separator follows the language: Excel in Brazil opens ';' in columns (the comma
        // is its decimal mark) and wants the byte order mark to read UTF-8.
        const QString separator = tr(";", "CSV separator of the exported list");
        const char sep = separator == QStringLiteral(",") ? ',' : ';';
        const std::string text =
            json ? inventory::JsonDocument(rows) : inventory::CsvDocument(rows, sep, sep == ';');

        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(text.data(), static_cast<qint64>(text.size())) !=
                static_cast<qint64>(text.size()) ||
            !file.commit()) {
            ShowMessage(this, MessageIcon::Error,
                        tr("Não foi possível gravar %1: %2").arg(path, file.errorString()));
            return;
        }
        m_exportFolder = QFileInfo(path).absolutePath();
        ShowStatus(tr("Lista exportada para %1").arg(QDir::toNativeSeparators(path)));
    });
}

std::vector<QuobitUtils::InterfaceEntry> TfrmNetvia::AnsweringCardNetworks(std::size_t record) const
{
    const std::string card = m_engine->InterfaceName(record);
    std::vector<QuobitUtils::InterfaceEntry> networks;
    if (card.empty())
        return networks; // no card known: nowhere it is sure to be reached
    for (QuobitUtils::InterfaceEntry &entry : PcNetworks()) {
        if (entry.name == card)
            networks.push_back(std::move(entry));
    }
    return networks;
}

std::vector<QuobitUtils::InterfaceEntry> TfrmNetvia::PcNetworks() const
{
    std::vector<QuobitUtils::InterfaceEntry> networks;
    try {
        for (QuobitUtils::InterfaceEntry &entry : m_options.interfaces()) {
            if (!entry.loopback && ParseDotted(entry.ip) && ParseDotted(entry.mask))
                networks.push_back(std::move(entry));
        }
    } catch (const std::exception &) {
        // Without the list there is nowhere to offer; the menu goes without the entry.
    }
    return networks;
}

QMenu *TfrmNetvia::ListMenu()
{
    tmrUpdateInterfaceTimer(); // the commands as the selection stands now
    for (QAction *item : mnuList->actions()) {
        if (item->property("bring").toBool()) {
            mnuList->removeAction(item);
            // A submenu's action belongs to the submenu, which goes with it.
            if (QMenu *choices = item->menu())
                choices->deleteLater();
            else
                item->deleteLater();
        }
    }
    const int record = SelectedRecord();
    if (record < 0 || m_engine->Image(static_cast<std::size_t>(record)) != RowImage::OffNetwork)
        return mnuList;

    // A module on none of the networks of the card it answered on: a way to bring it onto one
    // of them. Another card's network would leave it where nothing the PC sends reaches it.
    const std::vector<QuobitUtils::InterfaceEntry> networks =
        AnsweringCardNetworks(static_cast<std::size_t>(record));
    if (networks.empty())
        return mnuList;
    QAction *before = mnuList->actions().value(3); // the separator after the module's commands
    const QString text = tr("&Trazer para a rede do PC…");
    QAction *bring = nullptr;
    if (networks.size() == 1) {
        bring = new QAction(text, mnuList);
        const QuobitUtils::InterfaceEntry network = networks.front();
        connect(bring, &QAction::triggered, this,
                [this, record, network] { BringToNetwork(record, network); });
    } else {
        auto *choices = new QMenu(text, mnuList);
        choices->setObjectName(QStringLiteral("mnuBring"));
        for (const QuobitUtils::InterfaceEntry &network : networks) {
            const std::string where =
                NetworkText(*ParseDotted(network.ip), *ParseDotted(network.mask));
            QString label = QString::fromStdString(where);
            if (!network.name.empty())
                label += QStringLiteral(" (%1)").arg(QString::fromStdString(network.name));
            QAction *choice = choices->addAction(label);
            connect(choice, &QAction::triggered, this,
                    [this, record, network] { BringToNetwork(record, network); });
        }
        bring = choices->menuAction();
    }
    bring->setObjectName(QStringLiteral("actBring"));
    bring->setProperty("bring", true);
    mnuList->insertAction(before, bring);
    return mnuList;
}

void TfrmNetvia::ShowListMenu(const QPoint &viewportPos, bool fromKeyboard)
{
    QPoint at = viewportPos;
    if (fromKeyboard) {
        // From the keyboard: at the current row, or the list's corner when there is none.
        const QModelIndex current = lvDevices->currentIndex();
        if (current.isValid())
            lvDevices->scrollTo(current);
        at = current.isValid() ? lvDevices->visualRect(current).bottomLeft() : QPoint(0, 0);
        at.setY(std::clamp(at.y(), 0, lvDevices->viewport()->height()));
    } else {
        // A right click selects the row under it first, as a left click does; on the empty part
        // of the list it leaves the selection alone.
        const QModelIndex under = lvDevices->indexAt(viewportPos);
        if (under.isValid()) {
            lvDevices->setCurrentIndex(under);
            lvDevices->selectionModel()->select(under, QItemSelectionModel::ClearAndSelect |
                                                           QItemSelectionModel::Rows);
        }
    }
    ListMenu()->popup(lvDevices->viewport()->mapToGlobal(at));
}

void TfrmNetvia::BringToNetwork(int record, const QuobitUtils::InterfaceEntry &network)
{
    Guarded(this, [this, record, network] {
        if (record < 0 || static_cast<std::size_t>(record) >= Devices().size())
            return;
        const Octets pc = *ParseDotted(network.ip);
        const Octets mask = *ParseDotted(network.mask);
        // Free: held by no listed module nor by the PC.
        std::vector<Octets> taken;
        for (std::size_t i = 0; i < Devices().size(); ++i)
            taken.push_back(m_engine->Settings(i).ip);
        for (const QuobitUtils::InterfaceEntry &entry : m_options.interfaces()) {
            if (const auto own = ParseDotted(entry.ip))
                taken.push_back(*own);
        }
        // Free: held by no listed module, by the PC, nor by any other host that answers on the
        // network (a router, a printer, the segment's own interface), which a "SETUP" does not
        // reach. Each candidate is asked for in turn, off this thread: up to 32 probes of
        // ProbeWait each, which the user may cancel.
        const QString where = QString::fromStdString(NetworkText(pc, mask));
        std::optional<Octets> free;
        if (!ProbeFreeAddress(pc, mask, std::move(taken), where, free))
            return; // cancelled
        if (!free) {
            ShowMessage(this, MessageIcon::Error,
                        tr("Não há endereço livre na rede %1")
                            .arg(QString::fromStdString(NetworkText(pc, mask))));
            return;
        }

        TDevideInfo device = Devices()[static_cast<std::size_t>(record)];
        // The gateway: the card's own on that network; where it has none, the user chooses one
        // (the PC itself routes nothing, so its address is never proposed).
        std::optional<Octets> gateway = DefaultGateway(network.name, network.index);
        const std::uint32_t net = ToNumber(pc) & ToNumber(mask);
        if (gateway && ((ToNumber(*gateway) & ToNumber(mask)) != net || *gateway == pc))
            gateway.reset();
        for (std::size_t i = 0; i < 4; ++i) {
            device.Ip[i] = std::to_string((*free)[i]);
            device.Mask[i] = std::to_string(mask[i]);
            device.Gateway[i] = gateway ? std::to_string((*gateway)[i]) : std::string();
        }
        Configure(device, m_engine->Settings(static_cast<std::size_t>(record)));
    });
}

bool TfrmNetvia::ProbeFreeAddress(const Octets &pc, const Octets &mask, std::vector<Octets> taken,
                                  const QString &where, std::optional<Octets> &free)
{
    struct Probe
    {
        std::atomic<bool> cancelled{false};
        std::optional<Octets> free;
    };
    auto probe = std::make_shared<Probe>();
    QProgressDialog waiting(tr("Procurando um endereço livre na rede %1…").arg(where),
                            tr("Cancelar"), 0, 0, this);
    waiting.setObjectName(QStringLiteral("dlgProbe"));
    waiting.setWindowTitle(tr("Trazer para a rede do PC"));
    waiting.setWindowModality(Qt::WindowModal);
    waiting.setMinimumDuration(0);
    waiting.setAutoReset(false);
    waiting.setAutoClose(false);
    std::thread worker([probe, pc, mask, taken = std::move(taken), dialog = &waiting]() mutable {
        constexpr int MostProbes = 32;
        for (int i = 0; i < MostProbes && !probe->cancelled; ++i) {
            std::optional<Octets> candidate = FreeAddress(pc, mask, taken);
            if (!candidate || !AddressAnswers(*candidate, ProbeWait)) {
                probe->free = candidate;
                break;
            }
            taken.push_back(*candidate);
        }
        // Dropped if the dialog is already gone.
        QMetaObject::invokeMethod(
            dialog, [dialog] { dialog->done(QDialog::Accepted); }, Qt::QueuedConnection);
    });
    const bool done = waiting.exec() == QDialog::Accepted && !waiting.wasCanceled();
    probe->cancelled = true;
    worker.join(); // at most one probe's wait
    if (!done)
        return false;
    free = probe->free;
    return true;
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
    m_restoring = true;
    m_model->HandleBatch(report);
    m_restoring = false;
    RestorePlace();
    ShowCount();
}

int TfrmNetvia::ViewRowOfMac(const QString &mac) const
{
    if (mac.isEmpty())
        return -1;
    for (int row = 0; row < m_sorted->rowCount(); ++row) {
        if (m_sorted->index(row, DeviceListModel::ColMac).data().toString() == mac)
            return row;
    }
    return -1;
}

void TfrmNetvia::KeepSelected(const QString &mac)
{
    m_keptMac = mac;
    const int row = ViewRowOfMac(mac);
    if (row < 0)
        return; // selected when it answers
    m_restoring = true;
    const QModelIndex index = m_sorted->index(row, 0);
    lvDevices->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                            QItemSelectionModel::Rows);
    lvDevices->scrollTo(index);
    m_followKept = true;
    m_restoring = false;
    tmrUpdateInterfaceTimer();
}

void TfrmNetvia::RestorePlace()
{
    m_restoring = true;
    lvDevices->doItemsLayout(); // the scroll range for the rows there are now
    QScrollBar *scroll = lvDevices->verticalScrollBar();
    const int scrolled = scroll->value();
    bool selected = SelectedRecord() >= 0;
    const int kept = selected ? -1 : ViewRowOfMac(m_keptMac);
    const bool first =
        !selected && m_keptMac.isEmpty() && m_justEmptied && m_sorted->rowCount() > 0;
    if (kept >= 0 || first) {
        // The kept module, or the first row of a list that has just filled, so Enter acts on it.
        const QModelIndex index = m_sorted->index(kept >= 0 ? kept : 0, 0);
        lvDevices->selectionModel()->setCurrentIndex(
            index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        selected = true;
        scroll->setValue(scrolled); // selecting must not move the list
    }
    if (m_sorted->rowCount() > 0)
        m_justEmptied = false;
    const QModelIndexList chosen = lvDevices->selectionModel()->selectedRows();
    if (m_followKept && !chosen.isEmpty() && RecordOf(chosen.front()) >= 0 &&
        Latin1(MacText(Devices()[static_cast<std::size_t>(RecordOf(chosen.front()))])) ==
            m_keptMac) {
        // A changed module: in sight wherever its row came back.
        m_keepScroll = false;
        lvDevices->scrollTo(chosen.front());
    } else if (m_keepScroll) {
        scroll->setValue(m_keptScroll);
        // Once the list is long enough again to show the same place, the user's own moves rule.
        if (scroll->value() == m_keptScroll)
            m_keepScroll = false;
    }
    m_restoring = false;
    if (selected)
        tmrUpdateInterfaceTimer();
}

std::optional<NetviaWindows> CreateNetviaWindows(TfrmNetvia::Options options)
{
    const UrlOpener openUrl = options.openUrl;
    NetviaWindows windows;
    try {
        windows.frmNetvia = std::make_unique<TfrmNetvia>(std::move(options));
    } catch (const PortBusyError &error) {
#ifdef _WIN32
        // The port is not shared here: it is almost always Netvia itself, already open.
        if (std::string_view(error.what()) == BindErrorMessage) {
            RaiseRunningWindow(QStringLiteral("Quobit - Netvia v") + QStringLiteral(NETVIA_VERSION));
            ShowMessage(nullptr, MessageIcon::Information,
                        TfrmNetvia::tr("O Netvia já está aberto neste computador (a porta UDP "
                                       "2106 está em uso)."));
            return std::nullopt;
        }
#endif
        ShowMessage(nullptr, MessageIcon::Error, QString::fromLocal8Bit(error.what()));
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
