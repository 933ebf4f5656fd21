#include "ui/file_pickers.h"

#include <QApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLayout>
#include <QLocale>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeView>
#include <algorithm>

#include "core/settings.h"
#include "platform/window/message_loop.h"
#include "platform/window/placement.h"
#include "ui/dialog_template.h"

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

// Sizes and dates in the language of the program: Qt's file model writes them in the system's
// locale, whatever language the program speaks. Drawn so by the detail list rather than given by
// a proxy model: the picker matches the names typed into it against its list's selection by the
// file model's own entries, and behind a proxy every other name typed was unselected again, so
// "a.mp3" "b.mp3" "c.mp3" typed in brought back one or two of the files.
class LocalisedFiles : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        const auto* files = qobject_cast<const QFileSystemModel*>(index.model());
        if (!files) return;
        if (index.column() == kSize && !files->isDir(index)) {
            option->text = QLocale().formattedDataSize(files->size(index));
        } else if (index.column() == kDate) {
            const QDateTime modified = files->lastModified(index);
            if (modified.isValid()) option->text = QLocale().toString(modified, QLocale::ShortFormat);
        }
    }

private:
    static constexpr int kSize = 1;
    static constexpr int kDate = 3;
};

QTreeView* DetailList(QFileDialog& dialog) {
    return dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
}

// Widths that show the list's columns whole for typical entries, before any entry is listed:
// the heading, and a large size, an audio file's type and a date as the program's language
// writes them.
std::vector<int> ExpectedColumnWidths(QTreeView& list) {
    const QFontMetrics metrics(list.font());
    const int margin = 2 * list.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &list) + 8;
    const QLocale locale;
    int type = 0;
    const QMimeDatabase mimes;
    for (const char* name :
         {"inode/directory", "audio/x-wav", "audio/flac", "audio/mpeg", "audio/x-vorbis+ogg", "audio/x-ape",
          "audio/x-wavpack", "audio/x-musepack", "audio/x-ms-wma"})
        type = std::max(
            type, metrics.horizontalAdvance(mimes.mimeTypeForName(QString::fromLatin1(name)).comment()));
    const int samples[] = {
        metrics.horizontalAdvance(QStringLiteral("w")) * 26,
        metrics.horizontalAdvance(locale.formattedDataSize(1000LL * 1024 * 1024 - 10 * 1024)),  // 999.99 MiB
        type,
        metrics.horizontalAdvance(
            locale.toString(QDateTime(QDate(2000, 12, 28), QTime(22, 59, 59)), QLocale::ShortFormat)),
    };
    std::vector<int> widths;
    QHeaderView* header = list.header();
    for (int column = 0; column < header->count(); ++column) {
        const int sample = column < 4 ? samples[column] + margin : 0;
        widths.push_back(std::max(header->sectionSizeHint(column), sample));
    }
    return widths;
}

// The entries measured in a large folder: the columns show those whole.
constexpr int kMeasuredRows = 1000;

// The width the column's entries need, each as the list draws it. Measured on the model: the view
// knows only the rows it has laid out, which may still be those of the folder shown before.
int ContentWidth(QTreeView& list, int column) {
    QAbstractItemModel* model = list.model();
    const QModelIndex root = list.rootIndex();
    const int rows = std::min(model->rowCount(root), kMeasuredRows);
    int widest = 0;
    for (int row = 0; row < rows; ++row)
        widest = std::max(widest, list.sizeHintForIndex(model->index(row, column, root)).width());
    return widest;
}

// Fits the detail list's columns to what they show: the size, type and date columns as wide as
// their widest entry and heading (typical entries while the folder is still being read), the
// name column the rest of the list, at least a short name.
void FitColumns(QTreeView& list) {
    QHeaderView* header = list.header();
    if (header->count() < 2 || !list.model()) return;
    const bool listed = list.model()->rowCount(list.rootIndex()) > 0;
    const std::vector<int> expected = ExpectedColumnWidths(list);
    int others = 0;
    for (int column = 1; column < header->count(); ++column) {
        if (header->isSectionHidden(column)) continue;
        const int need = listed ? std::max(header->sectionSizeHint(column), ContentWidth(list, column))
                                : expected[static_cast<size_t>(column)];
        header->resizeSection(column, need);
        others += need;
    }
    const int shortName = list.fontMetrics().horizontalAdvance(QStringLiteral("w")) * 12;
    header->resizeSection(0, std::max(shortName, list.viewport()->width() - others));
}

