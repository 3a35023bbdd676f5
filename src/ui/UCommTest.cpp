/*
 * Tests the serial side of one module from a modal dialog. ShowCommTest checks that the module may
 * be reached and then runs TfrmCommTest, whose SerialLink connects on its own. The link's
 * callbacks are queued to the dialog's thread, where StateChanged updates the label and buttons
 * and Received logs the bytes. A register read shares that link: btnReadClick sends the request
 * and sets m_reading, Received gathers the answer in m_answer, and either a finished answer or
 * ModbusTimeout ends the read. As all of this runs in one thread, the read's state needs no lock.
 */
#include "UCommTest.h"

#include "MessageBox.h"
#include "inventory/SerialTarget.h"
#include "netutil/QuobitUtils.h"
#include "protocol/ModbusRtu.h"

#include <QComboBox>
#include <QDateTime>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace netvia::ui {

namespace {

// Two upper-case digits a byte, parted by spaces: 1, 10 and 255 give "01 0A FF".
QString HexOf(const std::vector<std::uint8_t> &bytes)
{
    QStringList pairs;
    for (const std::uint8_t b : bytes)
        pairs << QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    return pairs.join(QLatin1Char(' '));
}

// The bytes as text, control bytes as their escapes.
QString TextOf(const std::vector<std::uint8_t> &bytes)
{
    QString text;
    for (const std::uint8_t b : bytes) {
        if (b == '\r')
            text += QStringLiteral("\\r");
        else if (b == '\n')
            text += QStringLiteral("\\n");
        else if (b >= 0x20 && b < 0x7F)
            text += QLatin1Char(char(b));
        else
            text += QStringLiteral("\\x") + QString::number(b, 16).toUpper().rightJustified(2, QLatin1Char('0'));
    }
    return text;
}

// Separators are dropped before the digits are paired, so "01:03-0a" and "0 10 30 a" both give the
// bytes 1, 3 and 10. No digits, an odd count or a pair that is not hex gives nullopt, so a result
// is never an empty vector.
std::optional<std::vector<std::uint8_t>> ParseHex(const QString &text)
{
    QString digits = text;
    digits.remove(QRegularExpression(QStringLiteral("[\\s:,-]")));
    if (digits.isEmpty() || digits.size() % 2 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < digits.size(); i += 2) {
        bool ok = false;
        const unsigned value = digits.mid(i, 2).toUInt(&ok, 16);
        if (!ok)
            return std::nullopt;
        bytes.push_back(std::uint8_t(value));
    }
    return bytes;
}

// The system's fixed-pitch font ("monospace" names none on Windows, which then draws a serif);
// where that family is missing (Courier New under Wine), a fixed-pitch family that is there.
QFont FixedPitchFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (QFontInfo(font).fixedPitch())
        return font;
    QStringList families = QFontDatabase::families();
    const QStringList preferred{QStringLiteral("Consolas"), QStringLiteral("Courier New"),
                                QStringLiteral("Lucida Console"), QStringLiteral("Liberation Mono"),
                                QStringLiteral("DejaVu Sans Mono")};
    // Moves the preferred families to the front but keeps both groups in the system's order, so
    // the order of the names in the list above does not rank them.
    std::stable_partition(families.begin(), families.end(),
                          [&](const QString &family) { return preferred.contains(family); });
    for (const QString &family : std::as_const(families)) {
        // On Windows a leading "@" marks the variant of a font meant for vertical text.
        if (QFontDatabase::isFixedPitch(family) && !family.startsWith(QLatin1Char('@'))) {
            font.setFamily(family);
            break;
        }
    }
    // With no fixed-pitch family found, this is still the system's own choice.
    return font;
}

QString Dotted(const std::array<std::uint8_t, 4> &ip)
{
    return QStringLiteral("%1.%2.%3.%4").arg(ip[0]).arg(ip[1]).arg(ip[2]).arg(ip[3]);
}

} // namespace

