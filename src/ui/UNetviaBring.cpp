// "Trazer para a rede do PC…": the list menu's entry for a module on none of the PC's networks,
// the choice of network, and the neighbour probe for a free address on it.

#include "UNetvia.h"

#include "MessageBox.h"
#include "netutil/Addresses.h"
#include "netutil/Neighbours.h"
#include "protocol/DeviceInfo.h"

#include <QAction>
#include <QMenu>
#include <QProgressDialog>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>

namespace netvia::ui {

std::vector<QuobitUtils::InterfaceEntry> TfrmNetvia::AnsweringCardNetworks(std::size_t record) const
{
    const std::string card = m_engine->InterfaceName(record);
    std::vector<QuobitUtils::InterfaceEntry> networks;
    if (card.empty())
        return networks; // no card known: nowhere it is sure to be reached
    for (QuobitUtils::InterfaceEntry &entry : PcNetworks()) {
        if (entry.name == card)
            networks.push_back(std::move(entry));
    }
    return networks;
}

std::vector<QuobitUtils::InterfaceEntry> TfrmNetvia::PcNetworks() const
{
    std::vector<QuobitUtils::InterfaceEntry> networks;
    try {
        for (QuobitUtils::InterfaceEntry &entry : m_options.interfaces()) {
            if (!entry.loopback && ParseDotted(entry.ip) && ParseDotted(entry.mask))
                networks.push_back(std::move(entry));
        }
    } catch (const std::exception &) {
        // Without the list there is nowhere to offer; the menu goes without the entry.
    }
    return networks;
}

QMenu *TfrmNetvia::ListMenu()
{
    tmrUpdateInterfaceTimer(); // the commands as the selection stands now
    for (QAction *item : mnuList->actions()) {
        if (item->property("bring").toBool()) {
            mnuList->removeAction(item);
            // A submenu's action belongs to the submenu, which goes with it.
            if (QMenu *choices = item->menu())
                choices->deleteLater();
            else
                item->deleteLater();
        }
    }
    const int record = SelectedRecord();
    if (record < 0 || m_engine->Image(static_cast<std::size_t>(record)) != RowImage::OffNetwork)
        return mnuList;

    // A module on none of the networks of the card it answered on: a way to bring it onto one
    // of them. Another card's network would leave it where nothing the PC sends reaches it.
    const std::vector<QuobitUtils::InterfaceEntry> networks =
        AnsweringCardNetworks(static_cast<std::size_t>(record));
    if (networks.empty())
        return mnuList;
    QAction *before = mnuList->actions().value(3); // the separator after the module's commands
    const QString text = tr("&Trazer para a rede do PC…");
    QAction *bring = nullptr;
    if (networks.size() == 1) {
        bring = new QAction(text, mnuList);
        const QuobitUtils::InterfaceEntry network = networks.front();
        connect(bring, &QAction::triggered, this,
                [this, record, network] { BringToNetwork(record, network); });
    } else {
        auto *choices = new QMenu(text, mnuList);
        choices->setObjectName(QStringLiteral("mnuBring"));
        for (const QuobitUtils::InterfaceEntry &network : networks) {
            const std::string where =
                NetworkText(*ParseDotted(network.ip), *ParseDotted(network.mask));
            QString label = QString::fromStdString(where);
            if (!network.name.empty())
                label += QStringLiteral(" (%1)").arg(QString::fromStdString(network.name));
            QAction *choice = choices->addAction(label);
            connect(choice, &QAction::triggered, this,
                    [this, record, network] { BringToNetwork(record, network); });
        }
        bring = choices->menuAction();
    }
    bring->setObjectName(QStringLiteral("actBring"));
    bring->setProperty("bring", true);
    mnuList->insertAction(before, bring);
    return mnuList;
}

void TfrmNetvia::BringToNetwork(int record, const QuobitUtils::InterfaceEntry &network)
{
    Guarded(this, [this, record, network] {
        if (record < 0 || static_cast<std::size_t>(record) >= Devices().size())
            return;
        const Octets pc = *ParseDotted(network.ip);
        const Octets mask = *ParseDotted(network.mask);
        // Free: held by no listed module nor by the PC.
        std::vector<Octets> taken;
        for (std::size_t i = 0; i < Devices().size(); ++i)
            taken.push_back(m_engine->Settings(i).ip);
        for (const QuobitUtils::InterfaceEntry &entry : m_options.interfaces()) {
            if (const auto own = ParseDotted(entry.ip))
                taken.push_back(*own);
        }
        // Free: held by no listed module, by the PC, nor by any other host that answers on the
        // network (a router, a printer, the segment's own interface), which a "SETUP" does not
        // reach. Each candidate is asked for in turn, off this thread: up to 32 probes of
        // ProbeWait each, which the user may cancel.
        const QString where = QString::fromStdString(NetworkText(pc, mask));
        std::optional<Octets> free;
        if (!ProbeFreeAddress(pc, mask, std::move(taken), where, free))
            return; // cancelled
        if (!free) {
            ShowMessage(this, MessageIcon::Error,
                        tr("Não há endereço livre na rede %1")
                            .arg(QString::fromStdString(NetworkText(pc, mask))));
            return;
        }

        TDevideInfo device = Devices()[static_cast<std::size_t>(record)];
        // The gateway: the card's own on that network; where it has none, the user chooses one
        // (the PC itself routes nothing, so its address is never proposed).
        std::optional<Octets> gateway = DefaultGateway(network.name, network.index);
        const std::uint32_t net = ToNumber(pc) & ToNumber(mask);
        if (gateway && ((ToNumber(*gateway) & ToNumber(mask)) != net || *gateway == pc))
            gateway.reset();
        for (std::size_t i = 0; i < 4; ++i) {
            device.Ip[i] = std::to_string((*free)[i]);
            device.Mask[i] = std::to_string(mask[i]);
            device.Gateway[i] = gateway ? std::to_string((*gateway)[i]) : std::string();
        }
        Configure(device, m_engine->Settings(static_cast<std::size_t>(record)));
    });
}

bool TfrmNetvia::ProbeFreeAddress(const Octets &pc, const Octets &mask, std::vector<Octets> taken,
                                  const QString &where, std::optional<Octets> &free)
{
    struct Probe
    {
        std::atomic<bool> cancelled{false};
        std::optional<Octets> free;
    };
    auto probe = std::make_shared<Probe>();
    QProgressDialog waiting(tr("Procurando um endereço livre na rede %1…").arg(where),
                            tr("Cancelar"), 0, 0, this);
    waiting.setObjectName(QStringLiteral("dlgProbe"));
    waiting.setWindowTitle(tr("Trazer para a rede do PC"));
    waiting.setWindowModality(Qt::WindowModal);
    waiting.setMinimumDuration(0);
    waiting.setAutoReset(false);
    waiting.setAutoClose(false);
    std::thread worker([probe, pc, mask, taken = std::move(taken), dialog = &waiting]() mutable {
        constexpr int MostProbes = 32;
        for (int i = 0; i < MostProbes && !probe->cancelled; ++i) {
            std::optional<Octets> candidate = FreeAddress(pc, mask, taken);
            if (!candidate || !AddressAnswers(*candidate, ProbeWait)) {
                probe->free = candidate;
                break;
            }
            taken.push_back(*candidate);
        }
        // Dropped if the dialog is already gone.
        QMetaObject::invokeMethod(
            dialog, [dialog] { dialog->done(QDialog::Accepted); }, Qt::QueuedConnection);
    });
    const bool done = waiting.exec() == QDialog::Accepted && !waiting.wasCanceled();
    probe->cancelled = true;
    worker.join(); // at most one probe's wait
    if (!done)
        return false;
    free = probe->free;
    return true;
}

} // namespace netvia::ui
