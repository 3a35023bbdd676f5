#pragma once
// The program's look: its font, and its pictures, drawn as SVG in the resources and rendered
// here for each state.

#include <QFont>
#include <QLabel>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include <array>

namespace netvia::ui {

// The windows' font: Tahoma 8 pt where the system has it, else a close sans-serif.
QFont NetviaFont();

// A 16 x 16 picture (also rendered at 32 x 32 for dense screens) with a normal and a greyed,
// faded disabled state. name is the file name without ".svg", e.g. "refresh".
QIcon ButtonPicture(const QString &name);

// The list's three images, indexed like RowImage: circuit board, module on the PC's networks,
// module not on them.
std::array<QIcon, 3> ListImages();

// A label with the given object name and text, placed at x, y and sized to its text.
QLabel *PlaceLabel(QWidget *parent, const char *name, int x, int y, const QString &text);

// Renders a resource picture at the given size.
QPixmap RenderPicture(const QString &name, QSize size);

} // namespace netvia::ui
