#include "DeviceListModel.h"

#include "netutil/TextConv.h"
#include "protocol/Datagram.h"
#include "protocol/DeviceInfo.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDateTime>
#include <QHelpEvent>
#include <QRegularExpression>
#include <QStyle>
#include <QTextDocument>
#include <QToolTip>

#include <algorithm>

namespace netvia::ui {

namespace {

QString Latin1(const std::string &bytes)
{
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// A module's single-byte text as the list shows it.
QString Shown(std::string_view bytes)
{
    return QString::fromStdString(ShownCp1252(bytes));
}

quint32 AddressKey(const TDevideInfo &device)
{
    quint32 key = 0;
    for (const auto &octet : device.Ip)
        key = (key << 8) | (Latin1(octet).toUInt() & 0xFFu);
    return key;
}

} // namespace

DeviceListModel::DeviceListModel(const DeviceTable &devices, std::array<QIcon, 3> images,
                                 QObject *parent)
    : QAbstractTableModel(parent)
    , m_devices(devices)
    , m_images(std::move(images))
{
}

void DeviceListModel::BeginClear()
{
    beginResetModel();
}

void DeviceListModel::EndClear()
{
    m_rowImages = std::vector<RowImage>();
    m_rows = 0;
    m_offNetwork = 0;
    m_sharingShown = m_devices.SharingChanges();
    endResetModel();
}

void DeviceListModel::HandleBatch(const BatchReport &report)
{
    const int known = m_rows;
    int firstChanged = known;
    int lastChanged = -1;
    for (const ReplyResult &result : report.results) {
        if (result.index >= m_rowImages.size())
            m_rowImages.resize(result.index + 1, RowImage::Handling);
        RowImage &image = m_rowImages[result.index];
        m_offNetwork += (result.image == RowImage::OffNetwork) - (image == RowImage::OffNetwork);
        image = result.image;
        const int row = static_cast<int>(result.index);
        if (row < known) {
            firstChanged = std::min(firstChanged, row);
            lastChanged = std::max(lastChanged, row);
        }
    }

    // Records only grow between sweeps, so the new ones form one block at the end.
    const int total = static_cast<int>(m_devices.size());
    if (total > known) {
        beginInsertRows({}, known, total - 1);
        m_rows = total;
        endInsertRows();
    }
    if (lastChanged >= 0)
        Q_EMIT dataChanged(index(firstChanged, 0), index(lastChanged, ColumnCount - 1));
    // A module answering from an address another one holds marks that one's row too.
    if (m_devices.SharingChanges() != m_sharingShown && known > 0) {
        m_sharingShown = m_devices.SharingChanges();
        Q_EMIT dataChanged(index(0, ColIp), index(known - 1, ColIp),
                           {Qt::ForegroundRole, Qt::ToolTipRole, Qt::AccessibleDescriptionRole});
    }
}

void DeviceListModel::SilenceChanged()
{
    if (m_rows > 0)
        Q_EMIT dataChanged(index(0, 0), index(m_rows - 1, ColumnCount - 1),
                           {Qt::ForegroundRole, Qt::ToolTipRole, Qt::AccessibleDescriptionRole});
}

QString DeviceListModel::SilenceText(std::size_t record) const
{
    if (!m_silentSince)
        return {};
    const auto since = m_silentSince(record);
    if (!since)
        return {};
    const auto wall = WallTime(*since);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count();
    const QString time =
        QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm:ss"));
    return tr("Sem resposta desde %1").arg(time);
}

QString DeviceListModel::AddressWarning(std::size_t record) const
{
    QStringList warnings;
    // The same MAC answered from another address too: a cloned MAC, most likely.
    if (m_devices.OtherAddress(record))
        warnings
            << tr("MAC também respondeu de %1").arg(Latin1(m_devices.OtherAddressText(record)));
    // Other MACs report this address: two modules set alike, most likely.
    if (m_devices.SharesAddress(record)) {
        const auto &reply = m_devices.LastReply(record);
        std::array<std::uint8_t, 4> ip{};
        std::copy_n(reply.begin() + wire::reply::Ip, 4, ip.begin());
        QStringList others;
        for (const std::size_t holder : m_devices.HoldersOf(ip)) {
            if (holder != record)
                others << Latin1(MacText(m_devices[holder]));
        }
        warnings << tr("Endereço também usado por %1").arg(others.join(QStringLiteral(", ")));
    }
    return warnings.join(QLatin1Char('\n'));
}

int DeviceListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int DeviceListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant DeviceListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows)
        return {};
    const auto record = static_cast<std::size_t>(index.row());
    const TDevideInfo &device = m_devices[record];
    const int image = static_cast<int>(m_rowImages[record]);

    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        switch (index.column()) {
        case ColIp:
            return Latin1(IpText(device));
        case ColMac:
            return Latin1(MacText(device));
        case ColFirmware:
            return Shown(FirmwareText(device));
        case ColName:
            return Shown(device.Name);
        case ColServerPort:
            return Latin1(device.ServerPort);
        case ColBaudRate:
            return Latin1(device.BaudRate);
        case ColGateway:
            return Latin1(GatewayText(device));
        case ColProtocol:
            return device.Protocol == 1   ? QStringLiteral("TCP/IP")
                   : device.Protocol == 2 ? QStringLiteral("UDP")
                                          : QStringLiteral("-------");
        case ColCard:
            return m_card ? m_card(record) : QString();
        }
        break;
    case Qt::ToolTipRole:
        // The padding a module keeps after its name is no part of it.
        if (index.column() == ColName && SilenceText(record).isEmpty()) {
            QString name = Shown(device.Name);
            while (name.endsWith(QLatin1Char(' ')))
                name.chop(1);
            return name;
        }
        [[fallthrough]];
    case Qt::AccessibleDescriptionRole: {
        QStringList tips;
        // A module that stopped answering says since when, whatever cell the pointer is on.
        if (const QString silence = SilenceText(record); !silence.isEmpty())
            tips << silence;
        if (index.column() == ColIp) {
            // What the red cross means.
            if (m_rowImages[record] == RowImage::OffNetwork)
                tips << tr("Fora da rede do PC");
            const QString warning = AddressWarning(record);
            if (!warning.isEmpty())
                tips << warning;
        }
        if (!tips.isEmpty())
            return tips.join(QLatin1Char('\n'));
        break;
    }
    case Qt::ForegroundRole:
        if (m_silentSince && m_silentSince(record))
            return QColor(Qt::gray);
        if (index.column() == ColIp &&
            (m_devices.OtherAddress(record) || m_devices.SharesAddress(record)))
            return ErrorColour();
        break;
    case Qt::DecorationRole:
        if (index.column() == ColIp)
            return m_images[static_cast<std::size_t>(image)];
        break;
    case SortRole:
        if (index.column() == ColIp)
            return AddressKey(device);
        if (index.column() == ColServerPort || index.column() == ColBaudRate)
            return Latin1(index.column() == ColServerPort ? device.ServerPort : device.BaudRate)
                .toUInt();
        return data(index, Qt::DisplayRole);
    case ImageRole:
        return image;
    }
    return {};
}

