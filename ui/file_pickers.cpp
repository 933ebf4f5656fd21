#include "ui/file_pickers.h"

#include <QFileDialog>
#include <QRegularExpression>

#include "platform/window/message_loop.h"

namespace {

std::function<void(QFileDialog&)>& Hook() {
    static std::function<void(QFileDialog&)> hook;
    return hook;
}

std::vector<std::pair<std::wstring, std::wstring>> SplitFilter(const std::wstring& filter) {
    std::vector<std::wstring> parts;
    size_t start = 0;
    while (start < filter.size()) {
        const size_t end = filter.find(L'\0', start);
        if (end == start || end == std::wstring::npos) break;  // the closing NUL ends the list
        parts.push_back(filter.substr(start, end - start));
        start = end + 1;
    }
    std::vector<std::pair<std::wstring, std::wstring>> pairs;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) pairs.emplace_back(parts[i], parts[i + 1]);
    return pairs;
}

// The first extension of a Qt name filter ("Playlists (*.m3u)" gives "m3u").
QString FirstExtension(const QString& nameFilter) {
    static const QRegularExpression pattern(QStringLiteral("\\*\\.([A-Za-z0-9_]+)"));
    const QRegularExpressionMatch match = pattern.match(nameFilter);
    return match.hasMatch() ? match.captured(1) : QString();
}

// Runs the dialog modally in a nested loop; true when it was accepted.
bool RunPicker(QFileDialog& dialog, OpenPickerSlot& open) {
    win::ModalLoop loop;
    QObject::connect(&dialog, &QDialog::finished, &dialog, [&loop] { loop.Exit(); });
    dialog.setWindowModality(Qt::ApplicationModal);
    open = &dialog;
    dialog.show();
    if (Hook()) {
        QPointer<QFileDialog> guard(&dialog);
        win::PostCall([guard] {
            if (guard && guard->isVisible() && Hook()) Hook()(*guard);
        });
    }
    const bool quit = loop.Run() != win::ModalLoop::End::Exited;
    open = nullptr;
    dialog.hide();
    return !quit && dialog.result() == QDialog::Accepted;
}

}  // namespace

QStringList NameFiltersFromList(const std::wstring& filter) {
    QStringList out;
    for (const auto& [description, patterns] : SplitFilter(filter)) {
        QStringList globs;
        for (const QString& glob : QString::fromStdWString(patterns).split(u';', Qt::SkipEmptyParts))
            globs << (glob == QStringLiteral("*.*") ? QStringLiteral("*") : glob.trimmed());
        // Qt shows the patterns in parentheses after the description; a description that
        // names them itself loses its own copy.
        QString text = QString::fromStdWString(description).trimmed();
        static const QRegularExpression ownPatterns(QStringLiteral("\\s*\\([^()]*\\)$"));
        text.remove(ownPatterns);
        out << text + QStringLiteral(" (") + globs.join(u' ') + QStringLiteral(")");
    }
    return out;
}

std::vector<std::wstring> PickOpenFiles(QWidget* owner, const std::wstring& filter, int filterIndex,
                                        OpenPickerSlot& open) {
    QFileDialog dialog(owner);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    const QStringList filters = NameFiltersFromList(filter);
    dialog.setNameFilters(filters);
    if (filterIndex >= 1 && filterIndex <= filters.size()) dialog.selectNameFilter(filters[filterIndex - 1]);
    std::vector<std::wstring> paths;
    if (!RunPicker(dialog, open)) return paths;
    for (const QString& file : dialog.selectedFiles()) paths.push_back(file.toStdWString());
    return paths;
}

std::wstring PickSaveFile(QWidget* owner, const std::wstring& filter, const std::wstring& defaultExtension,
                          const std::wstring& proposedName, OpenPickerSlot& open) {
    QFileDialog dialog(owner);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters(NameFiltersFromList(filter));
    dialog.setDefaultSuffix(QString::fromStdWString(defaultExtension));
    // As the system's save dialog does: the chosen filter's extension is the default one.
    QObject::connect(
        &dialog, &QFileDialog::filterSelected, &dialog, [&dialog, defaultExtension](const QString& f) {
            const QString extension = FirstExtension(f);
            dialog.setDefaultSuffix(extension.isEmpty() ? QString::fromStdWString(defaultExtension)
                                                        : extension);
        });
    if (!proposedName.empty()) dialog.selectFile(QString::fromStdWString(proposedName));
    if (!RunPicker(dialog, open)) return {};
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? std::wstring() : files.front().toStdWString();
}

std::wstring PickFolder(QWidget* owner, const std::wstring& title, const std::wstring& startFolder,
                        OpenPickerSlot& open) {
    QFileDialog dialog(owner, QString::fromStdWString(title));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (!startFolder.empty()) dialog.setDirectory(QString::fromStdWString(startFolder));
    if (!RunPicker(dialog, open)) return {};
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? std::wstring() : files.front().toStdWString();
}

void SetFilePickerHook(std::function<void(QFileDialog&)> hook) {
    Hook() = std::move(hook);
}
