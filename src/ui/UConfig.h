#pragma once
// The configuration dialog: one module's settings for editing, the hidden MAC editor, and the
// "CHANGE" the user asks for with the new settings. Its members are defined by job: UConfig.cpp
// (field editing and the checks' questions) and UConfigLayout.cpp (the controls and their places).

#include "protocol/Datagram.h"
#include "protocol/DeviceInfo.h"

#include <QDialog>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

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

// What the user asked for with "Configurar": the "CHANGE" as the module will read it.
struct ChangeRequest
{
    ChangeCommand command;
};

// Who else holds an address (the module being edited aside): the holder's text for the question
// ("00.1A.2B.3C.4D.02" for a listed module, "este PC" for the PC itself), or nothing.
using AddressHolder = std::function<std::optional<QString>(const std::array<std::uint8_t, 4> &ip)>;

// Whether a change puts a module on none of the PC's networks: the text of the PC's network it
// leaves ("192.168.10.0/24"), empty when it was on none either, or nothing when it stays on one.
using NetworkLeft = std::function<std::optional<QString>(const std::array<std::uint8_t, 4> &ip,
                                                         const std::array<std::uint8_t, 4> &mask)>;

class TfrmConfig final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfrmConfig)
public:
    explicit TfrmConfig(QWidget *parent = nullptr);

    // Shows the dialog modally for device; returns the change confirmed with "Configurar", or
    // nothing after "Cancelar", Escape or the close box. The dialog sends nothing itself. A new
    // address that holder names someone else's, or one that takes the module off the PC's
    // network (left), is sent only when the user says so.
    // answers: every answer listed (a cloned MAC's from each address), for the checks that
    // compare the module with the others. current: the module as it answered, when device is a
    // proposal for it or holds what the user typed before (by default, device itself).
    std::optional<ChangeRequest> Edit(const TDevideInfo &device, AddressHolder holder = {},
                                      NetworkLeft left = {},
                                      std::vector<ModuleSettings> answers = {},
                                      std::optional<ModuleSettings> current = std::nullopt);

    // The record being edited, as Edit received it; each showing loads it.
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

    QString m_unlockCode;
    // Who else holds an address, while Edit runs; and the change "Configurar" confirmed.
    // The error box's text for the first value the checks refuse, naming its field.
    std::optional<QString> Refusal(const ModuleSettings &settings) const;
    // The values the module holds now, as the checks compare them.
    ModuleSettings Current(const ChangeCommand &command) const;
    // Asks about every finding the user may overrule; false when one answer is "Não".
    bool Confirmed(const ChangeCommand &command);
    std::vector<ModuleSettings> m_answers;
    std::optional<ModuleSettings> m_current;
    AddressHolder m_holder;
    NetworkLeft m_left;
    std::optional<ChangeRequest> m_request;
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
