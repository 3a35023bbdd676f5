#pragma once
// What the main window's files share: the status bar's panel, which the window builds and the
// status line fills, and the device record's texts as the window shows them.

#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QString>
#include <QStyle>

#include <string>

namespace netvia::ui {

inline QString Latin1(const std::string &bytes)
{
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The status bar's panel. A text longer than the bar ends in "…", and then its tooltip holds it
// whole; a screen reader always gets it whole, as the panel's name.
class StatusLabel final : public QLabel
{
public:
    using QLabel::QLabel;

    void Show(const QString &text)
    {
        setText(text);
        // What a screen reader reads out; Qt tells it of the change.
        setAccessibleName(text);
        UpdateTip();
    }

    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        drawFrame(&painter);
        style()->drawItemText(&painter, Room(), int(alignment()), palette(), isEnabled(), Shown(),
                              foregroundRole());
    }

    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        UpdateTip();
    }

private:
    // Where the text goes: inside the frame, with the indent a framed label keeps.
    QRect Room() const
    {
        const int indent =
            frameWidth() > 0 ? fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 : 0;
        return contentsRect().adjusted(indent, 0, -indent, 0);
    }

    QString Shown() const
    {
        return fontMetrics().elidedText(text(), Qt::ElideRight, Room().width());
    }

    void UpdateTip() { setToolTip(Shown() == text() ? QString() : text()); }
};

} // namespace netvia::ui
