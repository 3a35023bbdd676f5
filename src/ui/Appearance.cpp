#include "Appearance.h"

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

// The pictures live in a static library: nothing would pull them into the program otherwise.
static void InitPictures()
{
    Q_INIT_RESOURCE(netvia_ui);
}

namespace netvia::ui {

namespace {

QString PicturePath(const QString &name)
{
    static const bool loaded = (InitPictures(), true);
    Q_UNUSED(loaded);
    return QStringLiteral(":/netvia/") + name + QStringLiteral(".svg");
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

QPixmap RenderPicture(const QString &name, QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(PicturePath(name));
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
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

QLabel *PlaceLabel(QWidget *parent, const char *name, int x, int y, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->move(x, y);
    label->adjustSize();
    return label;
}

} // namespace netvia::ui
