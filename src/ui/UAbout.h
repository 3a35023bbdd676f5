#pragma once
// The About box: name, version, build date and the maker's contact details.

#include "Language.h"

#include <QDialog>
#include <QLocale>
#include <QString>
#include <QUrl>

#include <functional>

class QLabel;
class QPushButton;
class QFrame;

namespace netvia::ui {

// Opens an address in the user's browser; false when no browser could be started.
using UrlOpener = std::function<bool(const QUrl &)>;

// Opens url with open; when that fails, says so in an error box over parent.
void OpenInBrowser(QWidget *parent, const UrlOpener &open, const QUrl &url);

// The date of the file's last modification, local time, written as the windows' language writes
// dates, with a four-digit year ("dd/mm/yyyy" in Portuguese, "m/d/yyyy" in English); empty when
// it cannot be read.
QString FileDateText(const QString &path, const QLocale &language = WindowsLanguage());

class TfrmAbout final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfrmAbout)
public:
    static constexpr const char *CompanyName = "Quobit Tecnologia Exemplo Ltda.";
    static constexpr const char *WebAddress = "www.quobit.example";
    static constexpr const char *SupportPhone = "(00) 5555-0100";

    // version is the main window's; openUrl defaults to the default browser.
    explicit TfrmAbout(const QString &version, UrlOpener openUrl = {}, QWidget *parent = nullptr);

    void FormCreate();
    void btnOkClick();
    void lblLinkMouseMove();
    void lblLinkMouseLeave();
    void lblLinkClick();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QString m_version;
    UrlOpener m_openUrl;

    QFrame *Panel1 = nullptr;
    QLabel *Image1 = nullptr;
    QLabel *lblPrjName = nullptr;
    QLabel *lblVersion = nullptr;
    QLabel *lblDateCompile = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label4 = nullptr;
    QLabel *Label5 = nullptr;
    QLabel *lblLink = nullptr;
    QLabel *Label7 = nullptr;
    QPushButton *btnOk = nullptr;
};

} // namespace netvia::ui