// Keeps the detail list's columns fitted to what it shows as the picker reads a folder (its
// entries, then their sizes and types, come in parts) and as the user goes to another, until the
// user sizes a column by hand: from then on the widths are the user's.
class ColumnFitter : public QObject {
public:
    ColumnFitter(QFileDialog& dialog, QTreeView& list) : QObject(&list), list_(list) {
        list.header()->viewport()->installEventFilter(this);
        QAbstractItemModel* model = list.model();
        const auto fit = [this] { Schedule(); };
        connect(model, &QAbstractItemModel::rowsInserted, this, fit);
        connect(model, &QAbstractItemModel::dataChanged, this, fit);
        connect(model, &QAbstractItemModel::layoutChanged, this, fit);
        connect(model, &QAbstractItemModel::modelReset, this, fit);
        // A folder the picker has read already (to offer completions of a typed path) comes into
        // the list without any change of the model.
        if (auto* files = dialog.findChild<QFileSystemModel*>()) {
            connect(files, &QFileSystemModel::rootPathChanged, this, fit);
            connect(files, &QFileSystemModel::directoryLoaded, this, fit);
        }
    }

    void FitNow() {
        if (!byHand_) FitColumns(list_);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)
            byHand_ = true;
        return QObject::eventFilter(watched, event);
    }

private:
    // Once per batch of changes, when the queue next runs (after the list has sorted them).
    void Schedule() {
        if (pending_ || byHand_) return;
        pending_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                pending_ = false;
                FitNow();
            },
            Qt::QueuedConnection);
    }

    QTreeView& list_;
    bool pending_ = false;
    bool byHand_ = false;
};

// The size the picker opens at: the one the user last gave a picker, else one where the detail
// list shows every column whole; never larger than the work area.
QSize OpeningSize(QFileDialog& dialog, IKoSettings* settings) {
    QSize size = dialog.size();
    if (QTreeView* list = DetailList(dialog)) {
        if (dialog.layout()) dialog.layout()->activate();
        int need = 0;
        for (int width : ExpectedColumnWidths(*list)) need += width;
        const int room = list->viewport()->width();
        if (need > room) size.rwidth() += need - room;
    }
    if (settings) {
        const int width = settings->GetInt(kFilePickerWidthSetting, 0);
        const int height = settings->GetInt(kFilePickerHeightSetting, 0);
        if (width > 0 && height > 0) size = QSize(width, height);
    }
    const QRect work = win::WorkAreaOf(dialog);
    if (work.isValid()) size = size.boundedTo(work.size() * 9 / 10);
    return size.expandedTo(dialog.minimumSizeHint());
}

// Readies a picker drawn by Qt's own widgets (a desktop's native picker has none of them); the
// fitter of its list's columns, null without one.
ColumnFitter* PrepareWidgets(QFileDialog& dialog, IKoSettings* settings) {
    QTreeView* list = DetailList(dialog);
    if (!list) return nullptr;
    // A skin pads buttons for text; the picker's small image buttons have no room for padding,
    // and their images would be cut away entirely.
    if (!qApp->styleSheet().isEmpty()) dialog.setStyleSheet(QStringLiteral("QToolButton { padding: 0px; }"));
    list->setItemDelegate(new LocalisedFiles(list));
    auto* fitter = new ColumnFitter(dialog, *list);
    dialog.resize(OpeningSize(dialog, settings));
    return fitter;
}

// Over its owner and inside the work area of its screen, made smaller where the area is (a large
// font or scale, a size kept from a larger screen).
void Place(QFileDialog& dialog) {
    dialog.ensurePolished();
    if (dialog.layout()) dialog.layout()->activate();
    KoCenterOverOwner(dialog);
}