TfrmCommTest::TfrmCommTest(const ModuleSettings &module, QWidget *parent)
    : QDialog(parent)
    , m_module(module)
{
    setObjectName(QStringLiteral("frmCommTest"));
    const QString target = QStringLiteral("%1:%2 (%3)")
                               .arg(Dotted(module.ip))
                               .arg(module.serverPort)
                               .arg(module.protocol == 2 ? QStringLiteral("UDP")
                                                         : QStringLiteral("TCP/IP"));
    setWindowTitle(tr("Testar comunicação – %1").arg(target));

    auto *layout = new QVBoxLayout(this);
    lblState = new QLabel(this);
    lblState->setObjectName(QStringLiteral("lblState"));
    lblState->setAccessibleName(tr("Estado da conexão"));
    // The system's reason for a failed connection can be copied into a report.
    lblState->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(lblState);

    auto *sendRow = new QHBoxLayout;
    edtSend = new QLineEdit(this);
    edtSend->setObjectName(QStringLiteral("edtSend"));
    edtSend->setAccessibleName(tr("Enviar"));
    cmbSendMode = new QComboBox(this);
    cmbSendMode->setObjectName(QStringLiteral("cmbSendMode"));
    cmbSendMode->setAccessibleName(tr("Formato"));
    cmbSendMode->addItems({tr("Texto"), tr("Hex")});
    cmbEol = new QComboBox(this);
    cmbEol->setObjectName(QStringLiteral("cmbEol"));
    cmbEol->setAccessibleName(tr("Fim de linha"));
    cmbEol->addItems({tr("Nenhum"), QStringLiteral("CR"), QStringLiteral("LF"),
                      QStringLiteral("CR+LF")});
    // CR+LF, by its place in the list above; btnSendClick looks the ending up by the same index.
    cmbEol->setCurrentIndex(3);
    btnSend = new QPushButton(tr("&Enviar"), this);
    btnSend->setObjectName(QStringLiteral("btnSend"));
    // Push buttons in a dialog are auto-default, so Enter in a field would click one of them.
    // Enter in edtSend has its own connection below and would otherwise act twice.
    btnSend->setAutoDefault(false);
    sendRow->addWidget(edtSend, 1);
    sendRow->addWidget(cmbSendMode);
    sendRow->addWidget(cmbEol);
    sendRow->addWidget(btnSend);
    layout->addLayout(sendRow);

    txtReceived = new QPlainTextEdit(this);
    txtReceived->setObjectName(QStringLiteral("txtReceived"));
    txtReceived->setAccessibleName(tr("Recebido"));
    txtReceived->setReadOnly(true);
    // One line a transfer, however long, in a fixed-pitch font, so that the columns stay under
    // each other.
    txtReceived->setFont(FixedPitchFont());
    txtReceived->setLineWrapMode(QPlainTextEdit::NoWrap);
    txtReceived->setMinimumSize(460, 160);
    layout->addWidget(txtReceived, 1);

    grpModbus = new QGroupBox(tr("Ler registradores"), this);
    grpModbus->setObjectName(QStringLiteral("grpModbus"));
    auto *modbusRow = new QHBoxLayout(grpModbus);
    const auto spin = [this](const char *name, const QString &label, int min, int max, int value) {
        auto *box = new QSpinBox(this);
        box->setObjectName(QLatin1String(name));
        // The range goes before the value, because a spin box clamps a value to the range it has
        // at that moment.
        box->setRange(min, max);
        box->setValue(value);
        box->setAccessibleName(label);
        return box;
    };
    edtUnit = spin("edtUnit", tr("Unidade"), 1, 247, 1);
    cmbFunction = new QComboBox(this);
    cmbFunction->setObjectName(QStringLiteral("cmbFunction"));
    cmbFunction->setAccessibleName(tr("Função"));
    cmbFunction->addItems({tr("03 Holding"), tr("04 Input")});
    edtAddress = spin("edtAddress", tr("Endereço"), 0, 65535, 0);
    edtCount = spin("edtCount", tr("Quantidade"), 1, modbus::MaxReadCount, 1);
    btnRead = new QPushButton(tr("&Ler"), this);
    btnRead->setObjectName(QStringLiteral("btnRead"));
    btnRead->setAutoDefault(false);
    const auto labelled = [&](const QString &text, QWidget *field) {
        auto *label = new QLabel(text, grpModbus);
        // The buddy is what makes the label's "&" letter move the focus to the field.
        label->setBuddy(field);
        modbusRow->addWidget(label);
        modbusRow->addWidget(field);
    };
    labelled(tr("&Unidade:"), edtUnit);
    labelled(tr("&Função:"), cmbFunction);
    labelled(tr("E&ndereço:"), edtAddress);
    labelled(tr("&Quantidade:"), edtCount);
    modbusRow->addWidget(btnRead);
    layout->addWidget(grpModbus);
    lblModbus = new QLabel(this);
    lblModbus->setObjectName(QStringLiteral("lblModbus"));
    lblModbus->setAccessibleName(tr("Resultado da leitura"));
    lblModbus->setWordWrap(true);
    lblModbus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(lblModbus);

    // No letter of its own: Esc closes, and "F" is the function's, "C" the count's in English.
    auto *close = new QPushButton(tr("Fechar"), this);
    close->setObjectName(QStringLiteral("btnClose"));
    close->setAutoDefault(false);
    auto *closeRow = new QHBoxLayout;
    closeRow->addStretch(1);
    closeRow->addWidget(close);
    layout->addLayout(closeRow);

    m_modbusTimer = new QTimer(this);
    // One timeout a read; btnReadClick starts it again for the next one.
    m_modbusTimer->setSingleShot(true);
    m_modbusTimer->setInterval(ModbusWait);
    connect(m_modbusTimer, &QTimer::timeout, this, &TfrmCommTest::ModbusTimeout);
    connect(btnSend, &QPushButton::clicked, this, &TfrmCommTest::btnSendClick);
    connect(edtSend, &QLineEdit::returnPressed, this, &TfrmCommTest::btnSendClick);
    connect(btnRead, &QPushButton::clicked, this, &TfrmCommTest::btnReadClick);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    LinkChange connecting;
    connecting.target = target.toStdString();
    // Fills the label and sets the buttons before the link has reported anything.
    StateChanged(connecting);
    // The link's thread hands everything to the dialog's thread; what it posts after the dialog
    // is gone is dropped with it.
    m_link = std::make_unique<SerialLink>(
        LinkTarget{module.ip, module.serverPort, module.protocol == 2 ? std::uint8_t(2) : std::uint8_t(1)},
        SerialLink::Options{},
        [this](std::span<const std::uint8_t> bytes) {
            // The span only refers to the link's bytes, and the queued call runs after this
            // callback has returned, so it needs a copy of its own.
            std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
            QMetaObject::invokeMethod(this, [this, copy] { Received(copy); }, Qt::QueuedConnection);
        },
        [this](const LinkChange &change) {
            // Queued, so even a change reported at once is handled after the constructor has
            // finished and m_link is set.
            QMetaObject::invokeMethod(this, [this, change] { StateChanged(change); },
                                      Qt::QueuedConnection);
        });
    edtSend->setFocus();
}

