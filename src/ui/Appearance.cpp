#include "Appearance.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace netvia::ui {

namespace {

// The pictures are rendered at build time, each at the sizes the windows use, as
// :/netvia/<name>-<width>x<height>.png.
QString PicturePath(const QString &name, QSize size)
{
    return QStringLiteral(":/netvia/%1-%2x%3.png").arg(name).arg(size.width()).arg(size.height());
}

// The rendering of the picture at that size, or else its largest rendering scaled to it.
QImage PictureImage(const QString &name, QSize size)
{
    QImage image(PicturePath(name, size));
    if (!image.isNull())
        return image;
    const QStringList renderings = QDir(QStringLiteral(":/netvia"))
                                       .entryList({name + QStringLiteral("-*.png")}, QDir::Files);
    QImage largest;
    for (const QString &file : renderings) {
        const QImage candidate(QStringLiteral(":/netvia/") + file);
        if (candidate.width() > largest.width())
            largest = candidate;
    }
    return largest.isNull() ? largest
                            : largest.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QPixmap Disabled(const QPixmap &normal)
{
    QImage image = normal.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int grey = 128 + qGray(line[x]) / 2; // light grey, as a greyed picture reads
            line[x] = qRgba(grey, grey, grey, qAlpha(line[x]) * 6 / 10);
        }
    }
    return QPixmap::fromImage(image);
}

} // namespace

QFont NetviaFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("DejaVu Sans")});
    font.setPixelSize(11); // a height of 11 pixels: 8 pt at 96 dpi
    return font;
}

bool LoadDesignFont(const QString &folder)
{
    const QString family = QStringLiteral("Tahoma");
    if (QFontDatabase::hasFamily(family))
        return true;
#ifdef Q_OS_WIN
    Q_UNUSED(folder);
    return false;
#else
    for (const QString &file : {QStringLiteral("tahoma.ttf"), QStringLiteral("tahomabd.ttf")}) {
        const QString path = QDir(folder).filePath(file);
        if (QFile::exists(path))
            QFontDatabase::addApplicationFont(path);
    }
    return QFontDatabase::hasFamily(family);
#endif
}

QPixmap RenderPicture(const QString &name, QSize size)
{
    QImage image = PictureImage(name, size);
    if (image.isNull()) {
        image = QImage(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
    }
    return QPixmap::fromImage(image);
}

QIcon ButtonPicture(const QString &name)
{
    QIcon icon;
    for (const int side : {16, 32}) {
        const QPixmap normal = RenderPicture(name, {side, side});
        icon.addPixmap(normal, QIcon::Normal);
        icon.addPixmap(normal, QIcon::Selected); // keep the colours on a selected row
        icon.addPixmap(Disabled(normal), QIcon::Disabled);
    }
    return icon;
}

std::array<QIcon, 3> ListImages()
{
    return {ButtonPicture(QStringLiteral("board")), ButtonPicture(QStringLiteral("device_on")),
            ButtonPicture(QStringLiteral("device_off"))};
}

QIcon NetviaIcon()
{
    QIcon icon;
    for (const int side : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(RenderPicture(QStringLiteral("netvia"), {side, side}));
    return icon;
}

PictureButton::PictureButton(const QString &text, const QString &picture, QWidget *parent)
    : QPushButton(text, parent)
{
    setIcon(ButtonPicture(picture));
    setIconSize({16, 16});
}

void PictureButton::SetPictureX(int x)
{
    m_pictureX = x;
    update();
}

int PictureButton::ContentWidth() const
{
    const QString label = Label();
    if (label.isEmpty())
        return iconSize().width();
    return iconSize().width() + Gap + fontMetrics().horizontalAdvance(label);
}

QRect PictureButton::PictureRect() const
{
    const QSize size = iconSize();
    const int x = m_pictureX >= 0 ? m_pictureX : (width() - ContentWidth()) / 2;
    return {QPoint(x, (height() - size.height()) / 2), size};
}

QRect PictureButton::TextRect() const
{
    const QString label = Label();
    if (label.isEmpty())
        return {};
    const int left = PictureRect().right() + 1 + Gap;
    return {left, 0, fontMetrics().horizontalAdvance(label), height()};
}

void PictureButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // The style draws the button itself and its focus frame; picture and text go at their own
    // places.
    option.text.clear();
    option.icon = QIcon();
    painter.drawControl(QStyle::CE_PushButton, option);

    QPoint shift;
    if (option.state & (QStyle::State_Sunken | QStyle::State_On)) {
        shift = {style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this),
                 style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &option, this)};
    }
    const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
    painter.drawPixmap(PictureRect().topLeft() + shift,
                       icon().pixmap(iconSize(), devicePixelRatio(), mode));
    painter.drawItemText(TextRect().translated(shift),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, palette(),
                         isEnabled(), Label(), QPalette::ButtonText);
}

QLabel *PlaceLabel(QWidget *parent, const char *name, int x, int y, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->move(x, y);
    label->adjustSize();
    return label;
}

void EndWhereSourceEnds(QLabel *label, const QString &source)
{
    const QFontMetrics metrics(label->font());
    const int shift = metrics.horizontalAdvance(source) - metrics.horizontalAdvance(label->text());
    label->move(label->x() + shift, label->y());
}

} // namespace netvia::ui
