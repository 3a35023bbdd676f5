// The windows in English: every text a user sees or hears is translated (or is the same in
// English) and still fits its control; the catalogue is complete; and the language follows the
// user's setting, else the system's.

#include "Appearance.h"
#include "Language.h"
#include "MessageBox.h"
#include "NetnsGuard.h"
#include "UAbout.h"
#include "UConfig.h"
#include "UNetvia.h"
#include "WhenModal.h"
#include "WindowTest.h"
#include "inventory/Fields.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QToolButton>
#include <QTranslator>
#include <QXmlStreamReader>

#include <memory>
#include <optional>

using namespace netvia::ui;
using netvia::test::Type;
using netvia::test::WhenModal;

namespace {

// One message of the catalogue.
struct Message
{
    QString context;
    QString source;
    QString translation;
    QString type; // "unfinished", "vanished", "obsolete" or empty
};

// Reads the catalogue in one forward pass. It relies on the order of the elements: a context's
// name comes before its messages, and a message's source before its translation, which is where
// the message is added to the list.
QList<Message> Catalogue()
{
    QList<Message> messages;
    QFile file(QStringLiteral(NETVIA_TS_FILE));
    // QVERIFY leaves with a bare return, which a function returning a list cannot do, so a failure
    // here ends the whole program.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", NETVIA_TS_FILE);
    QXmlStreamReader xml(&file);
    QString context;
    Message message;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        const auto name = xml.name();
        if (name == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (name == QLatin1String("message")) {
            // Empties source, translation and type, so nothing of the previous message is carried
            // over. The context stays, since one name serves all the messages that follow it.
            message = {context, {}, {}, {}};
        } else if (name == QLatin1String("source")) {
            message.source = xml.readElementText();
        } else if (name == QLatin1String("translation")) {
            // The attributes belong to the start tag, so they are read before readElementText
            // moves the reader on to the end tag.
            message.type = xml.attributes().value(QLatin1String("type")).toString();
            // A child element inside the translation, as plural forms have, makes readElementText
            // raise an error. That ends the loop and leads to the qFatal below.
            message.translation = xml.readElementText();
            messages << message;
        }
    }
    // atEnd() is also true after an error. Without this check a broken file would pass for a
    // shorter catalogue.
    if (xml.hasError())
        qFatal("%s: %s", NETVIA_TS_FILE, qPrintable(xml.errorString()));
    return messages;
}

// A text as a person reads it: without the marks of mnemonics and the spaces around it.
QString Plain(QString text)
{
    // Works on its own copy of the text: " &Paste " gives "Paste".
    return text.remove(QLatin1Char('&')).trimmed();
}

// Whether text is an instance of a catalogue text ("%1" standing for anything).
bool Matches(const QString &text, const QString &catalogueText)
{
    // One digit only: "%1" to "%9" are placeholders, while "%10" would leave its "0" behind as a
    // literal.
    static const QRegularExpression placeholder(QStringLiteral("%\\d"));
    // The marks and outer spaces go before the split, so the caller has to pass text through Plain
    // too. "Enviar %1 para %2?" gives the parts "Enviar ", " para " and "?".
    QStringList parts = Plain(catalogueText).split(placeholder);
    // Without escaping, the "?" or "." of an ordinary sentence would act as a pattern.
    for (QString &part : parts)
        part = QRegularExpression::escape(part);
    const QString pattern = parts.join(QStringLiteral(".*"));
    // The whole text has to match, not a piece of it. A dot does not match a line break, so a
    // value with one in a placeholder's place gives no match, while a catalogue text of "%1" alone
    // matches any text on one line.
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(text).hasMatch();
}

// A value rather than words: a number, an address, a MAC or a byte of one ("FF").
bool IsValue(const QString &text)
{
    // Hexadecimal capitals are letters, so "FF" needs this pattern; the second test takes whatever
    // has no letter at all. An empty text passes, and so would a word made only of the capitals A
    // to F.
    static const QRegularExpression value(QStringLiteral("^[0-9A-F.:/ -]*$"));
    return value.match(text).hasMatch() ||
           !text.contains(QRegularExpression(QStringLiteral("\\p{L}")));
}

QString Where(const QWidget *window, const QObject *object, const char *what)
{
    // Object names do not change with the language, so a control gets the same key in both runs
    // and its two texts can be compared. An unnamed object goes by its class.
    const QString name = object->objectName().isEmpty()
                             ? QString::fromLatin1(object->metaObject()->className())
                             : object->objectName();
    return window->objectName() + QLatin1Char('/') + name + QLatin1Char(' ') + QLatin1String(what);
}

// Every text of a window that a person sees or hears, by where it is.
void CollectTexts(QWidget *window, QMap<QString, QString> &texts)
{
    const auto add = [&](const QString &where, const QString &text) {
        if (text.isEmpty())
            return;
        // Two unnamed objects of one kind in a window: number them in creation order.
        QString key = where;
        // The same happens with the items of one combo box and the sections of one header: "x
        // item", "x item#2", "x item#3". Overwriting the key would lose all but the last. The
        // numbers pair up between runs only while the controls come in the same order.
        for (int n = 2; texts.contains(key); ++n)
            key = where + QLatin1Char('#') + QString::number(n);
        texts.insert(key, text);
    };
    add(window->objectName() + QStringLiteral(" title"), window->windowTitle());
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        // findChildren also goes down into dialogs and menus that are children of this window.
        // They are windows of their own, and their texts would be filed under the wrong name here.
        if (widget->window() != window)
            continue;
        // Texts typed or loaded from a module (cells, the name field) are the user's own.
        if (auto *label = qobject_cast<QLabel *>(widget))
            add(Where(window, widget, "text"), label->text());
        if (auto *button = qobject_cast<QAbstractButton *>(widget))
            add(Where(window, widget, "text"), button->text());
        if (auto *box = qobject_cast<QGroupBox *>(widget))
            add(Where(window, widget, "title"), box->title());
        if (auto *combo = qobject_cast<QComboBox *>(widget)) {
            for (int i = 0; i < combo->count(); ++i)
                add(Where(window, widget, "item"), combo->itemText(i));
        }
        // isHidden() asks whether the header itself was hidden. isVisible() would also be false
        // for each header of a dialog that is not open yet, and the dialogs are read before they
        // open.
        if (auto *header = qobject_cast<QHeaderView *>(widget);
            header != nullptr && header->orientation() == Qt::Horizontal && !header->isHidden()) {
            for (int section = 0; section < header->count(); ++section) {
                add(Where(window, widget, "header"),
                    header->model()->headerData(section, Qt::Horizontal).toString());
            }
        }
        add(Where(window, widget, "tooltip"), widget->toolTip());
        add(Where(window, widget, "status tip"), widget->statusTip());
        add(Where(window, widget, "what's this"), widget->whatsThis());
        add(Where(window, widget, "accessible name"), widget->accessibleName());
        add(Where(window, widget, "accessible description"), widget->accessibleDescription());
    }
    for (QAction *action : window->findChildren<QAction *>()) {
        // An action that belongs to a menu is left out, because a menu is its own window. The
        // list's menu is read in Run once it is open.
        const auto *owner = qobject_cast<QWidget *>(action->parent());
        if (owner != nullptr && owner->window() == window)
            add(Where(window, action, "text"), action->text());
    }
}