// The link is ended by hand because members are destroyed in reverse order: m_answer, m_request
// and m_reading, declared after it, would otherwise go while it still ran.
TfrmCommTest::~TfrmCommTest()
{
    m_link.reset(); // no callback runs after this
}

// Puts the link's state into words and lets the buttons follow it. A read under way is not ended
// when the connection drops: m_reading stays set until the timer runs out.
void TfrmCommTest::StateChanged(const LinkChange &change)
{
    const QString target = QString::fromStdString(change.target);
    const LinkState state = change.state;
    QString text;
    switch (state) {
    case LinkState::Connecting:
        text = tr("Conectando a %1…").arg(target);
        break;
    case LinkState::Connected:
        text = tr("Conectado a %1").arg(target);
        break;
    case LinkState::Waiting:
        // In one pass: the system's reason may hold a "%2" of its own.
        text = tr("Desconectado (%1; nova tentativa em %2 ms)")
                   .arg(change.closedByModule ? tr("conexão fechada pelo módulo")
                                              : SystemText(change.reason.c_str()),
                        QString::number(change.retryIn.count()));
        break;
    case LinkState::Stopped:
        text = tr("Desconectado");
        break;
    }
    lblState->setText(text);
    // The state's name apart from the translated text, so it can be read whatever the language.
    lblState->setProperty("state", QString::fromLatin1(LinkStateName(state).data()));
    btnSend->setEnabled(state == LinkState::Connected);
    // Stays disabled during a read, since m_request and m_answer hold one exchange at a time.
    btnRead->setEnabled(state == LinkState::Connected && !m_reading);
}

