/*
 * Shows the product's name, version, build date and contact details in a fixed-size box, and opens
 * the maker's site from a link. The constructor builds and places the widgets by pixel, then calls
 * FormCreate for the texts worked out at run time. The link is a plain label whose mouse events
 * reach eventFilter, which hands them to the lblLink handlers. A click goes through OpenInBrowser
 * and the stored opener, so a caller can put its own function in place of the default browser.
 */
#include "UAbout.h"

#include "Appearance.h"
#include "MessageBox.h"
#include "OpenBrowser.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>

namespace netvia::ui {

namespace {

void SetTextColour(QLabel *label, const QColor &colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

} // namespace

// The opener must hold a callable: an empty std::function throws when called. The dialog sees to
// this in its constructor.
void OpenInBrowser(QWidget *parent, const UrlOpener &open, const QUrl &url)
{
    if (!open(url)) {
        ShowMessage(
            parent, MessageIcon::Error,
            TfrmAbout::tr("Não foi possível abrir o navegador para %1").arg(url.toString()));
    }
}

QString FileDateText(const QString &path, const QLocale &language)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    QString pattern = language.dateFormat(QLocale::ShortFormat);
    // A whole run of "y" is replaced at once, so "dd/MM/yy" becomes "dd/MM/yyyy" and a pattern
    // that has four already stays as it is.
    pattern.replace(QRegularExpression(QStringLiteral("y+")), QStringLiteral("yyyy"));
    return language.toString(info.lastModified().date(), pattern);
}

TfrmAbout::TfrmAbout(const QString &version, UrlOpener openUrl, QWidget *parent)
    : QDialog(parent)
    , m_version(version)
    , m_openUrl(std::move(openUrl))
{
    if (!m_openUrl)
        m_openUrl = OpenInDefaultBrowser;

    setObjectName(QStringLiteral("frmAbout"));
    setFont(NetviaFont());
    setWindowIcon(NetviaIcon());
    // CustomizeWindowHint drops the default title bar hints, leaving just the ones named here.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(416, 187);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(0, 0, 417, 153);
    // A plain child frame paints no background of its own; without this the white palette would
    // not show.
    Panel1->setAutoFillBackground(true);
    QPalette white = Panel1->palette();
    white.setColor(QPalette::Window, Qt::white);
    // Set along with the white, so that the labels stay readable when the system theme has light
    // text.
    white.setColor(QPalette::WindowText, Qt::black);
    Panel1->setPalette(white);

    Image1 = new QLabel(Panel1);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(6, 6, 113, 141);
    Image1->setScaledContents(true);
    Image1->setPixmap(RenderPicture(QStringLiteral("about-picture"), {113, 141}));
    Image1->setAccessibleName(tr("Conversor TCP/IP - Serial"));

    lblPrjName = PlaceLabel(Panel1, "lblPrjName", 128, 6, QStringLiteral("Quobit - Netvia"));
    QFont title = lblPrjName->font();
    title.setBold(true);
    title.setPixelSize(18);
    lblPrjName->setFont(title);
    // The label was sized for the smaller font and would cut the title off.
    lblPrjName->adjustSize();

    lblVersion = PlaceLabel(Panel1, "lblVersion", 128, 32, {});
    lblDateCompile = PlaceLabel(Panel1, "lblDateCompile", 128, 46, {});

    const int textWidth = 416 - 128; // up to the box's right edge
    Label1 = PlaceLabel(Panel1, "Label1", 128, 72,
                        tr("Software de configuração dos conversores TCP/IP - Serial"));
    if (Label1->width() > textWidth) {
        // A wider font than the original one: wrap onto the free line below.
        Label1->setWordWrap(true);
        // The width is fixed first, then the height that the wrapped text needs at that width of
        // 288 pixels.
        Label1->setFixedWidth(textWidth);
        Label1->setFixedHeight(Label1->heightForWidth(textWidth));
    }
    Label4 = PlaceLabel(Panel1, "Label4", 128, 100, QString::fromUtf8(CompanyName));
    Label5 = PlaceLabel(Panel1, "Label5", 128, 116, tr("Visite:"));
    lblLink = PlaceLabel(Panel1, "lblLink", 160, 116, QString::fromUtf8(WebAddress));
    // Without tracking, a label gets mouse moves only while a button is held.
    lblLink->setMouseTracking(true);
    lblLink->installEventFilter(this);
    lblLink->setAccessibleDescription(tr("Abre o site no navegador"));
    Label7 = PlaceLabel(Panel1, "Label7", 128, 132,
                        tr("Suporte Técnico: %1").arg(QString::fromUtf8(SupportPhone)));

    btnOk = new QPushButton(tr("Ok"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setGeometry(318, 158, 89, 25);
    btnOk->setDefault(true);
    connect(btnOk, &QPushButton::clicked, this, &TfrmAbout::btnOkClick);

    // Comes last, as it writes into labels created above.
    FormCreate();
}

void TfrmAbout::FormCreate()
{
    setWindowTitle(tr("Sobre - Quobit Netvia"));
    lblVersion->setText(tr("Versão: v%1").arg(m_version));
    lblVersion->adjustSize();
    lblDateCompile->setText(
        tr("Data de Compilação: %1").arg(FileDateText(QCoreApplication::applicationFilePath())));
    lblDateCompile->adjustSize();
}

void TfrmAbout::btnOkClick()
{
    accept();
}

void TfrmAbout::lblLinkMouseMove()
{
    SetTextColour(lblLink, Qt::blue);
    lblLink->setCursor(Qt::PointingHandCursor);
}

void TfrmAbout::lblLinkMouseLeave()
{
    // Black is the text colour the panel's palette gave the label.
    SetTextColour(lblLink, Qt::black);
    lblLink->unsetCursor();
}

void TfrmAbout::lblLinkClick()
{
    // WebAddress carries no scheme, and without one the URL would be a relative one.
    OpenInBrowser(this, m_openUrl, QUrl(QStringLiteral("http://") + QString::fromUtf8(WebAddress)));
}

bool TfrmAbout::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == lblLink) {
        switch (event->type()) {
        case QEvent::MouseMove:
        case QEvent::Enter:
            lblLinkMouseMove();
            break;
        case QEvent::Leave:
            lblLinkMouseLeave();
            break;
        // The label keeps the mouse while the button is held, so a release outside it arrives here
        // too; the position check lets the user drag off the link to cancel.
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton
                && lblLink->rect().contains(static_cast<QMouseEvent *>(event)->position().toPoint()))
                lblLinkClick();
            break;
        default:
            break;
        }
    }
    // The event is passed on, so the label still handles it itself.
    return QDialog::eventFilter(watched, event);
}

} // namespace netvia::ui