// Where a text of a visible control of window does not fit its control, or a caption runs out
// of its parent or into a neighbour.
QStringList Unfit(QWidget *window)
{
    QStringList unfit;
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        // isVisibleTo() leaves out controls hidden inside the window, whether or not the window
        // itself is on the screen.
        if (widget->window() != window || !widget->isVisibleTo(window))
            continue;
        const QFontMetrics metrics = widget->fontMetrics();
        // Notes a misfit and goes on, so one run lists them all instead of stopping at the first.
        const auto check = [&](bool fits, const QString &text) {
            if (!fits)
                unfit << Where(window, widget, "") + text;
        };
        if (auto *label = qobject_cast<QLabel *>(widget);
            label != nullptr && !label->text().isEmpty()) {
            const QRect room = label->contentsRect();
            // A wrapping label has to be tall enough for its lines at the present width; any other
            // has to hold its text on one line.
            check(label->wordWrap() ? label->heightForWidth(room.width()) <= room.height()
                                    : metrics.horizontalAdvance(label->text()) <= room.width(),
                  label->text());
            const QWidget *parent = label->parentWidget();
            // geometry() is in the parent's coordinates, as rect() is, so the two compare
            // directly. The same goes for the siblings below.
            check(parent->rect().contains(label->geometry()), QStringLiteral("out of its parent"));
            for (const QWidget *sibling :
                 parent->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
                // Edges that only touch do not intersect: a label covering pixels 0 to 9 may have
                // a neighbour starting at 10. Two captions over each other are reported twice,
                // once from each side.
                if (sibling != label && sibling->isVisibleTo(window))
                    check(!sibling->geometry().intersects(label->geometry()),
                          QStringLiteral("over ") + sibling->objectName());
            }
        } else if (auto *picture = qobject_cast<PictureButton *>(widget);
                   picture != nullptr && !picture->text().trimmed().isEmpty()) {
            const QRect both = picture->PictureRect().united(picture->TextRect());
            // Leaves three pixels free on each side. right() is the last pixel inside the
            // rectangle, so in a button 100 wide it may be 96 at most, with 97, 98 and 99 free.
            check(both.left() >= 3 && both.right() <= picture->width() - 4, picture->text());
        } else if (auto *button = qobject_cast<QPushButton *>(widget);
                   button != nullptr && !button->text().isEmpty()) {
            // The button's own initStyleOption() is protected, so the option is filled in by hand.
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = button->text();
            const QRect room =
                button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
            // The mnemonic's "&" is not drawn as a character, so it must not count towards the
            // width.
            check(metrics.horizontalAdvance(Plain(button->text())) <= room.width(), button->text());
        } else if (auto *box = qobject_cast<QGroupBox *>(widget);
                   box != nullptr && !box->title().isEmpty()) {
            // The title has to leave 16 pixels of the box's width: a box 120 wide takes a title of
            // up to 104.
            check(metrics.horizontalAdvance(box->title()) + 16 <= box->width(), box->title());
        } else if (auto *combo = qobject_cast<QComboBox *>(widget)) {
            QStyleOptionComboBox option;
            option.initFrom(combo);
            // Whether the combo is editable or has a frame can change the rectangle the style
            // gives for the text, so both are set before asking for it.
            option.editable = combo->isEditable();
            option.frame = combo->hasFrame();
            const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                               QStyle::SC_ComboBoxEditField, combo);
            // Measures each item, not just the current one, since the user may choose another.
            for (int i = 0; i < combo->count(); ++i) {
                check(metrics.horizontalAdvance(combo->itemText(i)) <= field.width(),
                      combo->itemText(i));
            }
        } else if (auto *header = qobject_cast<QHeaderView *>(widget);
                   header != nullptr && header->orientation() == Qt::Horizontal) {
            const int margin =
                header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
            for (int section = 0; section < header->count(); ++section) {
                const QString text =
                    header->model()->headerData(section, Qt::Horizontal).toString();
                // The margin counts on both sides: with a margin of 4, a title 60 pixels wide
                // needs a section of 68. A hidden section has size 0, so its title would be
                // reported.
                check(metrics.horizontalAdvance(text) + 2 * margin <= header->sectionSize(section),
                      text);
            }
        } else if (auto *bar = qobject_cast<QMenuBar *>(widget)) {
            // Every item on the bar itself (none pushed into its overflow), each with its own
            // letter.
            QList<QKeySequence> letters;
            for (QAction *action : bar->actions()) {
                const QRect place = bar->actionGeometry(action);
                check(!place.isEmpty() && bar->rect().contains(place), action->text());
                // "&Arquivo" gives Alt+A, and a text without a mark gives an empty sequence. When
                // two items share a letter the later one is reported, as the list holds only those
                // before it.
                const QKeySequence letter = QKeySequence::mnemonic(action->text());
                check(!letter.isEmpty() && !letters.contains(letter),
                      QStringLiteral("letter of ") + action->text());
                letters << letter;
            }
        }
    }
    return unfit;
}