// Adds one line a transfer, such as "12:30:05.120 > 41 0D  |A\r|". The four values are filled in
// by a single arg call, so a "%1" among the received characters is not taken for a placeholder.
void TfrmCommTest::Log(const QString &direction, const std::vector<std::uint8_t> &bytes)
{
    txtReceived->appendPlainText(QStringLiteral("%1 %2 %3  |%4|")
                                     .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")),
                                          direction, HexOf(bytes), TextOf(bytes)));
}

// Turns the field into bytes by the chosen format, adds the line ending and sends them. The ending
// follows hex bytes too: "41" with CR+LF goes out as 41 0D 0A, so a frame that must go exactly as
// typed needs "Nenhum".
void TfrmCommTest::btnSendClick()
{
    std::vector<std::uint8_t> bytes;
    if (cmbSendMode->currentIndex() == 1) {
        const auto parsed = ParseHex(edtSend->text());
        if (!parsed) {
            ShowMessage(this, MessageIcon::Error,
                        tr("\"%1\" não são bytes em hexadecimal (ex.: 01 03 00 00 00 01)")
                            .arg(edtSend->text()));
            return;
        }
        bytes = *parsed;
    } else {
        // One byte a character: "é" goes as E9, not as the two bytes of UTF-8.
        const QByteArray text = edtSend->text().toLatin1();
        bytes.assign(text.begin(), text.end());
    }
    // In the order of cmbEol's items; the two must change together. The clamp takes the index -1
    // of an empty selection as no ending.
    static const char *const Endings[] = {"", "\r", "\n", "\r\n"};
    for (const char *c = Endings[std::clamp(cmbEol->currentIndex(), 0, 3)]; *c; ++c)
        bytes.push_back(std::uint8_t(*c));
    // Only an empty text with no ending gets here: an empty hex field was refused above, and an
    // empty text with an ending sends just the ending.
    if (bytes.empty())
        return;
    // Enter in the field calls this handler even while btnSend is disabled, so a missing
    // connection has to be told here.
    if (!m_link->Send(bytes)) {
        ShowMessage(this, MessageIcon::Error, tr("Não conectado: nada foi enviado."));
        return;
    }
    Log(QStringLiteral(">"), bytes);
}

// Starts a register read and returns at once; the result is shown later by Received or
// ModbusTimeout.
void TfrmCommTest::btnReadClick()
{
    const auto function = cmbFunction->currentIndex() == 1 ? modbus::ReadInputRegisters
                                                           : modbus::ReadHoldingRegisters;
    // The last register is address + count - 1: 65535 with a count of 1 is accepted, with 2 it
    // would be 65536. Checked as int, before the casts below could wrap it.
    if (edtAddress->value() + edtCount->value() - 1 > 65535) {
        lblModbus->setText(tr("Os registradores passam do endereço 65535."));
        return;
    }
    // Kept after sending, because Received takes the unit and the function to expect from its
    // first two bytes.
    m_request = modbus::ReadRequest(std::uint8_t(edtUnit->value()), function,
                                    std::uint16_t(edtAddress->value()),
                                    std::uint16_t(edtCount->value()));
    // Drops what an earlier read left, which would be parsed as the start of this answer.
    m_answer.clear();
    if (!m_link->Send(m_request)) {
        lblModbus->setText(tr("Não conectado: nada foi enviado."));
        return;
    }
    Log(QStringLiteral(">"), m_request);
    // Setting this after Send loses nothing: a quick answer is queued for this same thread and is
    // not handled until this method returns.
    m_reading = true;
    btnRead->setEnabled(false);
    lblModbus->setText(tr("Lendo…"));
    // Runs from the request for the whole answer; pieces that arrive do not extend it.
    m_modbusTimer->start();
}

