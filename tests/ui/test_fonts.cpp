// The windows with the fonts a Debian system may give them: DejaVu Sans alone (what is left when
// neither Tahoma nor Liberation Sans is there, and wider than both), Liberation Sans, and Wine's
// Tahoma, which the program loads itself. With each, every label's text fits its label and runs
// over no other control, in the main window with a module selected and in its dialog; with
// Tahoma, the design's places hold.
//
// The program sees only the fonts of a folder of its own, holding DejaVu Sans (a fontconfig
// configuration with the system's rules but that folder alone); the other fonts are added to it as
// application fonts, row by row, so the rows run in the table's order.

#include "Appearance.h"
#include "NetnsGuard.h"
#include "UConfig.h"
#include "UNetvia.h"
#include "WhenModal.h"
#include "WindowTest.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QStyle>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

using namespace netvia;
using namespace netvia::ui;
using netvia::test::WhenModal;

namespace {

const QString DejaVuFolder = QStringLiteral("/usr/share/fonts/truetype/dejavu");
const QString LiberationFolder = QStringLiteral("/usr/share/fonts/truetype/liberation");
// The system's rules for drawing and choosing fonts (hinting, families standing in for others),
// without its folders of fonts.
const QString SystemRules = QStringLiteral("/etc/fonts/conf.d");

// A fontconfig configuration with the system's rules whose only fonts are DejaVu Sans and DejaVu
// Sans Bold, linked into a folder of its own; set before the application reads its fonts.
void SeeDejaVuSansOnly(const QTemporaryDir &dir)
{
    const QString fonts = dir.filePath(QStringLiteral("fonts"));
    QDir().mkpath(fonts);
    for (const QString &file :
         {QStringLiteral("DejaVuSans.ttf"), QStringLiteral("DejaVuSans-Bold.ttf")}) {
        if (!QFile::link(DejaVuFolder + QLatin1Char('/') + file, fonts + QLatin1Char('/') + file))
            qFatal("no %s in %s (fonts-dejavu-core)", qPrintable(file), qPrintable(DejaVuFolder));
    }
    QFile config(dir.filePath(QStringLiteral("fonts.conf")));
    if (!config.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(config.fileName()));
    config.write(QStringLiteral("<?xml version=\"1.0\"?>\n"
                                "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                                "<fontconfig>\n"
                                "  <dir>%1</dir>\n"
                                "  <cachedir>%2</cachedir>\n"
                                "  <include ignore_missing=\"yes\">%3</include>\n"
                                "</fontconfig>\n")
                     .arg(fonts, dir.filePath(QStringLiteral("cache")), SystemRules)
                     .toUtf8());
    config.close();
    qputenv("FONTCONFIG_FILE", config.fileName().toLocal8Bit());
}

QString Shown(const QRect &rect)
{
    return QStringLiteral("%1,%2 %3x%4")
        .arg(rect.x())
        .arg(rect.y())
        .arg(rect.width())
        .arg(rect.height());
}

// Where the text of each visible label of window, as the label draws it, does not fit the label
// or runs over another visible control of the window (one that neither holds the label nor lies
// inside it).
QStringList Collisions(const QWidget *window)
{
    QList<const QWidget *> controls;
    for (const QWidget *widget : window->findChildren<QWidget *>()) {
        if (widget->window() == window && widget->isVisibleTo(window))
            controls << widget;
    }
    const auto onWindow = [window](const QWidget *widget, const QRect &rect) {
        return QRect(widget->mapTo(window, rect.topLeft()), rect.size());
    };
    QStringList found;
    for (const QWidget *widget : controls) {
        const auto *label = qobject_cast<const QLabel *>(widget);
        if (label == nullptr || label->text().isEmpty())
            continue;
        const QString name =
            label->objectName() + QStringLiteral(" \"") + label->text() + QStringLiteral("\"");
        const QFontMetrics metrics = label->fontMetrics();
        const QRect room = label->contentsRect();
        const QSize size(metrics.horizontalAdvance(label->text()), metrics.height());
        if (size.width() > room.width())
            found
                << name +
                       QStringLiteral(": %1 px of text in %2").arg(size.width()).arg(room.width());
        const QRect text = onWindow(
            label, QStyle::alignedRect(label->layoutDirection(), label->alignment(), size, room));
        for (const QWidget *other : controls) {
            if (other == label || other->isAncestorOf(label) || label->isAncestorOf(other))
                continue;
            const QRect place = onWindow(other, other->rect());
            if (place.intersects(text))
                found << name + QStringLiteral(" (at %1) over %2 (at %3)")
                                    .arg(Shown(text), other->objectName(), Shown(place));
        }
    }
    return found;
}

} // namespace