// What a run of the windows in one language showed.
struct Seen
{
    // Keyed by Where(), or by "menu ..." and "message ..." in Run. The keys have to be the same in
    // both languages, or the texts cannot be paired.
    QMap<QString, QString> texts;
    // Also takes the steps that went wrong inside the dialogs' callbacks, where a QVERIFY would
    // leave only the callback.
    QStringList unfit;
};

// Run as a child with --show-language: starts as the program does and prints the texts that
// tell the language apart, one a line.
int ShowLanguage(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // The program's settings are found under its executable's name.
    QCoreApplication::setApplicationName(QStringLiteral("netvia"));
    // Comes after the application name, under which the setting is looked up, and before the
    // windows are built, so that their titles are made with the translators in place.
    InstallTranslations();
    const TfrmAbout about(QStringLiteral("1.19"));
    const TfrmConfig config;
    QTextStream out(stdout);
    // Two texts of the program and one of Qt's own, so a run that translated only one of the two
    // catalogues shows. The order is that of the expected lists in
    // languageFollowsSettingAndSystem.
    out << about.windowTitle() << '\n'
        << config.windowTitle() << '\n'
        << QCoreApplication::translate("QLineEdit", "&Paste").remove(QLatin1Char('&')) << '\n';
    return 0;
}

} // namespace

