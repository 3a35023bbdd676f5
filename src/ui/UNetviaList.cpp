// The main window's device list: the view and its model, the header and its columns, sorting,
// the filter, the rows' records and the keeping of the user's place across sweeps.

#include "UNetvia.h"
#include "UNetviaParts.h"

#include "Settings.h"
#include "protocol/DeviceInfo.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>

#include <algorithm>
#include <functional>
#include <utility>

namespace netvia::ui {

namespace {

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

} // namespace

void TfrmNetvia::SetupList()
{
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

    connect(header, &QHeaderView::sectionClicked, this, &TfrmNetvia::lvDevicesColumnClick);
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

} // namespace netvia::ui