QVariant DeviceListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::DisplayRole) {
        switch (section) {
        case ColIp:
            return tr("Endereço de Rede");
        case ColMac:
            return tr("MAC");
        case ColFirmware:
            return tr("Firmware");
        case ColName:
            return tr("Nome");
        case ColServerPort:
            return tr("Porta de Rede");
        case ColBaudRate:
            return tr("Baud Rate");
        case ColGateway:
            return tr("Gateway Padrão");
        case ColProtocol:
            return tr("Protocolo");
        case ColCard:
            return tr("Placa de rede");
        }
    }
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags DeviceListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

QColor DeviceListModel::ErrorColour()
{
    return QColor(0xC0, 0x00, 0x00); // dark red, about 6.5:1 against white
}

bool CutTextDelegate::IsCut(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    if (cell.text.isEmpty())
        return false;
    const QWidget *widget = cell.widget;
    const QStyle *style = widget != nullptr ? widget->style() : QApplication::style();
    // The text's room as the style lays the cell out, less the margin it keeps on each side.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect room = style->subElementRect(QStyle::SE_ItemViewItemText, &cell, widget)
                           .adjusted(margin, 0, -margin, 0);
    return cell.fontMetrics.elidedText(cell.text, cell.textElideMode, room.width()) != cell.text;
}