class TestFonts : public netvia::test::WindowTest
{
    Q_OBJECT

private Q_SLOTS:
    void textsStandClearWithEveryFont_data();
    void textsStandClearWithEveryFont();
};

void TestFonts::textsStandClearWithEveryFont_data()
{
    QTest::addColumn<QString>("family"); // the family the windows get
    QTest::addColumn<bool>("design");    // the design's places hold

    QTest::newRow("DejaVu Sans alone") << QStringLiteral("DejaVu Sans") << false;
    QTest::newRow("Liberation Sans") << QStringLiteral("Liberation Sans") << false;
    QTest::newRow("Wine's Tahoma") << QStringLiteral("Tahoma") << true;
}

void TestFonts::textsStandClearWithEveryFont()
{
    QFETCH(QString, family);
    QFETCH(bool, design);

    if (family == QLatin1String("Liberation Sans")) {
        for (const QString &file : {QStringLiteral("LiberationSans-Regular.ttf"),
                                    QStringLiteral("LiberationSans-Bold.ttf")}) {
            if (QFontDatabase::addApplicationFont(LiberationFolder + QLatin1Char('/') + file) < 0)
                QSKIP("fonts-liberation is not installed");
        }
    } else if (family == QLatin1String("Tahoma")) {
        if (!QFile::exists(QLatin1String(WineFontFolder) + QStringLiteral("/tahoma.ttf")))
            QSKIP("fonts-wine is not installed");
        QVERIFY(LoadDesignFont());
    }
    QApplication::setFont(NetviaFont());
    QCOMPARE(QFontInfo(NetviaFont()).family(), family);

    // A module whose details take the widest texts an address has.
    MakeLab({"192.168.100.1/24"});
    m_lab->StartSim(0, {"--ip", "192.168.100.200", "--mask", "255.255.255.0", "--gateway",
                        "192.168.100.254", "--mac", "00:1A:2B:3C:4D:01", "--name", "Modulo 123"});
    Start();
    QTRY_COMPARE(Rows()->rowCount(), 1);
    Select(0);
    QTRY_COMPARE(Control<QLabel>(QStringLiteral("lblMask"))->text(),
                 QStringLiteral("255.255.255.0"));
    QCOMPARE(QFontInfo(Control<QLabel>(QStringLiteral("Label3"))->font()).family(), family);
    QStringList found = Collisions(&Main());

    TfrmConfig *dialog = &Config();
    WhenModal look(dialog, [&] {
        found << Collisions(dialog);
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnCancel")),
                          Qt::LeftButton);
    });
    auto *configure = Control<QPushButton>(QStringLiteral("btnConfig"));
    QTRY_VERIFY(configure->isEnabled());
    QTest::mouseClick(configure, Qt::LeftButton);
    QCOMPARE(look.shown, 1);
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));

    if (design) {
        // The details' values where the design has them, their captions before them.
        for (const char *value : {"lblIp", "lblMask", "lblGateway"})
            QCOMPARE(Control<QLabel>(QLatin1String(value))->x(), 138);
        QCOMPARE(Control<QLabel>(QStringLiteral("Label1"))->x(), 30);
        QCOMPARE(Control<QLabel>(QStringLiteral("Label3"))->x(), 8);
        QCOMPARE(Control<QLabel>(QStringLiteral("Label5"))->x(), 38);
        QCOMPARE(dialog->findChild<QLineEdit *>(QStringLiteral("edtDeviceName"))->geometry(),
                 QRect(90, 98, 153, 21));
    }
}

int main(int argc, char *argv[])
{
    netvia::test::RequirePrivateNetworkNamespace();
    const QTemporaryDir fonts;
    SeeDejaVuSansOnly(fonts);
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("NetviaTest"));
    QCoreApplication::setApplicationName(QStringLiteral("ui_fonts"));
    QApplication app(argc, argv);
    TestFonts test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_fonts.moc"
