// The main window's export: the list, in the order shown, written to a CSV or JSON file in the
// command line's layouts.

#include "UNetvia.h"

#include "MessageBox.h"
#include "inventory/Output.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace netvia::ui {

std::vector<int> TfrmNetvia::RecordsInViewOrder() const
{
    std::vector<int> records;
    records.reserve(static_cast<std::size_t>(m_sorted->rowCount()));
    for (int row = 0; row < m_sorted->rowCount(); ++row)
        records.push_back(RecordOf(m_sorted->index(row, 0)));
    return records;
}

void TfrmNetvia::ExportList()
{
    Guarded(this, [this] {
        QString path;
        // The first export opens in the user's documents (the working folder is the programs'
        // own when started from a shortcut, where a user cannot write), the next where the last
        // one went.
        const QString folder =
            m_exportFolder.isEmpty()
                ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                : m_exportFolder;
        const QString proposed = folder.isEmpty()
                                     ? QStringLiteral("netvia.csv")
                                     : QDir(folder).filePath(QStringLiteral("netvia.csv"));
        if (m_options.chooseExportFile) {
            path = m_options.chooseExportFile(this, proposed);
        } else {
            QFileDialog chooser(this, tr("Exportar lista"));
            chooser.setAcceptMode(QFileDialog::AcceptSave);
            const QStringList filters{tr("CSV (*.csv)"), tr("JSON (*.json)")};
            chooser.setNameFilters(filters);
            chooser.setDefaultSuffix(QStringLiteral("csv"));
            connect(&chooser, &QFileDialog::filterSelected, &chooser,
                    [&chooser, filters](const QString &filter) {
                        chooser.setDefaultSuffix(filter == filters.back() ? QStringLiteral("json")
                                                                          : QStringLiteral("csv"));
                    });
            if (!folder.isEmpty())
                chooser.setDirectory(folder);
            chooser.selectFile(QStringLiteral("netvia.csv"));
            if (chooser.exec() == QDialog::Accepted && !chooser.selectedFiles().isEmpty())
                path = chooser.selectedFiles().front();
        }
        if (path.isEmpty())
            return;

        // The same layouts as the command line's discover --csv and --json.
        std::vector<inventory::ModuleRow> rows;
        for (const int record : RecordsInViewOrder()) {
            const auto index = static_cast<std::size_t>(record);
            rows.push_back({m_engine->Settings(index),
                            m_engine->Image(index) == RowImage::OnNetwork,
                            m_engine->InterfaceName(index)});
        }
        const bool json = path.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive);
        // The separator follows the language: Excel in Brazil opens ';' in columns (the comma
        // is its decimal mark) and wants the byte order mark to read UTF-8.
        const QString separator = tr(";", "CSV separator of the exported list");
        const char sep = separator == QStringLiteral(",") ? ',' : ';';
        // A Portuguese window heads the columns with its own captions (the plan reader reads them
        // back); the English one with the keys, as discover --csv does. JSON keeps its keys.
        const inventory::Header header =
            tr("captions",
               "Header of the exported list: \"captions\" names the columns as the "
               "Portuguese windows do, \"keys\" by the keys scripts read") == QStringLiteral("keys")
                ? inventory::Header::Keys
                : inventory::Header::Portuguese;
        const std::string text = json ? inventory::JsonDocument(rows)
                                      : inventory::CsvDocument(rows, sep, sep == ';', header);

        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(text.data(), static_cast<qint64>(text.size())) !=
                static_cast<qint64>(text.size()) ||
            !file.commit()) {
            ShowMessage(this, MessageIcon::Error,
                        tr("Não foi possível gravar %1: %2").arg(path, file.errorString()));
            return;
        }
        m_exportFolder = QFileInfo(path).absolutePath();
        ShowStatus(tr("Lista exportada para %1").arg(QDir::toNativeSeparators(path)));
    });
}

} // namespace netvia::ui
