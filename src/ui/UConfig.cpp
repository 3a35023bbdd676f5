// The configuration dialog's field editing: the fields filled from the module's record, the
// rules of typing in them, the unlock code of the MAC cells, and on saving the values read,
// checked and asked about before the change is handed back.

#include "UConfig.h"
#include "UConfigFields.h"

#include "MessageBox.h"
#include "Settings.h"
#include "inventory/Values.h"
#include "netutil/Addresses.h"
#include "netutil/QuobitUtils.h"
#include "netutil/TextConv.h"
#include "protocol/Datagram.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include <optional>
#include <utility>

namespace netvia::ui {

namespace {

const QString DefaultPort = QStringLiteral("2101");

std::string Bytes(const QString &text)
{
    return text.toLatin1().toStdString();
}

QString Latin1(const std::string &bytes)
{
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// A typed name as the module keeps it, in Windows-1252; a character the code page lacks goes as
// "?".
std::string NameBytes(const QString &text)
{
    std::string bytes;
    for (const QChar c : text) {
        const std::optional<std::string> byte =
            c.isSurrogate() ? std::nullopt : Utf8ToCp1252(QString(c).toStdString());
        bytes += byte ? *byte : std::string("?");
    }
    return bytes;
}

bool IsDigit(QChar key)
{
    return key >= QLatin1Char('0') && key <= QLatin1Char('9');
}

bool IsBackspace(QChar key)
{
    return key.unicode() == 0x08;
}

// Where the caret stands: at the start of a selection, as the entry rules select the whole text.
int Caret(const QLineEdit *cell)
{
    return cell->hasSelectedText() ? cell->selectionStart() : cell->cursorPosition();
}

QString ReadUnlockCode()
{
    const QString code = ReadSetting(QLatin1String(UnlockCodeKey)).toString();
    // An empty setting does not disable the key.
    return code.isEmpty() ? QLatin1String(DefaultUnlockCode) : code;
}

} // namespace

TfrmConfig::TfrmConfig(QWidget *parent)
    : QDialog(parent)
{
    SetupControls();
    FormCreate();
}

std::optional<ChangeRequest> TfrmConfig::Edit(const TDevideInfo &device, AddressHolder holder,
                                              NetworkLeft left,
                                              std::vector<ModuleSettings> answers,
                                              std::optional<ModuleSettings> current)
{
    Device = device;
    m_holder = std::move(holder);
    m_left = std::move(left);
    m_answers = std::move(answers);
    m_current = current;
    m_request.reset();
    const int result = exec();
    m_holder = {};
    m_left = {};
    m_answers.clear();
    m_current.reset();
    std::optional<ChangeRequest> request = std::exchange(m_request, std::nullopt);
    if (result != Accepted)
        return std::nullopt;
    return request;
}

void TfrmConfig::FormCreate()
{
    m_unlockCode = ReadUnlockCode();
}

void TfrmConfig::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    const QScreen *screen =
        parentWidget() != nullptr ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    if (screen != nullptr)
        move(screen->availableGeometry().center() - rect().center());
    FormShow();
}

void TfrmConfig::FormShow()
{
    for (std::size_t i = 0; i < 4; ++i) {
        IpEdits[i]->setText(Latin1(Device.Ip[i]));
        MaskEdits[i]->setText(Latin1(Device.Mask[i]));
        GatewayEdits[i]->setText(Latin1(Device.Gateway[i]));
    }
    for (std::size_t i = 0; i < 6; ++i) {
        MacEdits[i]->clear();
        MacEdits[i]->setText(Latin1(Device.Mac[i]));
        MacTexts[i]->setText(Latin1(Device.Mac[i]));
    }

    cmbProtocol->clear();
    if (Device.Protocol == 1 || Device.Protocol == 2) {
        cmbProtocol->addItems({QStringLiteral("TCP/IP"), QStringLiteral("UDP")});
        cmbProtocol->setCurrentIndex(Device.Protocol - 1);
        cmbProtocol->setEnabled(true);
        lblProtocol->setEnabled(true);
    } else {
        cmbProtocol->addItem(QStringLiteral("-------"));
        cmbProtocol->setCurrentIndex(0);
        cmbProtocol->setEnabled(false);
        lblProtocol->setEnabled(false);
    }

    edtServerPort->setText(Latin1(Device.ServerPort));
    cmbBaudRate->setCurrentIndex(
        cmbBaudRate->findText(Latin1(Device.BaudRate), Qt::MatchExactly | Qt::MatchCaseSensitive));
    // As the list shows it: a NUL ends it, the spaces after the name stay.
    m_shownName = QString::fromStdString(ShownCp1252(Device.Name));
    edtDeviceName->setText(m_shownName);

    // Locked again on every showing.
    pnlStatic->show();
    pnlEditable->hide();
    // The focus opens in the first field of the tab order that takes typing, the address: the
    // unlock button before it shows no caret, and digits typed there were lost. The button stays
    // one Shift+Tab (or a click) away. Entered once the showing's own events have run: the focus
    // may only arrive with the window's activation, which enters no field, and the cells'
    // reloading deselects after the fact.
    IpEdits[0]->setFocus();
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (focusWidget() == IpEdits[0])
                edtIpEnter(IpEdits[0]);
        },
        Qt::QueuedConnection);
}

