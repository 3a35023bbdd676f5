// The main window's status line: the count of the modules listed, and an operation's progress
// or outcome beside it.

#include "UNetvia.h"
#include "UNetviaParts.h"

namespace netvia::ui {

std::size_t TfrmNetvia::SilentRows() const
{
    if (!m_engine->Watching() || m_engine->Watched()->GoneCount() == 0)
        return 0;
    std::size_t silent = 0;
    for (std::size_t i = 0; i < Devices().size(); ++i)
        silent += m_engine->SilentSince(i).has_value();
    return silent;
}

void TfrmNetvia::ShowCount()
{
    const std::size_t modules = Devices().size();
    const int off = m_model->OffNetworkRows();
    const std::size_t addresses = Devices().DuplicateAddresses();
    const std::size_t clones = Devices().DuplicateMacs();
    QString text = (modules == 1 ? tr("%1 módulo") : tr("%1 módulos")).arg(modules);
    if (!m_sorted->Filter().isEmpty())
        text = (modules == 1 ? tr("%1 de %2 módulo") : tr("%1 de %2 módulos"))
                   .arg(m_sorted->rowCount())
                   .arg(modules);
    // Watched, how many of them stopped answering.
    if (m_engine->Watching())
        text += tr(", %1 sem resposta").arg(SilentRows());
    if (off > 0)
        text += tr(", %1 fora da rede do PC").arg(off);
    if (addresses > 0) {
        text += (addresses == 1 ? tr(", %1 endereço duplicado") : tr(", %1 endereços duplicados"))
                    .arg(addresses);
    }
    if (clones > 0)
        text += (clones == 1 ? tr(", %1 MAC duplicado") : tr(", %1 MACs duplicados")).arg(clones);
    // Beside an operation's outcome, in the second field; alone, in the first.
    StatusLabel *panel = m_statusHeld ? CountPanel : StatusPanel;
    if (panel->text() != text)
        panel->Show(text);
    CountPanel->setVisible(m_statusHeld);
    if (!m_statusHeld)
        CountPanel->Show({});
}

void TfrmNetvia::ShowStatus(const QString &text)
{
    m_statusHeld = true;
    StatusPanel->Show(text);
    ShowCount();
}

QString TfrmNetvia::StatusText() const
{
    return StatusPanel->text();
}

QString TfrmNetvia::CountText() const
{
    return CountPanel->text();
}

} // namespace netvia::ui
