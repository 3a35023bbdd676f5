#pragma once
// The main window: device list, details, toolbar, buttons and menu; owns the endpoint and the
// device table.

#include "DeviceListModel.h"
#include "NetviaVersion.h"
#include "UAbout.h"
#include "discovery/DeviceTable.h"
#include "discovery/Engine.h"
#include "discovery/Sweep.h"
#include "discovery/UdpEndpoint.h"

#include <QMainWindow>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QFrame;
class QGroupBox;
class QLabel;
class QStatusBar;
class QTableView;
class QTimer;
class QToolButton;
class QWidget;

namespace netvia::ui {

class PictureButton;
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
    };

    // Binds the endpoint; throws SocketError (BindErrorMessage when the port is taken).
    explicit TfrmNetvia(Options options = {}, QWidget *parent = nullptr);
    ~TfrmNetvia() override;

    // The companions the window opens; created after it, owned by it.
    void SetCompanions(TfrmConfig *config, TfrmAbout *about);

    const QString Version = QStringLiteral(NETVIA_VERSION);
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
    void btnToolUpdateListClick();
    void btnConfigClick();
    void mnuConfigClick();
    void lvDevicesDblClick();
    void btnResetClick();
    void btnToolOpenWebClick();
    void btnToolAboutClick();
    void mnuSobreClick();
    void btnToolExitClick();
    void mnuSairClick();
    void tmrUpdateInterfaceTimer();
    void lvDevicesColumnClick(int column);

    // Record index of the selected row, or -1.
    int SelectedRecord() const;
    // Record index of the focused (current) row, or -1.
    int FocusedRecord() const;

protected:
    bool event(QEvent *event) override;

private:
    void SetupControls();
    void UdpServerUDPRead(const BatchReport &report);
    int RecordOf(const QModelIndex &viewIndex) const;
    // The status bar's count: "<N> módulos" and, when any, ", <C> MACs duplicados".
    void ShowCount();

    Options m_options;
    std::unique_ptr<DiscoveryEngine> m_engine; // the endpoint and the device table
    DeviceListModel *m_model = nullptr;
    DeviceSortProxy *m_sorted = nullptr;
    bool m_activated = false;
    // How long the first showing waits for an activation before it sweeps anyway.
    static constexpr int ActivationGrace = 250; // ms
    // Header sort: no column until the first click, which sorts ascending.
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
    QLabel *StatusPanel = nullptr;
    QAction *mnuConfig = nullptr;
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