// Qt Test runs the slots in the order they are declared, with cleanup() after each test and after
// each data row. Run is not a slot, so it is not taken for a test.
class TestLanguage : public netvia::test::WindowTest
{
    Q_OBJECT

private Q_SLOTS:
    void catalogueIsComplete();
    void fieldCaptionsAreTheDialogsInBothLanguages();
    void systemTextsKeepTheirAccents();
    void languageFollowsSettingAndSystem_data();
    void languageFollowsSettingAndSystem();
    void everyTextIsTranslatedAndFits();
    void cleanup();

private:
    void Run(Seen &seen);
};

// Takes away the translators that are children of the application. Left installed, the English
// ones would still be there for the next test, which expects Portuguese.
void TestLanguage::cleanup()
{
    WindowTest::cleanup();
    for (QTranslator *translator : qApp->findChildren<QTranslator *>()) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
}

void TestLanguage::catalogueIsComplete()
{
    const QList<Message> messages = Catalogue();
    // With an empty list the loop below would check nothing and pass.
    QVERIFY(!messages.isEmpty());
    static const QRegularExpression placeholder(QStringLiteral("%\\d"));
    const auto placeholders = [](const QString &text) {
        QStringList found;
        for (const auto &match : placeholder.globalMatch(text))
            found << match.captured();
        // Sorted, so a translation may change the order: "%1 de %2" and "%2 of %1" agree. A
        // placeholder lost, added or repeated still shows.
        found.sort();
        return found;
    };
    for (const Message &message : messages) {
        const QString where = message.context + QStringLiteral(": ") + message.source;
        QVERIFY2(message.type.isEmpty(), qPrintable(where + QStringLiteral(" is ") + message.type));
        QVERIFY2(!message.translation.trimmed().isEmpty(), qPrintable(where));
        QVERIFY2(placeholders(message.translation) == placeholders(message.source),
                 qPrintable(where));
        // A menu item keeps a letter to reach it with Alt.
        QVERIFY2(message.source.contains(QLatin1Char('&')) ==
                     message.translation.contains(QLatin1Char('&')),
                 qPrintable(where));
    }
}

void TestLanguage::fieldCaptionsAreTheDialogsInBothLanguages()
{
    // What the window reports of a change names each field as the dialog does, taken from the
    // field table: the table's Portuguese caption is the dialog's text, and the catalogue
    // translates it.
    QMap<QString, QString> dialogs;
    for (const Message &message : Catalogue()) {
        // The meta-object's class name is the context tr() looks texts up under, so this keeps the
        // dialog's own texts.
        if (message.context == QLatin1String(TfrmConfig::staticMetaObject.className()))
            dialogs.insert(message.source, message.translation);
    }
    // Lives on the stack and not under the application, so cleanup() does not find it and the test
    // removes it itself.
    QTranslator english;
    // Portuguese goes first: it is the source language and has to be checked before any translator
    // is installed.
    for (const bool inEnglish : {false, true}) {
        if (inEnglish) {
            // The file name is built from the parts and the locale, as in ":/i18n/netvia_en.qm",
            // with forms for the country tried as well.
            QVERIFY(english.load(QLocale(QLocale::English), QStringLiteral("netvia"),
                                 QStringLiteral("_"), QStringLiteral(":/i18n")));
            QCoreApplication::installTranslator(&english);
        }
        for (const netvia::inventory::FieldInfo &info : netvia::inventory::Fields()) {
            // The MAC is compared with a literal, not with the table's caption. The others are
            // made from data and size, so they need no closing zero.
            const QString portuguese =
                info.field == netvia::SettingField::Mac
                    ? QStringLiteral("MAC")
                    : QString::fromUtf8(info.portuguese.data(), qsizetype(info.portuguese.size()));
            // Asked first, because value() gives an empty string for a missing key and the
            // comparison below would then hide the real reason.
            QVERIFY2(dialogs.contains(portuguese), qPrintable(portuguese));
            QCOMPARE(TfrmNetvia::FieldCaption(info.field),
                     inEnglish ? dialogs.value(portuguese) : portuguese);
        }
    }
    QCoreApplication::removeTranslator(&english);
}

