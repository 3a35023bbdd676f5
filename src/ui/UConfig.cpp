#include "UConfig.h"

#include "Appearance.h"
#include "MessageBox.h"
#include "Settings.h"
#include "inventory/Values.h"
#include "netutil/Addresses.h"
#include "netutil/QuobitUtils.h"
#include "netutil/TextConv.h"
#include "protocol/Datagram.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QValidator>

#include <algorithm>
#include <optional>
#include <utility>

namespace netvia::ui {

namespace {

constexpr int ClientWidth = 261;
constexpr int ClientHeight = 273;
constexpr int CellWidth = 19;
constexpr int CellHeight = 15;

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

// The name field keeps only what the module can store: a character without a Windows-1252 byte
// is dropped as it is typed or pasted, as the digit cells drop letters.
class NameValidator final : public QValidator
{
public:
    using QValidator::QValidator;

    State validate(QString &input, int &pos) const override
    {
        QString kept;
        kept.reserve(input.size());
        int keptBeforeCaret = 0;
        for (qsizetype i = 0; i < input.size(); ++i) {
            const QChar c = input[i];
            const bool storable =
                !c.isSurrogate() && Utf8ToCp1252(QString(c).toStdString()).has_value();
            if (!storable)
                continue;
            kept += c;
            if (i < pos)
                ++keptBeforeCaret;
        }
        input = kept;
        pos = keptBeforeCaret;
        return Acceptable;
    }
};

// The character a key press types, as the field rules see it: Backspace and Enter count, and so
// do Ctrl+letter combinations (as the control characters they stand for, so the rules drop a
// paste shortcut like any other character they do not accept). Keys that type nothing (arrows,
// Delete, Escape) give a null character and are left to the control.
QChar TypedCharacter(const QKeyEvent &event)
{
    const int key = event.key();
    if (key == Qt::Key_Backspace)
        return QChar(0x08);
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        return QChar(0x0D);
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    if ((modifiers & Qt::ControlModifier) && !(modifiers & Qt::AltModifier)) {
        if (key >= Qt::Key_A && key <= Qt::Key_Z)
            return QChar(key - Qt::Key_A + 1);
        return {};
    }
    const QString text = event.text();
    if (text.size() != 1)
        return {};
    const QChar typed = text.front();
    if (typed.unicode() < 0x20 || typed.unicode() == 0x7F)
        return {};
    return typed;
}

bool IsDigit(QChar key)
{
    return key >= QLatin1Char('0') && key <= QLatin1Char('9');
}

bool IsBackspace(QChar key)
{
    return key.unicode() == 0x08;
}

// Focus changes between the dialog's own controls; the window losing or regaining the focus (a
// message box, another program, a context menu) is neither leaving nor entering a field.
bool IsControlChange(Qt::FocusReason reason)
{
    return reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason;
}

// What a field does on entering, on a typed character, on a key release and on leaving.
struct FieldRules
{
    std::function<void()> enter;
    std::function<void(QChar &)> keyPress;
    std::function<void()> keyUp;
    std::function<void()> exit;
    bool selectOnEntry = true;
};

// A one-line edit that hands its events to the dialog's handlers.
class FieldEdit final : public QLineEdit
{
public:
    explicit FieldEdit(QWidget *parent)
        : QLineEdit(parent)
    {
    }
    FieldRules rules;

protected:
    void focusInEvent(QFocusEvent *event) override
    {
        m_pressedHere.clear();
        m_enteredByPress = false;
        const int caret = cursorPosition();
        QLineEdit::focusInEvent(event);
        if (!IsControlChange(event->reason()))
            return;
        if (!rules.selectOnEntry && hasSelectedText()) {
            deselect();
            setCursorPosition(caret);
        }
        // A click gives the focus before the press reaches the cell, and the press then puts the
        // caret where it landed: the press that entered the cell selects its text again.
        m_enteredByPress = event->reason() == Qt::MouseFocusReason;
        if (rules.enter)
            rules.enter();
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        const bool entering = std::exchange(m_enteredByPress, false);
        QLineEdit::mousePressEvent(event);
        if (entering && rules.selectOnEntry && event->button() == Qt::LeftButton)
            selectAll();
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        QChar key = TypedCharacter(*event);
        if (!key.isNull() && rules.keyPress) {
            rules.keyPress(key);
            if (key.isNull()) {
                event->accept();
                TakenHere(*event);
                return;
            }
        }
        QLineEdit::keyPressEvent(event);
        if (event->isAccepted())
            TakenHere(*event);
    }