// Runs the dialog modally in a nested loop; true when it was accepted. A size the user gave
// the picker is kept for the next one.
bool RunPicker(QFileDialog& dialog, OpenPickerSlot& open, IKoSettings* settings) {
    ColumnFitter* fitter = PrepareWidgets(dialog, settings);
    Place(dialog);
    const QSize opened = dialog.size();
    win::ModalLoop loop;
    QObject::connect(&dialog, &QDialog::finished, &dialog, [&loop] { loop.Exit(); });
    dialog.setWindowModality(Qt::ApplicationModal);
    open = &dialog;
    dialog.show();
    if (fitter) fitter->FitNow();
    if (Hook()) {
        QPointer<QFileDialog> guard(&dialog);
        win::PostCall([guard] {
            if (guard && guard->isVisible() && Hook()) Hook()(*guard);
        });
    }
    const bool quit = loop.Run() != win::ModalLoop::End::Exited;
    open = nullptr;
    if (settings && DetailList(dialog) && dialog.size() != opened) {
        settings->SetInt(kFilePickerWidthSetting, dialog.width());
        settings->SetInt(kFilePickerHeightSetting, dialog.height());
    }
    dialog.hide();
    return !quit && dialog.result() == QDialog::Accepted;
}

// Each pattern once, in order.
QStringList Globs(const std::wstring& patterns) {
    QStringList globs;
    for (const QString& part : QString::fromStdWString(patterns).split(u';', Qt::SkipEmptyParts)) {
        const QString glob = part.trimmed() == QStringLiteral("*.*") ? QStringLiteral("*") : part.trimmed();
        if (!glob.isEmpty() && !globs.contains(glob)) globs << glob;
    }
    return globs;
}

void ShowLabelsOnly(QFileDialog& dialog) {
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
}

}  // namespace

QStringList NameFiltersFromList(const std::wstring& filter) {
    QStringList out;
    for (const auto& [description, patterns] : SplitFilter(filter)) {
        const QString globs = Globs(patterns).join(u' ');
        QString label = QString::fromStdWString(description).trimmed();
        // "AIFF\AIFC" names two formats.
        label.replace(QLatin1Char('\\'), QLatin1Char('/'));
        // A description that lists its patterns shows them as the filter has them.
        static const QRegularExpression ownPatterns(QStringLiteral("\\s*\\([^()]*\\)$"));
        if (label.contains(ownPatterns)) {
            label.remove(ownPatterns);
            label += QStringLiteral(" (") + globs + QStringLiteral(")");
        }
        // The dialog shows what comes before the last parentheses, which hold the patterns.
        out << label + QStringLiteral(" (") + globs + QStringLiteral(")");
    }
    return out;
}

std::vector<std::wstring> PickOpenFiles(QWidget* owner, const std::wstring& filter, int filterIndex,
                                        OpenPickerSlot& open, IKoSettings* settings) {
    QFileDialog dialog(owner);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    ShowLabelsOnly(dialog);
    const QStringList filters = NameFiltersFromList(filter);
    dialog.setNameFilters(filters);
    if (filterIndex >= 1 && filterIndex <= filters.size()) dialog.selectNameFilter(filters[filterIndex - 1]);
    std::vector<std::wstring> paths;
    if (!RunPicker(dialog, open, settings)) return paths;
    for (const QString& file : dialog.selectedFiles()) paths.push_back(file.toStdWString());
    return paths;
}

std::wstring PickSaveFile(QWidget* owner, const std::wstring& filter, const std::wstring& defaultExtension,
                          const std::wstring& proposedName, OpenPickerSlot& open, IKoSettings* settings) {
    QFileDialog dialog(owner);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    ShowLabelsOnly(dialog);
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
    if (!RunPicker(dialog, open, settings)) return {};
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? std::wstring() : files.front().toStdWString();
}

std::wstring PickFolder(QWidget* owner, const std::wstring& title, const std::wstring& startFolder,
                        OpenPickerSlot& open, IKoSettings* settings) {
    QFileDialog dialog(owner, QString::fromStdWString(title));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (!startFolder.empty()) dialog.setDirectory(QString::fromStdWString(startFolder));
    if (!RunPicker(dialog, open, settings)) return {};
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? std::wstring() : files.front().toStdWString();
}

void SetFilePickerHook(std::function<void(QFileDialog&)> hook) {
    Hook() = std::move(hook);
}
