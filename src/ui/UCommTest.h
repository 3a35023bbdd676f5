#pragma once
// "Testar comunicação…": a dialog that reaches the device behind one module through its serial
// side (TCP or UDP by its protocol), over the core's own sockets so that it works alike on
// Windows. It shows the connection's state, sends a line (text or hex, with a line ending), lists
// what comes back (hex and text, with the time) and reads Modbus RTU registers.

#include "discovery/SerialLink.h"
#include "protocol/Datagram.h"

#include <QDialog>

#include <memory>
#include <vector>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTimer;

namespace netvia::ui {

class TfrmCommTest final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfrmCommTest)
public:
    // Connects at once to the module's server port, and again by itself when the module drops it.
    TfrmCommTest(const ModuleSettings &module, QWidget *parent = nullptr);
    ~TfrmCommTest() override;

    // How long a Modbus read waits for its answer.
    static constexpr int ModbusWait = 1000; // ms

    // Handlers.
    void btnSendClick();
    void btnReadClick();

    QLabel *lblState = nullptr;
    QLineEdit *edtSend = nullptr;
    QComboBox *cmbSendMode = nullptr; // Texto, Hex
    QComboBox *cmbEol = nullptr;      // Nenhum, CR, LF, CR+LF
    QPushButton *btnSend = nullptr;
    QPlainTextEdit *txtReceived = nullptr;
    QGroupBox *grpModbus = nullptr;
    QSpinBox *edtUnit = nullptr;
    QComboBox *cmbFunction = nullptr; // 03, 04
    QSpinBox *edtAddress = nullptr;
    QSpinBox *edtCount = nullptr;
    QPushButton *btnRead = nullptr;
    QLabel *lblModbus = nullptr;

private:
    void StateChanged(const LinkChange &change);
    void Received(const std::vector<std::uint8_t> &bytes);
    void Log(const QString &direction, const std::vector<std::uint8_t> &bytes);
    void ModbusTimeout();

    ModuleSettings m_module;
    std::unique_ptr<SerialLink> m_link;
    bool m_reading = false;
    std::vector<std::uint8_t> m_answer; // bytes since the Modbus request went out
    std::vector<std::uint8_t> m_request;
    QTimer *m_modbusTimer = nullptr;
};

// Opens the dialog for a listed module, modally; a module whose serial side may not be reached
// (its address off the PC's network, or a broadcast or network address) is told in a message
// box instead.
void ShowCommTest(QWidget *parent, const ModuleSettings &module, bool onNetwork,
                  const std::string &card);

} // namespace netvia::ui
