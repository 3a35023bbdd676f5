#pragma once
// The configuration dialog's field controls and key rules, shared by its layout, which builds the
// fields, and its field editing, whose handlers they call.

#include "netutil/TextConv.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QList>
#include <QMouseEvent>
#include <QValidator>

#include <functional>
#include <optional>
#include <utility>

namespace netvia::ui {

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
inline QChar TypedCharacter(const QKeyEvent &event)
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

// Focus changes between the dialog's own controls; the window losing or regaining the focus (a
// message box, another program, a context menu) is neither leaving nor entering a field.
inline bool IsControlChange(Qt::FocusReason reason)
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

} // namespace netvia::ui
