#pragma once
// The configuration dialog: one module's settings for editing, the hidden MAC editor, and the
// "CHANGE" that sends the new settings.

#include "NetviaHost.h"
#include "protocol/DeviceInfo.h"

#include <QDialog>
#include <QString>

#include <array>
#include <functional>

class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace netvia::ui {

// Where the MAC unlock code is kept (a QSettings key), and the code used while it is not set.
inline constexpr char UnlockCodeKey[] = "config/unlockCode";
inline constexpr char DefaultUnlockCode[] = "vantok";

class TfrmConfig final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfrmConfig)
public:
    explicit TfrmConfig(NetviaHost &host, QWidget *parent = nullptr);

    // The record being edited; the main window writes it before each showing.
    TDevideInfo Device;
    // Characters typed so far towards the unlock code; kept from one showing to the next.
    QString KeyBuffer;

    // The numbered cells, kept as they are built (0-based, like the record's arrays).
    std::array<QLabel *, 6> MacTexts{};
    std::array<QLineEdit *, 6> MacEdits{};
    std::array<QLineEdit *, 4> IpEdits{};
    std::array<QLineEdit *, 4> MaskEdits{};
    std::array<QLineEdit *, 4> GatewayEdits{};

    // The code that unlocks the MAC cells, read once at creation.
    const QString &UnlockCode() const { return m_unlockCode; }

    // Handlers. A key handler sets key to a null QChar to drop the character.
    void FormCreate();
    void FormShow();
    void edtIpEnter(QLineEdit *cell);
    void edtIpKeyPress(QLineEdit *cell, QChar &key);
    void edtIpKeyUp(QLineEdit *cell);
    void edtIpExit(QLineEdit *cell);
    void mmMacEnter(QLineEdit *cell);
    void mmMacKeyPress(QLineEdit *cell, QChar &key);
    void mmMacKeyUp(QLineEdit *cell);
    void mmMacExit(QLineEdit *cell);
    void edtServerPortKeyPress(QChar &key);
    void edtServerPortExit();
    void FormKeyPress(QChar &key);
    void btnSaveClick();
    void btnCancelClick();

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void SetupControls();
    // Does what a Tab press does: a Tab press and release go to whichever control has the focus
    // when they are delivered, so the focus follows the tab order.
    void MoveOn();
    // Runs a handler; an exception ends it and its message goes to an error box.
    void Guarded(const std::function<void()> &handler);

    NetviaHost &m_host;
    QString m_unlockCode;
    // The name as the field showed it on loading.
    QString m_shownName;
    // While a full octet moves the focus on, and the cell that move entered until a key is
    // typed there.
    bool m_fullOctetMove = false;
    QLineEdit *m_movedInto = nullptr;

    QGroupBox *GroupBox1 = nullptr;
    QFrame *pnlEditable = nullptr;
    QPushButton *btnEditMac = nullptr;
    QFrame *pnlStatic = nullptr;
    QGroupBox *GroupBox2 = nullptr;
    QLabel *Label1 = nullptr;
    QFrame *pnlIp = nullptr;
    QLabel *Label3 = nullptr;
    QFrame *Panel1 = nullptr;
    QLabel *Label5 = nullptr;
    QFrame *Panel2 = nullptr;
    QFrame *Bevel1 = nullptr;
    QLabel *Label16 = nullptr;
    QLineEdit *edtDeviceName = nullptr;
    QFrame *Bevel2 = nullptr;
    QLabel *lblProtocol = nullptr;
    QComboBox *cmbProtocol = nullptr;
    QLabel *Label2 = nullptr;
    QLineEdit *edtServerPort = nullptr;
    QLabel *Label4 = nullptr;
    QComboBox *cmbBaudRate = nullptr;
    QPushButton *btnSave = nullptr;
    QPushButton *btnCancel = nullptr;
};

} // namespace netvia::ui