    void keyReleaseEvent(QKeyEvent *event) override
    {
        QLineEdit::keyReleaseEvent(event);
        if (event->isAutoRepeat())
            return;
        // Only the release of a key this cell took: a key pressed before the focus came here
        // (Shift held over a capital that moved the focus on) is no part of this cell's typing.
        const bool pressedHere = m_pressedHere.removeAll(event->key()) > 0;
        if (pressedHere && rules.keyUp)
            rules.keyUp();
    }

    void focusOutEvent(QFocusEvent *event) override
    {
        m_enteredByPress = false;
        QLineEdit::focusOutEvent(event);
        if (IsControlChange(event->reason()) && rules.exit)
            rules.exit();
    }

private:
    void TakenHere(const QKeyEvent &event)
    {
        if (!event.isAutoRepeat() && !m_pressedHere.contains(event.key()))
            m_pressedHere.append(event.key());
    }

    // Keys whose press this cell took and whose release has not come yet.
    QList<int> m_pressedHere;
    // The focus came with a mouse press that has not reached the cell yet.
    bool m_enteredByPress = false;
};

// Where the caret stands: at the start of a selection, as the entry rules select the whole text.
int Caret(const QLineEdit *cell)
{
    return cell->hasSelectedText() ? cell->selectionStart() : cell->cursorPosition();
}

// A separator drawn as a sunken line along the bottom of its box.
class BottomLine final : public QFrame
{
public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const int y = height() - 2;
        painter.setPen(palette().color(QPalette::Dark));
        painter.drawLine(0, y, width() - 1, y);
        painter.setPen(palette().color(QPalette::Light));
        painter.drawLine(0, y + 1, width() - 1, y + 1);
    }
};

// Room between a caption's text and its control.
constexpr int CaptionGap = 4;

// A caption that sits left of its control. Where the font is wider than the one the places were
// drawn for, it moves left so its text ends CaptionGap pixels before the control instead of
// touching it, and when even the room back to its left neighbour (at x left) is too small, its
// letters close up a little (at most half a pixel each), and only then its font shrinks.
void KeepBefore(QLabel *label, const QWidget *control, int left = 2)
{
    const int end = control->x() - CaptionGap; // the text ends here at the latest
    QFont font = label->font();
    const auto fits = [&] { return label->width() <= end - left; };
    const auto apply = [&] {
        label->setFont(font);
        label->adjustSize();
    };
    for (int tenths = 1; !fits() && tenths <= 5; ++tenths) {
        font.setLetterSpacing(QFont::AbsoluteSpacing, -0.1 * tenths);
        apply();
    }
    while (!fits() && font.pixelSize() > 8) {
        font.setLetterSpacing(QFont::AbsoluteSpacing, 0);
        font.setPixelSize(font.pixelSize() - 1);
        apply();
    }
    if (label->x() + label->width() > end)
        label->move(std::max(left, end - label->width()), label->y());
}

// A field wider than its longest text needs gives up room to its caption where the font is wider
// than the one the places were drawn for: when the caption, moved left as far as left and its
// letters closed up as far as KeepBefore goes, still would not end CaptionGap pixels before the
// field, the field starts where the caption's own text ends (its right edge staying), as long as
// longest still fits in it. KeepBefore then places the caption.
void MakeRoomBefore(QLineEdit *field, const QLabel *label, const QString &longest, int left = 2)
{
    QFont closed = label->font();
    closed.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
    const int closing = label->fontMetrics().horizontalAdvance(label->text()) -
                        QFontMetrics(closed).horizontalAdvance(label->text());
    if (left + label->width() - closing + CaptionGap <= field->x())
        return;
    const int frame = field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, field);
    // The line edit's frame and inner margin on each side, and a pixel for the caret.
    const int needed = field->fontMetrics().horizontalAdvance(longest) + 2 * (frame + 2) + 1;
    const int right = field->x() + field->width();
    const int x = std::min(left + label->width() + CaptionGap, right - needed);
    if (x > field->x())
        field->setGeometry(x, field->y(), right - x, field->height());
}

