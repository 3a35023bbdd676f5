#pragma once
// The main window: device list, details, toolbar, buttons and menu; owns the endpoint and the
// device table. Its members are defined by job: UNetvia.cpp (construction, commands, engine),
// UNetviaList.cpp, UNetviaExport.cpp, UNetviaBring.cpp and UNetviaStatus.cpp.

#include "DeviceListModel.h"
#include "NetviaVersion.h"
#include "UAbout.h"
#include "discovery/DeviceTable.h"
#include "discovery/Engine.h"
#include "discovery/Sweep.h"
#include "discovery/UdpEndpoint.h"
#include "netutil/Addresses.h"

#include <QMainWindow>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QFrame;
class QMenu;
class QGroupBox;
class QLabel;
class QLineEdit;
class QStatusBar;
class QTableView;
class QTimer;
class QToolButton;
class QWidget;

namespace netvia::ui {

class PictureButton;
class StatusLabel;
class TfrmConfig;

class TfrmNetvia final : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfrmNetvia)
public:
    // What the window takes from its surroundings; empty members mean the real thing.
    struct Options
    {
        InterfaceProvider interfaces;  // the PC's interfaces, for sweeps and reply handling
        UrlOpener openUrl;             // the default browser
        UdpEndpoint::Options endpoint; // 0.0.0.0:2106
        // Asks where to export the list, starting from proposed (a file name in the folder of the
        // last export): a path ending in .csv or .json, or empty to cancel.
        std::function<QString(QWidget *parent, const QString &proposed)> chooseExportFile;
        // Told of the moments a start-up trace records: "setup" when a sweep's requests went
        // out, "rows" with the list's count after each batch.
        std::function<void(const char *event, int value)> trace;
    };

    // Binds the endpoint; throws SocketError (BindErrorMessage when the port is taken).
    explicit TfrmNetvia(Options options = {}, QWidget *parent = nullptr);
    ~TfrmNetvia() override;

    // The companions the window opens; created after it, owned by it.
    void SetCompanions(TfrmConfig *config, TfrmAbout *about);

    const QString Version = QStringLiteral(NETVIA_VERSION);
    // How long the first showing waits for an activation before it sweeps anyway.
    static constexpr int ActivationGrace = 250; // ms
    const DeviceTable &Devices() const { return m_engine->Devices(); }
    // The discovery engine the window is a client of.
    DiscoveryEngine &Engine() { return *m_engine; }

    // Sends payload to address:2102 from the program's endpoint; throws on failure. A limited
    // broadcast ("255.255.255.255") goes out of every interface.
    void SendUdpBroadcast(std::string_view address, std::span<const std::uint8_t> payload);
    // The refresh action: empties the list and sweeps.
    void btnUpdateListClick();

    // Handlers.
    void FormCreate();
    void FormActivate();
    void btnConfigClick();
    void lvDevicesDblClick();
    void btnResetClick();
    void btnToolOpenWebClick();
    // "Testar comunicação…": the selected module's serial side (UCommTest).
    void btnToolCommTestClick();
    void mnuSobreClick();
    void mnuSairClick();
    void tmrUpdateInterfaceTimer();
    void lvDevicesColumnClick(int section);
    // "Atualizar automaticamente": while on, the list is swept every RefreshSeconds without
    // being emptied; modules that stopped answering stay, in grey.
    void AutoRefreshToggled(bool on);
    bool AutoRefreshing() const { return m_engine->Watching(); }
    // The interval from the setting "list/refreshSeconds" (at least 0.5), 5 s without it.
    static std::chrono::milliseconds AutoRefreshInterval();
    // The list's own commands.
    void CopyRow();
    void ExportList();
    // Opens the configuration of a module on none of the PC's networks with a free address of
    // the PC's network at address/mask proposed; sends nothing until the user saves.
    void BringToNetwork(int record, const QuobitUtils::InterfaceEntry &network);

    // The list's context menu, as shown for the selected row (built anew each time).
    QMenu *ListMenu();
    // The status bar's text, and its second field: the counts, shown beside an operation's
    // outcome (empty while the first field shows them itself).
    QString StatusText() const;
    QString CountText() const;

    // Record index of the selected row, or -1.
    int SelectedRecord() const;
    // Record index of the focused (current) row, or -1.
    int FocusedRecord() const;
    // A setting's name as the configuration dialog captions it, in the windows' language.
    static QString FieldCaption(SettingField field);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void SetupControls();
    // The device list in its box: the view, its model and header, the columns' widths, and the
    // keeping of the user's place.
    void SetupList();
    void UdpServerUDPRead(const BatchReport &report);
    // Rows whose module stopped answering while the list is watched.
    std::size_t SilentRows() const;
    int RecordOf(const QModelIndex &viewIndex) const;
    // The status bar's count: "<N> módulos" and, when any, how many modules lie off the PC's
    // networks, how many addresses and MACs are duplicated. Not while an operation's outcome
    // is shown; the user's next refresh brings the count back.
    void ShowCount();
    // Shows an operation's progress or outcome until the user's next refresh.
    void ShowStatus(const QString &text);
    void ShowListMenu(const QPoint &viewportPos, bool fromKeyboard);
    // Opens the configuration dialog on device (a listed module's record, maybe with other
    // values proposed) and confirms the change the user saves.
    // Opens the dialog on device (the module's record, or a proposal for it); current is the
    // module as it answered, which the checks compare the change with.
    void Configure(const TDevideInfo &device, const ModuleSettings &current);
    // The PC's networks (loopback left out).
    std::vector<QuobitUtils::InterfaceEntry> PcNetworks() const;
    // The networks of the card the record's module answered on: where it can be brought.
    std::vector<QuobitUtils::InterfaceEntry> AnsweringCardNetworks(std::size_t record) const;
    // Looks for a free address of pc/mask that no host answers for, off the window's thread,
    // while a box lets the user cancel; false when cancelled, else free holds the address found
    // (none when the network has none left).
    bool ProbeFreeAddress(const Octets &pc, const Octets &mask, std::vector<Octets> taken,
                          const QString &where, std::optional<Octets> &free);
    // Sorts the list by SortColumn and SortAscending, the selected module kept in sight.
    void ApplySort();
    // The header's menu: the optional columns.
    void ShowColumnMenu(const QPoint &at);
    // Gives the columns shown their widths; keeps the columns as the user left them.
    void ApplyColumnWidths();
    void SaveColumns();
    // Modules rows in view order.
    std::vector<int> RecordsInViewOrder() const;
    // What a change's outcome shows: in the status bar, and in a box when it went wrong.
    // module: how the outcome names the module ("Linha-1 (00.1A.2B.3C.4D.01)").
    void ChangeDone(const QString &module, const ChangeReport &report);
    // The row showing that MAC text ("00.1A.2B.3C.4D.01") in view order, or -1.
    int ViewRowOfMac(const QString &mac) const;
    // Selects the row of that MAC when listed (the scroll position stays) and keeps it selected
    // across the sweeps that follow; empty keeps nothing.
    void KeepSelected(const QString &mac);
    // After rows came or went: the kept module selected again, the scroll position as it was,
    // and in a list that has just filled, its first row.
    void RestorePlace();
    // Lays the controls out for the client area's size: at the design's size as drawn, larger
    // with the list taking the extra room.
    void LayOut(QSize client);
    // Shows or hides the filter field; hiding it shows every row again.
    void ShowFilter(bool shown);
    void FilterChanged(const QString &text);
    // Every answer listed, a cloned MAC's from each of its addresses, for the checks.
    std::vector<ModuleSettings> ListedAnswers() const;

    Options m_options;
    std::unique_ptr<DiscoveryEngine> m_engine; // the endpoint and the device table
    DeviceListModel *m_model = nullptr;
    DeviceSortProxy *m_sorted = nullptr;
    bool m_activated = false;
    // How long a restarting module has to answer again.
    static constexpr std::chrono::milliseconds ResetDeadline{10000};
    // How long a proposed address's holder has to answer the neighbour probe.
    static constexpr std::chrono::milliseconds ProbeWait{300};
    // Header sort: no column until the first click, which sorts ascending. A column of the
    // model (DeviceListModel::Column), whichever columns are shown.
    int SortColumn = -1;
    bool SortAscending = true;

    TfrmConfig *frmConfig = nullptr;
    TfrmAbout *frmAbout = nullptr;

    QWidget *pnlToolBar = nullptr;
    QToolButton *btnToolUpdateList = nullptr;
    QToolButton *btnToolConfig = nullptr;
    QFrame *Bevel1 = nullptr;
    QToolButton *btnToolReset = nullptr;
    QToolButton *btnToolOpenWeb = nullptr;
    QToolButton *btnToolCommTest = nullptr;
    QToolButton *btnToolAbout = nullptr;
    QFrame *Bevel2 = nullptr;
    QToolButton *btnToolExit = nullptr;
    QGroupBox *GroupBox1 = nullptr;
    QTableView *lvDevices = nullptr;
    QGroupBox *GroupBox2 = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *lblIp = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *lblMask = nullptr;
    QLabel *Label5 = nullptr;
    QLabel *lblGateway = nullptr;
    PictureButton *btnUpdateList = nullptr;
    PictureButton *btnConfig = nullptr;
    PictureButton *btnReset = nullptr;
    QStatusBar *StatusBar1 = nullptr;
    StatusLabel *StatusPanel = nullptr;
    StatusLabel *CountPanel = nullptr; // the counts beside an operation's outcome
    bool m_statusHeld = false; // an operation's text is shown
    // The user's place in the list across sweeps, saves, resets and sorting: the selected
    // module's MAC and the scroll position when the list was last emptied.
    QString m_keptMac;
    int m_keptScroll = 0;
    bool m_keepScroll = false;  // until the user scrolls
    bool m_restoring = false;   // the window itself is selecting or scrolling
    bool m_justEmptied = false; // no row has come since the list was emptied
    bool m_followKept = false;
    // Each column's width, shown or not, and whether the window itself is setting them.
    std::array<int, DeviceListModel::ColumnCount> m_widths{};
    bool m_sizingColumns = false;  // a changed module: kept in sight until the user moves
    // A module being reset, with the values it had: the details keep them meanwhile.
    struct Restarting
    {
        QString mac, ip, mask, gateway;
    };
    std::optional<Restarting> m_restarting;
    std::size_t m_shownClones = 0; // duplicated MACs as the status bar counts them
    // A sweep under automatic refresh failed: told once in a box, then in the status line.
    bool m_sweepFailing = false;
    std::chrono::steady_clock::time_point m_lastSweepFailure;
    QString m_exportFolder;     // where the last export went
    QWidget *m_client = nullptr;
    QLineEdit *edtFilter = nullptr;
    QAction *actFilter = nullptr;
    QAction *actAutoRefresh = nullptr;  // checkable; in the list's menu
    QAction *mnuAutoRefresh = nullptr;  // the same in the menu bar, its state in its text
    // One action per command; menu bar, toolbar, buttons and the list's menu present them.
    QAction *actUpdate = nullptr;
    QAction *actConfigure = nullptr;
    QAction *actReset = nullptr;
    QAction *actOpenWeb = nullptr;
    QAction *actCommTest = nullptr;
    QAction *actCopy = nullptr;
    QAction *actExport = nullptr;
    QMenu *mnuList = nullptr;
    QAction *mnuConfig = nullptr; // "Configuração" in the menu bar: actConfigure
    QAction *mnuSobre = nullptr;
    QAction *mnuSair = nullptr;
    QTimer *tmrUpdateInterface = nullptr;
};

// The program's windows, created in start-up order: main window, configuration dialog, About
// box. The two companions belong to the main window.
struct NetviaWindows
{
    std::unique_ptr<TfrmNetvia> frmNetvia;
    TfrmConfig *frmConfig = nullptr;
    TfrmAbout *frmAbout = nullptr;
};

// Creates the windows; when the main window cannot be created (the endpoint's port is taken),
// shows the reason in an error box and returns nothing, and the program must not start.
std::optional<NetviaWindows> CreateNetviaWindows(TfrmNetvia::Options options = {});

} // namespace netvia::ui