void TestLanguage::systemTextsKeepTheirAccents()
{
    // A Portuguese Windows' reason for a taken port, as the socket layer hands it over (its wide
    // text in UTF-8): shown as written, not read in the local code page.
    const char reason[] =
        "Normalmente \xC3\xA9 permitida apenas uma utiliza\xC3\xA7\xC3\xA3o de "
        "cada endere\xC3\xA7o de soquete (protocolo/endere\xC3\xA7o de rede/porta).";
    // The bytes C3 A7 have to come out as the one letter "ç"; read in a one-byte code page they
    // would be two characters.
    QCOMPARE(SystemText(reason),
             QStringLiteral("Normalmente é permitida apenas uma utilização de cada endereço de "
                            "soquete (protocolo/endereço de rede/porta)."));
}

void TestLanguage::languageFollowsSettingAndSystem_data()
{
    QTest::addColumn<QString>("setting"); // empty: not set
    QTest::addColumn<QString>("lang");
    QTest::addColumn<bool>("english");

    const auto row = [](const char *name, const char *setting, const char *lang, bool english) {
        QTest::newRow(name) << QString::fromLatin1(setting) << QString::fromLatin1(lang) << english;
    };
    row("no setting, the C locale", "", "C", false);
    row("no setting, an English system", "", "en_GB.UTF-8", true);
    // Portuguese is the default: only an English system brings English by itself, so a German one
    // gets Portuguese. The two rows below show that the setting wins over the system in both
    // directions.
    row("no setting, a German system", "", "de_DE.UTF-8", false);
    row("pt under an English system", "pt", "en_US.UTF-8", false);
    row("en under a Portuguese system", "en", "pt_BR.UTF-8", true);
}

void TestLanguage::languageFollowsSettingAndSystem()
{
    // The language is chosen as a program starts, from its environment and settings, so each row
    // starts this same executable again as a child.
    QFETCH(QString, setting);
    QFETCH(QString, lang);
    QFETCH(bool, english);

    // A home of its own for the settings, where the program keeps them.
    QTemporaryDir config;
    QVERIFY(config.isValid());
    if (!setting.isEmpty()) {
        // The path has to be the one the child looks in: below its XDG_CONFIG_HOME, under the
        // application name that ShowLanguage sets.
        QSettings file(config.filePath(QStringLiteral("Quobit/netvia.conf")), QSettings::IniFormat);
        file.setValue(QLatin1String(LanguageKey), setting);
        // QSettings may hold a value back for a while; sync() puts it in the file before the child
        // starts, and lets status() tell of a failed write.
        file.sync();
        QCOMPARE(file.status(), QSettings::NoError);
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // These go before LANG when the language is chosen, so one left over from the tester's session
    // would decide instead of the row.
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
        environment.remove(QLatin1String(name));
    environment.insert(QStringLiteral("LANG"), lang);
    // Set in the rows without a setting too: the empty folder keeps the tester's own settings out.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());

    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--show-language")});
    // False as well when the child could not be started.
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitCode(), 0);
    // The output ends with a newline; without SkipEmptyParts there would be a fourth, empty entry.
    const QStringList shown = QString::fromUtf8(child.readAllStandardOutput())
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList expected =
        english
            ? QStringList{QStringLiteral("About - Quobit Netvia"),
                          QStringLiteral("Device Configuration"), QStringLiteral("Paste")}
            : QStringList{QStringLiteral("Sobre - Quobit Netvia"),
                          QStringLiteral("Configuração do dispositivo"), QStringLiteral("Colar")};
    QCOMPARE(shown, expected);
}