void TfrmConfig::edtIpEnter(QLineEdit *cell)
{
    cell->selectAll();
    m_movedInto = m_fullOctetMove ? cell : nullptr;
}

void TfrmConfig::edtIpKeyPress(QLineEdit *cell, QChar &key)
{
    const bool justMovedInto = m_movedInto == cell;
    m_movedInto = nullptr;
    if (key == QLatin1Char(' ') || key == QLatin1Char('.')) {
        // A separator moves on, unless a full octet has just done so: "192.168" fills two
        // cells.
        if (!justMovedInto)
            MoveOn();
        key = QChar();
    } else if (!IsDigit(key) && !IsBackspace(key)) {
        key = QChar();
    }
}

void TfrmConfig::edtIpKeyUp(QLineEdit *cell)
{
    if (Caret(cell) == 3) {
        m_fullOctetMove = true;
        MoveOn();
        QMetaObject::invokeMethod(
            this, [this] { m_fullOctetMove = false; }, Qt::QueuedConnection);
    }
}

void TfrmConfig::edtIpExit(QLineEdit *cell)
{
    Guarded(this, [this, cell] {
        if (cell->text().isEmpty())
            return;
        if (StrToInt(Bytes(cell->text())) > 255) {
            ShowMessage(this, MessageIcon::Error, tr("Valor maior que 255"));
            cell->setText(QStringLiteral("255"));
        }
    });
}

void TfrmConfig::mmMacEnter(QLineEdit *cell)
{
    cell->selectAll();
}

void TfrmConfig::mmMacKeyPress(QLineEdit *, QChar &key)
{
    if (key == QLatin1Char(' ')) {
        MoveOn();
        key = QChar();
    } else if (!IsDigit(key) && !IsBackspace(key) &&
               !(key >= QLatin1Char('A') && key <= QLatin1Char('F'))) {
        key = QChar();
    }
}

void TfrmConfig::mmMacKeyUp(QLineEdit *cell)
{
    if (Caret(cell) == 2 && cell != MacEdits[5])
        MoveOn();
}

void TfrmConfig::mmMacExit(QLineEdit *cell)
{
    Guarded(this, [cell] {
        QString text = cell->text();
        while (text.size() < 2)
            text.prepend(QLatin1Char('0'));
        cell->setText(text);
        QuobitUtils::HexToInt64(Bytes(text));
    });
}

void TfrmConfig::edtServerPortKeyPress(QChar &key)
{
    if (!IsDigit(key) && !IsBackspace(key))
        key = QChar();
}

void TfrmConfig::edtServerPortExit()
{
    Guarded(this, [this] {
        const std::string text(Trim(Bytes(edtServerPort->text())));
        edtServerPort->setText(Latin1(text));

        // The program's own ports, also when spelt with leading zeros.
        const auto digitsOnly =
            !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
        const std::string number = digitsOnly && text.find_first_not_of('0') != std::string::npos
                                       ? text.substr(text.find_first_not_of('0'))
                                       : text;
        if (number == "2102" || number == "2103" || number == "2106") {
            ShowMessage(this, MessageIcon::Information, tr("Porta reservada para uso interno"));
            edtServerPort->setText(DefaultPort);
        } else if (text.empty()) {
            edtServerPort->setText(DefaultPort);
        } else if (StrToInt(text) > 65000) {
            ShowMessage(this, MessageIcon::Error, tr("Porta fora da faixa permitida"));
            edtServerPort->setText(DefaultPort);
        }
    });
}

void TfrmConfig::keyPressEvent(QKeyEvent *event)
{
    // Enter presses the focused button, as Space does; elsewhere it does nothing (no default
    // button, so a field's Enter never saves).
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (auto *button = qobject_cast<QPushButton *>(focusWidget())) {
            button->animateClick();
            return;
        }
    }
    // The dialog's own key presses; those of the unlock button come through the event filter.
    if (focusWidget() == nullptr || focusWidget() == this) {
        QChar key = TypedCharacter(*event);
        if (!key.isNull())
            FormKeyPress(key);
    }
    QDialog::keyPressEvent(event);
}

