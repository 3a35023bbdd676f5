// The program's entry: the three windows, then the message loop until the main window closes.

#include "Appearance.h"
#include "Language.h"
#include "UNetvia.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setFont(netvia::ui::NetviaFont());
    QApplication::setWindowIcon(netvia::ui::NetviaIcon());
    // The language is chosen once, before any window exists: every text is set at creation.
    netvia::ui::InstallTranslations();

    auto windows = netvia::ui::CreateNetviaWindows();
    if (!windows)
        return 1;
    windows->frmNetvia->show();
    return app.exec();
}