// A group box whose caption sits on its frame line, so the controls placed near its top lie
// inside the frame.
class CaptionedBox final : public QGroupBox
{
public:
    using QGroupBox::QGroupBox;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QFontMetrics metrics(font());
        const int line = metrics.height() / 2;
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawRect(QRect(0, line, width() - 1, height() - 1 - line));
        const QRect caption(6, 0, metrics.horizontalAdvance(title()) + 4, metrics.height());
        painter.fillRect(caption, palette().color(QPalette::Window));
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                       QPalette::WindowText));
        painter.drawText(caption, Qt::AlignCenter, title());
    }
};

QGroupBox *GroupBox(QWidget *parent, const char *name, const QString &title, QRect place)
{
    auto *box = new CaptionedBox(title, parent);
    box->setObjectName(QLatin1String(name));
    box->setGeometry(place);
    return box;
}

QFrame *Bevel(QWidget *parent, const char *name, int y)
{
    auto *bevel = new BottomLine(parent);
    bevel->setObjectName(QLatin1String(name));
    bevel->setGeometry(4, y, 245, 9);
    return bevel;
}

// The white panel with a single border that carries a row of cells.
QFrame *CellPanel(QWidget *parent, const char *name, int x, int y, int width)
{
    auto *panel = new QFrame(parent);
    panel->setObjectName(QLatin1String(name));
    panel->setGeometry(x, y, width, 23);
    panel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    panel->setAutoFillBackground(true);
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Base));
    panel->setPalette(palette);
    return panel;
}

// The cells' font: the dialog's, made smaller when a full cell ("255") would leave no free pixel
// on either side, so the dots between the cells stand clear of the digits.
QFont CellFont()
{
    QFont font = NetviaFont();
    while (font.pixelSize() > 8 &&
           QFontMetrics(font).horizontalAdvance(QStringLiteral("255")) > CellWidth - 2)
        font.setPixelSize(font.pixelSize() - 1);
    return font;
}

FieldEdit *Cell(QWidget *panel, const QString &name, int x, int y, int maxLength,
                const QString &designText)
{
    auto *cell = new FieldEdit(panel);
    cell->setObjectName(name);
    cell->setGeometry(x, y, CellWidth, CellHeight);
    cell->setFrame(false);
    // A borderless cell keeps no inner margin, so three digits fit its 19 pixels. The line edit
    // centres its text together with a pixel for the caret after it: one pixel more on the left
    // puts the digits in the middle of the cell.
    cell->setTextMargins(-1, 0, -3, 0);
    cell->setAlignment(Qt::AlignCenter);
    cell->setMaxLength(maxLength);
    cell->setFont(CellFont());
    cell->setText(designText);
    return cell;
}

// The separators of a row of cells (the ":" of a MAC, the "." of an address), each in the
// middle of the room between two cells, on the cells' line: prefix1, prefix2, ...
template <std::size_t N>
void Separators(QWidget *panel, const QString &prefix, const QString &text,
                const std::array<int, N> &xs, int cellWidth, int y)
{
    for (std::size_t i = 0; i + 1 < N; ++i) {
        const int from = xs[i] + cellWidth;
        auto *separator = new QLabel(text, panel);
        separator->setObjectName(prefix + QString::number(i + 1));
        separator->setGeometry(from, y, xs[i + 1] - from, CellHeight);
        separator->setAlignment(Qt::AlignCenter);
        separator->setFont(CellFont());
    }
}