bool TfrmConfig::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == btnEditMac && event->type() == QEvent::KeyPress) {
        QChar key = TypedCharacter(*static_cast<QKeyEvent *>(event));
        if (!key.isNull())
            FormKeyPress(key);
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmConfig::FormKeyPress(QChar &key)
{
    const qsizetype typed = KeyBuffer.size();
    if (typed < m_unlockCode.size() && key == m_unlockCode.at(typed))
        KeyBuffer += key;
    else
        KeyBuffer.clear();
    if (KeyBuffer == m_unlockCode) {
        pnlStatic->hide();
        pnlEditable->show();
        MacEdits[0]->setFocus();
        KeyBuffer.clear();
    }
}

void TfrmConfig::btnSaveClick()
{
    Guarded(this, [this] {
        ChangeFields fields;
        for (std::size_t i = 0; i < 6; ++i) {
            fields.currentMac[i] = Bytes(MacTexts[i]->text());
            fields.newMac[i] = Bytes(MacEdits[i]->text());
        }
        for (std::size_t i = 0; i < 4; ++i) {
            fields.gateway[i] = Bytes(GatewayEdits[i]->text());
            fields.mask[i] = Bytes(MaskEdits[i]->text());
            fields.ip[i] = Bytes(IpEdits[i]->text());
        }
        fields.baudRate = Bytes(cmbBaudRate->currentText());
        fields.serverPort = Bytes(edtServerPort->text());
        fields.protocolIndex = cmbProtocol->currentIndex();
        // A name left as shown goes back with the bytes it came with (up to a NUL).
        const std::string &name = Device.Name;
        fields.name = edtDeviceName->text() == m_shownName ? name.substr(0, name.find('\0'))
                                                           : NameBytes(edtDeviceName->text());

        // Throws, with the user's message, on the first value that does not convert.
        const std::optional<ChangeCommand> command = ParseChange(BuildChange(fields));
        if (!command)
            return;
        // A value that would lose the module is refused; one it has already never is.
        if (const std::optional<QString> refusal = Refusal(command->settings)) {
            ShowMessage(this, MessageIcon::Error, *refusal);
            return;
        }
        if (!Confirmed(*command))
            return;
        const std::array<std::uint8_t, 4> &ip = command->settings.ip;
        if (m_holder) {
            if (const std::optional<QString> holder = m_holder(ip)) {
                const QString address =
                    QStringLiteral("%1.%2.%3.%4").arg(ip[0]).arg(ip[1]).arg(ip[2]).arg(ip[3]);
                if (!AskYesNo(this, tr("O endereço %1 já está em uso por %2. Enviar mesmo assim?")
                                        .arg(address, *holder)))
                    return;
            }
        }
        if (m_left) {
            if (const std::optional<QString> network = m_left(ip, command->settings.mask)) {
                QStringList mac;
                for (const QLabel *text : MacTexts)
                    mac << text->text();
                const QString question =
                    network->isEmpty()
                        ? tr("%1 ficará fora das redes do PC. Enviar mesmo assim?")
                              .arg(mac.join(QLatin1Char('.')))
                        : tr("%1 ficará fora da rede do PC (%2). Enviar mesmo assim?")
                              .arg(mac.join(QLatin1Char('.')), *network);
                if (!AskYesNo(this, question))
                    return;
            }
        }
        m_request = ChangeRequest{*command};
        accept();
    });
}

ModuleSettings TfrmConfig::Current(const ChangeCommand &command) const
{
    if (m_current)
        return *m_current;
    const auto number = [](std::string_view text) {
        unsigned value = 0;
        for (const char c : text)
            value = value * 10 + unsigned(c - '0');
        return value;
    };
    ModuleSettings before = command.settings;
    before.mac = command.currentMac;
    for (std::size_t i = 0; i < 4; ++i) {
        before.ip[i] = static_cast<std::uint8_t>(number(Device.Ip[i]));
        before.mask[i] = static_cast<std::uint8_t>(number(Device.Mask[i]));
        before.gateway[i] = static_cast<std::uint8_t>(number(Device.Gateway[i]));
    }
    before.serverPort = static_cast<std::uint16_t>(number(Device.ServerPort));
    return before;
}

std::optional<QString> TfrmConfig::Refusal(const ModuleSettings &settings) const
{
    ChangeCommand command;
    command.settings = settings;
    command.currentMac = settings.mac;
    // The MAC is judged with the others (Confirmed), where the current one is known.
    const ModuleSettings before = Current(command);
    for (const inventory::ValueFinding &finding :
         inventory::CheckChange(before, settings, {m_answers, {}})) {
        if (finding.verdict != inventory::Verdict::Refuse)
            continue;
        switch (finding.fault) {
        case inventory::Fault::MaskNotContiguous:
            return tr("Mascara de Sub-Rede inválida: os bits da rede não são contíguos");
        case inventory::Fault::MaskNoNetwork:
        case inventory::Fault::MaskNoHost:
            return tr("Mascara de Sub-Rede inválida: não deixa endereço para o dispositivo");
        case inventory::Fault::IpNetwork:
            return tr("Endereço de Rede inválido: é o endereço da própria rede");
        case inventory::Fault::IpBroadcast:
            return tr("Endereço de Rede inválido: é o endereço de broadcast da rede");
        case inventory::Fault::IpThisNetwork:
        case inventory::Fault::IpLoopback:
        case inventory::Fault::IpMulticast:
        case inventory::Fault::IpReserved:
            return tr("Endereço de Rede inválido: endereço reservado");
        case inventory::Fault::PortZero:
        case inventory::Fault::PortRange:
            return tr("Porta fora da faixa permitida");
        case inventory::Fault::PortReserved:
            return tr("Porta reservada para uso interno");
        default:
            break;
        }
    }
    return std::nullopt;
}

bool TfrmConfig::Confirmed(const ChangeCommand &command)
{
    const ModuleSettings before = Current(command);
    const ModuleSettings &after = command.settings;
    const auto dotted = [](const std::array<std::uint8_t, 4> &octets) {
        return QString::fromStdString(DottedText(octets));
    };
    const auto macText = [](const std::array<std::uint8_t, 6> &mac) {
        QStringList bytes;
        for (const std::uint8_t b : mac)
            bytes << QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
        return bytes.join(QLatin1Char('.'));
    };
    for (const inventory::ValueFinding &finding :
         inventory::CheckChange(before, after, {m_answers, {}})) {
        QString text;
        switch (finding.fault) {
        case inventory::Fault::MacBroadcast:
        case inventory::Fault::MacMulticast:
        case inventory::Fault::MacZero:
            // A MAC no module may have: refused, as the values above are.
            ShowMessage(this, MessageIcon::Error,
                        tr("MAC inválido: %1 não pode ser o endereço de um módulo")
                            .arg(macText(after.mac)));
            return false;
        case inventory::Fault::GatewayOutside:
            text = tr("O gateway %1 está fora da rede do módulo (%2). Enviar mesmo assim?")
                       .arg(dotted(after.gateway),
                            QString::fromStdString(NetworkText(after.ip, after.mask)));
            break;
        case inventory::Fault::GatewayIsAddress:
            text = tr("O gateway %1 é o próprio endereço do módulo. Enviar mesmo assim?")
                       .arg(dotted(after.gateway));
            break;
        case inventory::Fault::GatewayIsBroadcast:
            text = tr("O gateway %1 é o endereço de broadcast da rede do módulo. Enviar mesmo "
                      "assim?")
                       .arg(dotted(after.gateway));
            break;
        case inventory::Fault::MacHeld:
            text = tr("O MAC %1 já está em uso por outro módulo da lista. Enviar mesmo assim?")
                       .arg(macText(after.mac));
            break;
        case inventory::Fault::MacCloned: {
            QStringList addresses{dotted(before.ip)};
            for (const auto &other : inventory::OtherAddresses(before, {m_answers, {}}))
                addresses << dotted(other);
            text = tr("O MAC %1 responde de mais de um endereço (%2): a configuração chega a "
                      "todos os dispositivos com esse MAC, que ficariam com o mesmo endereço. "
                      "Enviar mesmo assim?")
                       .arg(macText(before.mac), addresses.join(QStringLiteral(", ")));
            break;
        }
        default:
            // Refusals were told already (Refusal); an address held elsewhere is asked with its
            // holder's name below.
            continue;
        }
        if (!AskYesNo(this, text))
            return false;
    }
    return true;
}

void TfrmConfig::btnCancelClick()
{
    reject();
}

void TfrmConfig::MoveOn()
{
    const auto send = [this](QEvent::Type type) {
        // Keys go to the active window: while a message box is up, not to this dialog.
        if (!isActiveWindow())
            return;
        QWidget *target = focusWidget() != nullptr ? focusWidget() : this;
        QKeyEvent tab(type, Qt::Key_Tab, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &tab);
    };
    QMetaObject::invokeMethod(
        this, [send] { send(QEvent::KeyPress); }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        this, [send] { send(QEvent::KeyRelease); }, Qt::QueuedConnection);
}

} // namespace netvia::ui
