#pragma once
// The program's look: its font, and its pictures, drawn as SVG in the resources and rendered
// here for each state.

#include <QFont>
#include <QLabel>
#include <QIcon>
#include <QPixmap>
#include <QPushButton>
#include <QString>

#include <array>

namespace netvia::ui {

// The windows' font: Tahoma 8 pt where the system has it, else a close sans-serif.
QFont NetviaFont();

// Where Debian's fonts-wine puts Wine's Tahoma, drawn to the metrics of the Windows one.
inline constexpr const char *WineFontFolder = "/usr/share/wine/fonts";

// Makes the design's font available to the windows where the system lacks it: Wine's Tahoma
// (regular and bold) from folder, outside fontconfig's folders, is added to the program's own
// fonts. Nothing happens when the system has Tahoma, or the files are not there; on Windows
// Tahoma is a system font. Called once the application exists, before any window is made. True
// when Tahoma is there afterwards.
bool LoadDesignFont(const QString &folder = QLatin1String(WineFontFolder));

// A 16 x 16 picture (also rendered at 32 x 32 for dense screens) with a normal and a greyed,
// faded disabled state. name is the file name without ".svg", e.g. "refresh".
QIcon ButtonPicture(const QString &name);

// The list's three images, indexed like RowImage: circuit board, module on the PC's networks,
// module not on them.
std::array<QIcon, 3> ListImages();

// A label with the given object name and text, placed at x, y and sized to its text.
QLabel *PlaceLabel(QWidget *parent, const char *name, int x, int y, const QString &text);

// A caption placed at its x for its Portuguese source text: moves it so that its own, translated
// text ends where the source text would, so a caption set flush before its control stays there
// in every language.
void EndWhereSourceEnds(QLabel *label, const QString &source);

// Renders a resource picture at the given size.
QPixmap RenderPicture(const QString &name, QSize size);

// The program's icon, for the application and each of its windows.
QIcon NetviaIcon();

// A push button with a picture left of its text, drawn at places of its own instead of the
// style's: the picture stands a fixed gap before the text whatever the font, and buttons stacked
// in a column can put their pictures at one x. The text is drawn without the spaces around it
// (once used to line pictures up for one particular font); text() keeps them.
class PictureButton final : public QPushButton
{
    Q_OBJECT
public:
    // Space between picture and text.
    static constexpr int Gap = 4;

    PictureButton(const QString &text, const QString &picture, QWidget *parent);

    // The picture's x inside the button, with the text left-aligned after it; -1 (the start)
    // centres picture and text together.
    void SetPictureX(int x);
    // Where the picture and the text are drawn, in the button's coordinates.
    QRect PictureRect() const;
    QRect TextRect() const;
    // Width that picture, gap and text take together.
    int ContentWidth() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString Label() const { return text().trimmed(); }
    int m_pictureX = -1;
};

} // namespace netvia::ui
