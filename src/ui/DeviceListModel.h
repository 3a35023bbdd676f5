#pragma once
// The rows of the device list over the device table: row i shows record i, rows appear in the
// order modules first answered, and each handled reply adds or refreshes exactly one row.

#include "discovery/DeviceTable.h"
#include "discovery/Engine.h"
#include "discovery/UdpEndpoint.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QIcon>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace netvia::ui {

// Names and firmware characters are Windows-1252 bytes, shown by netvia::ShownCp1252. A name's
// tooltip (Qt::ToolTipRole) is the whole name, for when its column cuts it.
class DeviceListModel final : public QAbstractTableModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DeviceListModel)
public:
    // The design's four columns, then the ones the user may add from the header's menu.
    enum Column {
        ColIp = 0,
        ColMac,
        ColFirmware,
        ColName,
        ColServerPort,
        ColBaudRate,
        ColGateway,
        ColProtocol,
        ColCard,
        ColumnCount
    };
    static constexpr int DesignColumns = ColServerPort;
    // Key the list sorts by: addresses as one number, the other columns as their text.
    static constexpr int SortRole = Qt::UserRole + 1;
    // The row's picture as the RowImage number (0, 1 or 2).
    static constexpr int ImageRole = Qt::UserRole + 2;

    // Shows the records of a table that its owner fills and empties, telling the model.
    DeviceListModel(const DeviceTable &devices, std::array<QIcon, 3> images,
                    QObject *parent = nullptr);

    // The colour of an address the list warns about: its MAC answered from another address too,
    // or other MACs report the same address. The tooltip names the other address or MACs.
    static QColor ErrorColour();

    // Rows whose module lies on none of the PC's networks.
    int OffNetworkRows() const { return m_offNetwork; }

    // While the list is watched: when a record's module last answered, if it stopped answering.
    // Such a row is grey, its tooltip "Sem resposta desde <hora>".
    using SilenceProvider =
        std::function<std::optional<std::chrono::steady_clock::time_point>(std::size_t record)>;
    void SetSilence(SilenceProvider silentSince) { m_silentSince = std::move(silentSince); }
    // The name of the PC's card a record's module answered on.
    using CardProvider = std::function<QString(std::size_t record)>;
    void SetCard(CardProvider card) { m_card = std::move(card); }
    // Modules went silent or came back: their rows are drawn again.
    void SilenceChanged();
    // The text a silent row's tooltip gives, or empty when it answers.
    QString SilenceText(std::size_t record) const;

    // The table is being emptied: the rows go with it.
    void BeginClear();
    void EndClear();

    // What handling a batch did to the table: new records are appended as one block of rows;
    // records already listed get their row refreshed.
    void HandleBatch(const BatchReport &report);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    const DeviceTable &m_devices;
    std::array<QIcon, 3> m_images;
    // What the address cell says about the record beside its own address, or nothing.
    QString AddressWarning(std::size_t record) const;

    std::vector<RowImage> m_rowImages; // one per record
    int m_rows = 0;                    // rows the views know about
    int m_offNetwork = 0;              // rows showing RowImage::OffNetwork
    std::uint64_t m_sharingShown = 0;  // DeviceTable::SharingChanges when the marks were drawn
    SilenceProvider m_silentSince;
    CardProvider m_card;
};

// Draws the list's cells as the style does; a cell whose text the column cuts shows the whole
// text as its tooltip, other cells the model's tooltip.
class CutTextDelegate final : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Whether the cell's text is cut (elided) at the place the view gives it.
    bool IsCut(const QStyleOptionViewItem &option, const QModelIndex &index) const;

    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;
};

// Compares two texts with runs of digits taken by their value ("M-18" before "M-179"), the rest
// whatever the case; negative, zero or positive.
int NaturalCompare(const QString &a, const QString &b);

// Orders rows by DeviceListModel::SortRole (names naturally: numbers by value); unsorted it
// keeps the model's order. With a filter it shows only rows whose address, MAC or name contains
// it, whatever the case.
class DeviceSortProxy final : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    void SetFilter(const QString &text);
    const QString &Filter() const { return m_filter; }

    // The columns beyond the design's four are shown only when asked for; a hidden column is no
    // column at all to a view or a screen reader. Columns are numbered as the source model
    // numbers them, or as this model does (View).
    void ShowColumn(int column, bool shown);
    bool ColumnShown(int column) const { return m_shown[static_cast<std::size_t>(column)]; }
    int SourceColumn(int viewColumn) const;
    int ViewColumn(int column) const; // -1 when hidden

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool filterAcceptsColumn(int sourceColumn, const QModelIndex &sourceParent) const override;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    QString m_filter;
    QString m_macDigits; // the filter as a MAC's bare hex digits, when it can be one
    std::array<bool, DeviceListModel::ColumnCount> m_shown{true, true, true, true};
};

} // namespace netvia::ui