bool CutTextDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view,
                                const QStyleOptionViewItem &option, const QModelIndex &index)
{
    if (event == nullptr || view == nullptr || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    QString text;
    if (index.isValid()) {
        text = IsCut(option, index) ? index.data(Qt::DisplayRole).toString()
                                    : index.data(Qt::ToolTipRole).toString();
    }
    // A name is plain text, even one that looks like markup.
    if (Qt::mightBeRichText(text))
        text = Qt::convertFromPlainText(text, Qt::WhiteSpacePre);
    QToolTip::showText(event->globalPos(), text, view->viewport(), option.rect);
    event->setAccepted(!text.isEmpty());
    return event->isAccepted();
}

int NaturalCompare(const QString &a, const QString &b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            // Runs of digits compare by value: without leading zeros, the longer is larger.
            const qsizetype runA = i, runB = j;
            while (i < a.size() && a[i].isDigit())
                ++i;
            while (j < b.size() && b[j].isDigit())
                ++j;
            QStringView x = QStringView(a).mid(runA, i - runA);
            QStringView y = QStringView(b).mid(runB, j - runB);
            while (x.size() > 1 && x.front() == QLatin1Char('0'))
                x = x.mid(1);
            while (y.size() > 1 && y.front() == QLatin1Char('0'))
                y = y.mid(1);
            if (x.size() != y.size())
                return x.size() < y.size() ? -1 : 1;
            if (const int order = x.compare(y); order != 0)
                return order;
            continue;
        }
        const int order = QStringView(a).mid(i, 1).compare(QStringView(b).mid(j, 1),
                                                           Qt::CaseInsensitive);
        if (order != 0)
            return order;
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    return 0;
}

void DeviceSortProxy::SetFilter(const QString &text)
{
    if (text == m_filter)
        return;
    m_filter = text;
    // Hex digits with any of the separators MACs are written with, at least two digits.
    m_macDigits = text;
    m_macDigits.remove(QRegularExpression(QStringLiteral("[:.\\-]")));
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{2,12}$"));
    if (!hex.match(m_macDigits).hasMatch())
        m_macDigits.clear();
    invalidateFilter();
}

bool DeviceSortProxy::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    if (m_filter.isEmpty())
        return true;
    const QAbstractItemModel *model = sourceModel();
    for (const int column :
         {DeviceListModel::ColIp, DeviceListModel::ColMac, DeviceListModel::ColName}) {
        const QString text = model->index(sourceRow, column, sourceParent).data().toString();
        if (text.contains(m_filter, Qt::CaseInsensitive))
            return true;
    }
    // A MAC as the user has it at hand: colons, dashes, dots or none.
    if (!m_macDigits.isEmpty()) {
        QString digits = model->index(sourceRow, DeviceListModel::ColMac, sourceParent)
                             .data()
                             .toString();
        digits.remove(QLatin1Char('.'));
        return digits.contains(m_macDigits, Qt::CaseInsensitive);
    }
    return false;
}

void DeviceSortProxy::ShowColumn(int column, bool shown)
{
    if (column < DeviceListModel::DesignColumns || column >= DeviceListModel::ColumnCount ||
        ColumnShown(column) == shown)
        return;
    m_shown[static_cast<std::size_t>(column)] = shown;
    invalidateColumnsFilter();
}

int DeviceSortProxy::SourceColumn(int viewColumn) const
{
    for (int column = 0; column < DeviceListModel::ColumnCount; ++column) {
        if (ColumnShown(column) && viewColumn-- == 0)
            return column;
    }
    return -1;
}

int DeviceSortProxy::ViewColumn(int column) const
{
    if (column < 0 || column >= DeviceListModel::ColumnCount || !ColumnShown(column))
        return -1;
    int view = 0;
    for (int before = 0; before < column; ++before)
        view += ColumnShown(before) ? 1 : 0;
    return view;
}

bool DeviceSortProxy::filterAcceptsColumn(int sourceColumn, const QModelIndex &) const
{
    return sourceColumn >= 0 && sourceColumn < DeviceListModel::ColumnCount &&
           ColumnShown(sourceColumn);
}

bool DeviceSortProxy::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const QVariant a = left.data(DeviceListModel::SortRole);
    const QVariant b = right.data(DeviceListModel::SortRole);
    if (left.column() == DeviceListModel::ColIp || left.column() == DeviceListModel::ColServerPort ||
        left.column() == DeviceListModel::ColBaudRate)
        return a.toUInt() < b.toUInt();
    if (left.column() == DeviceListModel::ColName) {
        // Numbers in names by their value: M-18 before M-179.
        return NaturalCompare(a.toString(), b.toString()) < 0;
    }
    return QString::compare(a.toString(), b.toString(), Qt::CaseInsensitive) < 0;
}

} // namespace netvia::ui