// Goes through the windows once in whatever language is installed, gathering texts and misfits.
// The test macros here return from Run only, so the caller has to ask currentTestFailed()
// afterwards.
void TestLanguage::Run(Seen &seen)
{
    // The messages are numbered by their place in this list, so each run has to start from an
    // empty one for "message 1" to be the same message in both.
    m_boxes.clear();
    m_browserStarts = false;
    Start();
    TfrmNetvia *main = &Main();
    QTRY_COMPARE(Rows()->rowCount(), 1);
    Select(0);
    auto *configure = Control<QPushButton>(QStringLiteral("btnConfig"));
    QTRY_VERIFY(configure->isEnabled());

    // The dialogs' texts are read while they are still closed; their fit is measured later, when
    // they are open.
    for (QWidget *window :
         {static_cast<QWidget *>(main), static_cast<QWidget *>(m_windows->frmConfig),
          static_cast<QWidget *>(m_windows->frmAbout)})
        CollectTexts(window, seen.texts);
    seen.unfit << Unfit(main);

    // The list's menu, opened from the keyboard on the selected row.
    List()->setFocus();
    netvia::test::Press(QStringLiteral("Shift+F10"));
    QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()) != nullptr);
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    // The key is the action's object name, the same in both languages. Each item needs its own,
    // since insert() replaces an earlier text. What follows the tab is the shortcut, which is cut
    // off.
    for (const QAction *item : menu->actions()) {
        if (!item->isSeparator())
            seen.texts.insert(QStringLiteral("menu ") + item->objectName(),
                              item->text().section(QLatin1Char('\t'), 0, 0));
    }
    QTest::keyClick(menu, Qt::Key_Escape);
    QTRY_VERIFY(QApplication::activePopupWidget() == nullptr);

    // The configuration dialog, and its three complaints about typed values.
    TfrmConfig *dialog = m_windows->frmConfig;
    // Set up before the click below that opens the dialog, so that it is ready when the dialog
    // appears.
    WhenModal config(dialog, [&] {
        // Keys and focus changes reach only the active window. Without a window manager the
        // main window can still be the active one behind the dialog for a while, so the dialog
        // is activated, as a person's click on it would, and the keys wait for it.
        dialog->activateWindow();
        if (!QTest::qWaitFor([&] { return QApplication::activeWindow() == dialog; }))
            seen.unfit << QStringLiteral("the dialog never became active");
        seen.unfit << Unfit(dialog);
        dialog->IpEdits[0]->setFocus();
        // 300 is above the 255 an octet can hold and brings the first of the expected messages.
        Type(QStringLiteral("300"));
        auto *port = dialog->findChild<QLineEdit *>(QStringLiteral("edtServerPort"));
        // 2102 is the reserved port and 70000 is above 65535, the highest there is. The tab leaves
        // the field, and clear() keeps the digits from being added to the old ones.
        for (const char *typed : {"2102\t", "70000\t"}) {
            port->clear();
            port->setFocus();
            Type(QLatin1String(typed));
        }
        // The PC's own address: the question before sending, answered No.
        QTest::mouseClick(dialog->IpEdits[0], Qt::LeftButton);
        // The address the lab gives this PC. The whole of it is typed into the first field, and
        // the expected question names all four octets.
        Type(QStringLiteral("192.168.10.1\t"));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnSave")),
                          Qt::LeftButton);
        if (!dialog->isVisible())
            seen.unfit << QStringLiteral("the dialog closed after No");
        dialog->reject();
    });
    QTest::mouseClick(configure, Qt::LeftButton);
    QTRY_COMPARE(config.shown, 1);

    // The About box, and its link when no browser starts.
    TfrmAbout *about = m_windows->frmAbout;
    WhenModal box(about, [&] {
        seen.unfit << Unfit(about);
        auto *link = about->findChild<QLabel *>(QStringLiteral("lblLink"));
        QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
        about->reject();
    });
    QTest::mouseClick(Control<QToolButton>(QStringLiteral("btnToolAbout")), Qt::LeftButton);
    QTRY_COMPARE(box.shown, 1);

    // The windows go before the next run, which builds new ones in its own language.
    m_windows.reset();
    for (qsizetype i = 0; i < m_boxes.size(); ++i)
        seen.texts.insert(QStringLiteral("message %1").arg(i + 1), m_boxes[i].text);
}