QPushButton *Button(QWidget *parent, const char *name, QRect place, const QString &text,
                    const QString &picture)
{
    auto *button = new PictureButton(text, picture, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(place);
    // No default button: Enter in a field does not save.
    button->setAutoDefault(false);
    return button;
}

// A caption placed for its Portuguese text so that it ends flush before its control: translated,
// it still ends there.
QLabel *Caption(QWidget *parent, const char *name, int x, int y, const char *source)
{
    QLabel *label = PlaceLabel(parent, name, x, y, TfrmConfig::tr(source));
    EndWhereSourceEnds(label, QString::fromUtf8(source));
    return label;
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

void TfrmConfig::SetupControls()
{
    setObjectName(QStringLiteral("frmConfig"));
    setWindowTitle(tr("Configuração do dispositivo"));
    setFont(NetviaFont());
    setWindowIcon(NetviaIcon());
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(ClientWidth, ClientHeight);

    // MAC: the editable cells lie under the read-only texts until the code unlocks them.
    GroupBox1 = GroupBox(this, "GroupBox1", tr("MAC"), {2, 0, 255, 43});

    pnlEditable = CellPanel(GroupBox1, "pnlEditable", 6, 14, 147);
    const std::array<int, 6> macCellXs{2, 25, 50, 74, 98, 122};
    for (std::size_t i = 0; i < 6; ++i) {
        FieldEdit *cell = Cell(pnlEditable, QStringLiteral("mmMac%1").arg(i + 1), macCellXs[i], 2,
                               2, QStringLiteral("FF"));
        cell->rules.enter = [this, cell] { mmMacEnter(cell); };
        cell->rules.keyPress = [this, cell](QChar &key) { mmMacKeyPress(cell, key); };
        cell->rules.keyUp = [this, cell] { mmMacKeyUp(cell); };
        cell->rules.exit = [this, cell] { mmMacExit(cell); };
        cell->setAccessibleName(tr("MAC, byte %1").arg(i + 1));
        MacEdits[i] = cell;
    }
    Separators(pnlEditable, QStringLiteral("lblEditableColon"), QStringLiteral(":"), macCellXs,
               CellWidth, 2);

    btnEditMac = Button(GroupBox1, "btnEditMac", {154, 14, 21, 21}, {}, QStringLiteral("edit-mac"));
    btnEditMac->setAccessibleName(tr("Editar MAC"));
    btnEditMac->installEventFilter(this);

    pnlStatic = CellPanel(GroupBox1, "pnlStatic", 6, 14, 147);
    const std::array<int, 6> macTextXs{3, 26, 51, 75, 99, 123};
    constexpr int MacTextWidth = 16;
    for (std::size_t i = 0; i < 6; ++i) {
        auto *text = new QLabel(QStringLiteral("FF"), pnlStatic);
        text->setObjectName(QStringLiteral("txtMac%1").arg(i + 1));
        text->setGeometry(macTextXs[i], 2, MacTextWidth, CellHeight);
        text->setAlignment(Qt::AlignCenter);
        text->setFont(CellFont());
        MacTexts[i] = text;
    }
    Separators(pnlStatic, QStringLiteral("lblStaticColon"), QStringLiteral(":"), macTextXs,
               MacTextWidth, 2);

    // Details.
    GroupBox2 = GroupBox(this, "GroupBox2", tr("Detalhes"), {2, 46, 255, 189});

    const auto octetPanel = [this](const char *name, int y, const QString &prefix,
                                   std::array<int, 4> xs, const QString &spoken,
                                   std::array<QLineEdit *, 4> &cells) {
        QFrame *panel = CellPanel(GroupBox2, name, 134, y, 117);
        Separators(panel, QLatin1String(name) + QStringLiteral("Dot"), QStringLiteral("."), xs,
                   CellWidth, 3);
        for (std::size_t i = 0; i < 4; ++i) {
            FieldEdit *cell =
                Cell(panel, prefix + QString::number(i + 1), xs[i], 3, 3, QStringLiteral("255"));
            cell->rules.enter = [this, cell] { edtIpEnter(cell); };
            cell->rules.keyPress = [this, cell](QChar &key) { edtIpKeyPress(cell, key); };
            cell->rules.keyUp = [this, cell] { edtIpKeyUp(cell); };
            cell->rules.exit = [this, cell] { edtIpExit(cell); };
            cell->setAccessibleName(tr("%1, octeto %2").arg(spoken).arg(i + 1));
            cells[i] = cell;
        }
        return panel;
    };
    Label1 = Caption(GroupBox2, "Label1", 40, 18, QT_TR_NOOP("Endereço de Rede:"));
    pnlIp = octetPanel("pnlIp", 14, QStringLiteral("edtIp"), {5, 31, 60, 88},
                       tr("Endereço de Rede"), IpEdits);
    Label3 = Caption(GroupBox2, "Label3", 24, 42, QT_TR_NOOP("Mascara de Sub-Rede:"));
    Panel1 = octetPanel("Panel1", 38, QStringLiteral("edtMask"), {4, 31, 60, 88},
                        tr("Mascara de Sub-Rede"), MaskEdits);
    Label5 = Caption(GroupBox2, "Label5", 48, 66, QT_TR_NOOP("Gateway Padrão:"));
    Panel2 = octetPanel("Panel2", 62, QStringLiteral("edtGateway"), {4, 31, 60, 88},
                        tr("Gateway Padrão"), GatewayEdits);
    Bevel1 = Bevel(GroupBox2, "Bevel1", 86);

    Label16 = PlaceLabel(GroupBox2, "Label16", 6, 101, tr("Nome do módulo:"));
    edtDeviceName = new QLineEdit(GroupBox2);
    edtDeviceName->setObjectName(QStringLiteral("edtDeviceName"));
    edtDeviceName->setGeometry(90, 98, 153, 21);
    edtDeviceName->setMaxLength(static_cast<int>(wire::NameLength));
    edtDeviceName->setValidator(new NameValidator(edtDeviceName));
    edtDeviceName->setAccessibleName(tr("Nome do módulo"));
    Bevel2 = Bevel(GroupBox2, "Bevel2", 119);

    lblProtocol = PlaceLabel(GroupBox2, "lblProtocol", 5, 138, tr("Protocolo:"));
    cmbProtocol = new QComboBox(GroupBox2);
    cmbProtocol->setObjectName(QStringLiteral("cmbProtocol"));
    cmbProtocol->setGeometry(54, 135, 65, 21);
    cmbProtocol->addItems({QStringLiteral("TCP/IP"), QStringLiteral("UDP")});
    cmbProtocol->setAccessibleName(tr("Protocolo"));

    Label2 = Caption(GroupBox2, "Label2", 126, 137, QT_TR_NOOP("Porta de Rede:"));
    auto *port = new FieldEdit(GroupBox2);
    edtServerPort = port;
    port->setObjectName(QStringLiteral("edtServerPort"));
    port->setGeometry(201, 134, 48, 20);
    port->setAccessibleName(tr("Porta de Rede"));
    port->rules.selectOnEntry = false;
    port->rules.keyPress = [this](QChar &key) { edtServerPortKeyPress(key); };
    port->rules.exit = [this] { edtServerPortExit(); };

    Label4 = Caption(GroupBox2, "Label4", 125, 163, QT_TR_NOOP("Baud Rate:"));
    cmbBaudRate = new QComboBox(GroupBox2);
    cmbBaudRate->setObjectName(QStringLiteral("cmbBaudRate"));
    cmbBaudRate->setGeometry(179, 160, 70, 21);
    cmbBaudRate->addItems({QStringLiteral("2400"), QStringLiteral("4800"), QStringLiteral("9600"),
                           QStringLiteral("19200"), QStringLiteral("57600")});
    cmbBaudRate->setAccessibleName(tr("Baud Rate"));

    KeepBefore(Label1, pnlIp);
    KeepBefore(Label3, Panel1);
    KeepBefore(Label5, Panel2);
    MakeRoomBefore(edtDeviceName, Label16,
                   QString(static_cast<qsizetype>(wire::NameLength), QLatin1Char('W')));
    KeepBefore(Label16, edtDeviceName);
    KeepBefore(lblProtocol, cmbProtocol);
    KeepBefore(Label2, edtServerPort, cmbProtocol->geometry().right() + 3);
    KeepBefore(Label4, cmbBaudRate);

    btnSave =
        Button(this, "btnSave", {74, 241, 87, 25}, tr("Configurar"), QStringLiteral("config"));
    btnCancel =
        Button(this, "btnCancel", {168, 241, 87, 25}, tr("Cancelar"), QStringLiteral("cancel"));

    // Tab order: the MAC group (cells, then the unlock button), then the details (addresses,
    // port, baud rate, protocol, name), then the two buttons.
    QList<QWidget *> order(MacEdits.begin(), MacEdits.end());
    order << btnEditMac;
    for (const auto *row : {&IpEdits, &MaskEdits, &GatewayEdits})
        order.append(QList<QWidget *>(row->begin(), row->end()));
    order << edtServerPort << cmbBaudRate << cmbProtocol << edtDeviceName << btnSave << btnCancel;
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);

    connect(btnSave, &QPushButton::clicked, this, &TfrmConfig::btnSaveClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmConfig::btnCancelClick);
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
                if (!AskYesNo(this, tr("%1 ficará fora da rede do PC (%2). Enviar mesmo assim?")
                                        .arg(mac.join(QLatin1Char('.')), *network)))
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
