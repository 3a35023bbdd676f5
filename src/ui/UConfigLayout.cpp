// The configuration dialog's layout: its controls built with the names, places and texts of the
// design, the captions kept clear of their fields in a wider font, and the tab order.

#include "UConfig.h"
#include "UConfigFields.h"

#include "Appearance.h"
#include "protocol/Datagram.h"

#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyle>

#include <algorithm>
#include <array>

namespace netvia::ui {

namespace {

constexpr int ClientWidth = 261;
constexpr int ClientHeight = 273;
constexpr int CellWidth = 19;
constexpr int CellHeight = 15;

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

} // namespace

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

} // namespace netvia::ui
