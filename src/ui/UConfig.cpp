#include "UConfig.h"

namespace netvia::ui {

TfrmConfig::TfrmConfig(NetviaHost &host, QWidget *parent)
    : QDialog(parent)
    , m_host(host)
{
    setObjectName(QStringLiteral("frmConfig"));
}

} // namespace netvia::ui