void TestLanguage::everyTextIsTranslatedAndFits()
{
    // Has to be the address that Run types and the expected question names.
    MakeLab({"192.168.10.1/24"});
    // One module exactly, as Run waits for a list of one row.
    m_lab->StartSim(0, {"--ip", "192.168.10.50", "--mac", "00:1A:2B:3C:4D:01", "--name", "A"});

    // Portuguese first, without a translator; the English ones installed below stay until
    // cleanup().
    Seen portuguese;
    Run(portuguese);
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(InstallTranslations(QLocale(QLocale::English)));
    Seen english;
    Run(english);
    QVERIFY(!QTest::currentTestFailed());

    // The run drove every message a user can be shown, and showed the same controls and
    // messages in both languages.
    const auto messages = [](const Seen &seen) {
        QStringList texts;
        // The map goes by key in text order, which is the order shown for up to nine messages;
        // "message 10" would come before "message 2".
        for (auto it = seen.texts.cbegin(); it != seen.texts.cend(); ++it) {
            if (it.key().startsWith(QLatin1String("message ")))
                texts << it.value();
        }
        return texts;
    };
    // In the order Run causes them: the octet, the two ports, the PC's own address and the link.
    QCOMPARE(messages(portuguese),
             (QStringList{QStringLiteral("Valor maior que 255"),
                          QStringLiteral("Porta reservada para uso interno"),
                          QStringLiteral("Porta fora da faixa permitida"),
                          QStringLiteral("O endereço 192.168.10.1 já está em uso por este PC. "
                                         "Enviar mesmo assim?"),
                          QStringLiteral("Não foi possível abrir o navegador para http://") +
                              QLatin1String(TfrmAbout::WebAddress)}));
    QStringList inOneOnly;
    // Goes through the keys of both runs. A key in both is met twice and passes twice; one found
    // in a single run is listed once.
    for (const QString &key : english.texts.keys() + portuguese.texts.keys()) {
        if (english.texts.contains(key) != portuguese.texts.contains(key))
            inOneOnly << key;
    }
    QVERIFY2(inOneOnly.isEmpty(), qPrintable(inOneOnly.join(QLatin1Char('\n'))));

    // Texts that are the same in both languages: names, not words, or texts the catalogue
    // translates as themselves ("MAC", "Firmware", "Baud Rate:").
    const QString version = QStringLiteral("1.19");
    const QStringList names{QStringLiteral("Quobit - Netvia v") + version,
                            QStringLiteral("Quobit - Netvia"),
                            QString::fromUtf8(TfrmAbout::CompanyName),
                            QString::fromUtf8(TfrmAbout::WebAddress),
                            QStringLiteral("TCP/IP"),
                            QStringLiteral("UDP")};
    const QList<Message> catalogue = Catalogue();
    const auto sameInEnglish = [&](const QString &text) {
        if (names.contains(text))
            return true;
        for (const Message &message : catalogue) {
            if (Plain(message.translation) == Plain(message.source) &&
                Matches(text, message.source))
                return true;
        }
        return false;
    };
    // Finds Portuguese text by its wording, even when the values filled in differ between the
    // runs. An empty result means none was found.
    const auto portugueseSource = [&](const QString &text) {
        for (const Message &message : catalogue) {
            if (Plain(message.translation) != Plain(message.source) &&
                Matches(text, message.source))
                return message.source;
        }
        return QString();
    };

    QStringList leftInPortuguese;
    for (auto it = english.texts.cbegin(); it != english.texts.cend(); ++it) {
        const QString shown = Plain(it.value());
        const QString before = Plain(portuguese.texts.value(it.key()));
        if (IsValue(shown))
            continue;
        // The first test catches a text that did not change and that nothing allows to stay the
        // same, even one the catalogue lacks. The second catches a text that did change but still
        // reads as a Portuguese source.
        if ((shown == before && !sameInEnglish(shown)) || !portugueseSource(shown).isEmpty())
            leftInPortuguese << it.key() + QStringLiteral(": ") + it.value();
    }
    QVERIFY2(leftInPortuguese.isEmpty(), qPrintable(leftInPortuguese.join(QLatin1Char('\n'))));

    QVERIFY2(portuguese.unfit.isEmpty(), qPrintable(portuguese.unfit.join(QLatin1Char('\n'))));
    QVERIFY2(english.unfit.isEmpty(), qPrintable(english.unfit.join(QLatin1Char('\n'))));
}

int main(int argc, char *argv[])
{
    netvia::test::RequirePrivateNetworkNamespace();
    // Comes before the QApplication below, because ShowLanguage makes its own and a process can
    // have only one. The child passes the namespace check above as well.
    if (argc > 1 && qstrcmp(argv[1], "--show-language") == 0)
        return ShowLanguage(argc, argv);
    QApplication app(argc, argv);
    TestLanguage test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_language.moc"