// Logs all that arrives, then adds it to the answer if a read is under way. An answer may come in
// several pieces, so the gathered bytes are parsed afresh each time until the parser no longer
// finds them incomplete. What arrives after a timeout is just logged.
void TfrmCommTest::Received(const std::vector<std::uint8_t> &bytes)
{
    Log(QStringLiteral("<"), bytes);
    if (!m_reading)
        return;
    m_answer.insert(m_answer.end(), bytes.begin(), bytes.end());
    const auto answer = modbus::ParseReadAnswer(m_answer, m_request[0],
                                                modbus::Function(m_request[1]),
                                                std::uint16_t(edtCount->value()));
    if (answer.kind == modbus::ReadAnswer::Incomplete)
        return;
    // Stopped before the result is shown, so that ModbusTimeout does not write over it.
    m_modbusTimer->stop();
    m_reading = false;
    // The connection may have gone since these bytes were queued, so the link is asked again.
    btnRead->setEnabled(m_link->State() == LinkState::Connected);
    switch (answer.kind) {
    case modbus::ReadAnswer::Values: {
        QStringList values;
        // Registers are numbered on from the address field: with 100 there, the values 5 and 7
        // show as "100: 5; 101: 7".
        for (std::size_t i = 0; i < answer.values.size(); ++i)
            values << QStringLiteral("%1: %2").arg(edtAddress->value() + int(i)).arg(answer.values[i]);
        lblModbus->setText(values.join(QStringLiteral("; ")));
        break;
    }
    // The device answered with a Modbus exception; its code is shown as two hex digits, 2 as "02".
    case modbus::ReadAnswer::Exception:
        lblModbus->setText(tr("Exceção %1: %2")
                               .arg(answer.exception, 2, 16, QLatin1Char('0'))
                               .arg(QString::fromStdString(modbus::ExceptionName(answer.exception))));
        break;
    default:
        // Shows all the bytes gathered for this read, not just the last piece.
        lblModbus->setText(tr("Resposta inválida: %1").arg(HexOf(m_answer)));
        break;
    }
}

// Ends a read whose answer did not come or did not become complete in time, also when the
// connection dropped meanwhile. Clearing m_reading is what allows the next read.
void TfrmCommTest::ModbusTimeout()
{
    m_reading = false;
    btnRead->setEnabled(m_link->State() == LinkState::Connected);
    // Bytes that did arrive are shown, which tells a silent device from one that answers in part.
    lblModbus->setText(m_answer.empty() ? tr("Sem resposta")
                                        : tr("Sem resposta completa: %1").arg(HexOf(m_answer)));
}

void ShowCommTest(QWidget *parent, const ModuleSettings &module, bool onNetwork,
                  const std::string &card)
{
    // Read at each opening, so the check goes by the network cards as they are now.
    const auto cards = QuobitUtils::ReadInterfaceList();
    // Only whether there is a refusal counts here; its text is not shown, and the message is
    // chosen by onNetwork instead.
    if (!inventory::ListedModuleRefusal(module, onNetwork, card, cards).empty()) {
        ShowMessage(parent, MessageIcon::Error,
                    !onNetwork
                        ? TfrmCommTest::tr("Fora da rede do PC: a porta serial do módulo não pode "
                                           "ser alcançada. Use \"Trazer para a rede do PC…\" "
                                           "primeiro.")
                        : TfrmCommTest::tr("O endereço %1 do módulo é um endereço de rede ou de "
                                           "broadcast: não é possível testar a comunicação.")
                              .arg(Dotted(module.ip)));
        return;
    }
    // The dialog takes 2 as UDP and any other value as TCP, so an unknown protocol must be stopped
    // here or it would be tried as TCP.
    if (module.protocol != 1 && module.protocol != 2) {
        ShowMessage(parent, MessageIcon::Error,
                    TfrmCommTest::tr("O módulo não informa o protocolo (TCP/IP ou UDP): "
                                     "configure-o primeiro."));
        return;
    }
    // Constructing the dialog already starts the connection; leaving this function destroys it and
    // so ends the link.
    TfrmCommTest dialog(module, parent);
    dialog.exec();
}

} // namespace netvia::ui
