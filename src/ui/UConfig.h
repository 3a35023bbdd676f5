#pragma once
// Placeholder until the configuration dialog lands.

#include "NetviaHost.h"
#include "protocol/DeviceInfo.h"

#include <QDialog>

namespace netvia::ui {

class TfrmConfig final : public QDialog
{
    Q_OBJECT
public:
    TfrmConfig(NetviaHost &host, QWidget *parent = nullptr);
    netvia::TDevideInfo Device;

private:
    NetviaHost &m_host;
};

} // namespace netvia::ui
