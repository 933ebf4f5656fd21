// The skin library: probes and loads skins (Qt style sheets with a describing header) and
// applies the current one to the whole application, palette included. It draws no
// windows of its own: for dialogs, message boxes and popup menus it tells the program to
// use its built-in ones, which the style sheet then dresses.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPalette>
#include <QStyle>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "skin_controls/palette_colors.h"
#include "skin_controls/skin_file.h"
#include "skin_controls/skin_interface.h"

namespace {

std::string ToUtf8(const wchar_t* text) {
    return text ? QString::fromWCharArray(text).toStdString() : std::string();
}

QApplication* App() {
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

// Palette roles a skin may set, by the name used in its header.
struct RoleName {
    const char* name;
    QPalette::ColorRole role;
};
constexpr RoleName kRoles[] = {
    {"window", QPalette::Window},
    {"windowtext", QPalette::WindowText},
    {"base", QPalette::Base},
    {"alternatebase", QPalette::AlternateBase},
    {"text", QPalette::Text},
    {"button", QPalette::Button},
    {"buttontext", QPalette::ButtonText},
    {"brighttext", QPalette::BrightText},
    {"light", QPalette::Light},
    {"midlight", QPalette::Midlight},
    {"mid", QPalette::Mid},
    {"dark", QPalette::Dark},
    {"shadow", QPalette::Shadow},
    {"highlight", QPalette::Highlight},
    {"highlightedtext", QPalette::HighlightedText},
    {"tooltipbase", QPalette::ToolTipBase},
    {"tooltiptext", QPalette::ToolTipText},
    {"link", QPalette::Link},
    {"placeholdertext", QPalette::PlaceholderText},
};

class Scheme final : public skin::IKoSkinScheme {
public:
    void Reserved0() override {}
    void Reserved2() override {}
    void Reserved4() override {}
    void Reserved5() override {}

    int ProbeSkin(const wchar_t* path, const wchar_t* product, const wchar_t* language, wchar_t* name,
                  uint32_t* size, int* append) override {
        if (!path || !product || !name || !size || *size == 0) return 0;
        const std::string file = ToUtf8(path);
        if (QString::fromStdString(file).section(QLatin1Char('.'), -1).toLower() != QLatin1String("qss"))
            return 0;
        auto text = skin::ReadSkinFile(file, skin::kHeaderLimit, false);
        if (!text) return 0;
        auto header = skin::ParseSkinHeader(*text);
        if (!header || *header->Find("product") != ToUtf8(product)) return 0;
        const std::wstring display = QString::fromStdString(header->NameFor(ToUtf8(language))).toStdWString();
        if (display.empty()) return 0;
        if (display.size() + 1 > *size) {
            *size = static_cast<uint32_t>(display.size() + 1);
            return 0;
        }
        display.copy(name, display.size());
        name[display.size()] = L'\0';
        *size = static_cast<uint32_t>(display.size() + 1);
        if (append) {
            const std::string* placement = header->Find("placement");
            *append =
                placement && QString::fromStdString(*placement).trimmed().toLower() == QLatin1String("end");
        }
        return 1;
    }

    bool LoadSkin(const wchar_t* path) override {
        QApplication* app = App();
        if (!app || !path) return false;
        auto text = skin::ReadSkinFile(ToUtf8(path), skin::kFileLimit, true);
        if (!text) return false;
        auto header = skin::ParseSkinHeader(*text);
        if (!header) return false;

        QPalette palette = app->style()->standardPalette();
        for (const RoleName& r : kRoles) {
            const std::string* value = header->Find(std::string("palette-") + r.name);
            if (!value) continue;
            const QColor color(QString::fromStdString(*value));
            if (color.isValid()) palette.setColor(r.role, color);
        }
        app->setPalette(palette);
        // A skin names its images "skin:<file>": they lie beside it, wherever the program runs from.
        // The prefix is copied to the heap: the toolkit keeps it after this library is unloaded,
        // and a literal's text would go with the library (the style sheet is read again later).
        QDir::setSearchPaths(QString::fromLatin1("skin"),
                             {QFileInfo(QString::fromStdString(ToUtf8(path))).absolutePath()});
        app->setStyleSheet(QString::fromStdString(*text));
        header_ = std::move(*header);
        return true;
    }

    int GetCustomRect(const wchar_t* locator, KoRect* rect, uint32_t* flags, const uint32_t* id,
                      intptr_t) override {
        if (!rect || !id) return 0;
        const std::string* value = header_.Find("rect-" + std::to_string(*id));
        if (!value) return 0;
        std::istringstream in(*value);
        int64_t v[5] = {0, 0, 0, 0, 0};
        int count = 0;
        while (count < 5 && in >> v[count]) ++count;
        if (count < 4) return 0;
        *rect = KoRect{static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]), static_cast<int32_t>(v[2]),
                       static_cast<int32_t>(v[3])};
        if (flags) *flags = count == 5 ? static_cast<uint32_t>(v[4]) : 0;
        return 1;
    }

    KoColorRef GetSysColor(int index) override {
        QApplication* app = App();
        return app ? skin::PaletteSysColor(app->palette(), index) : KoDefaultSysColor(index);
    }

    int32_t GetMetric(int32_t id, int32_t def) override {
        const std::string* value = header_.Find("metric-" + std::to_string(id));
        if (!value) return def;
        return skin::ParseInt32(*value).value_or(def);
    }

    int32_t GetValueByName(const wchar_t* name) override {
        if (!name) return 0;
        const std::string key = QString::fromWCharArray(name).toLower().toStdString();
        const std::string* value = header_.Find("value-" + key);
        return value ? skin::ParseInt32(*value).value_or(0) : 0;
    }

private:
    skin::SkinHeader header_;
};

class Ui final : public skin::IKoSkinUi {
public:
    void Reserved0() override {}
    skin::IKoSkinScheme* GetScheme() override { return &scheme_; }
    void Reserved2() override {}
    void Notify(int, int) override {}
    void Reserved4() override {}
    void Reserved5() override {}
    void Reserved6() override {}
    // The program's own boxes, menus and dialogs are used; the style sheet dresses them.
    int MessageBox(const wchar_t*, const wchar_t*, win::UINT, win::HWND, int*) override { return 0; }
    int TrackPopupMenu(int*, win::Menu*, win::UINT, int, int, win::HWND, intptr_t, intptr_t,
                       intptr_t) override {
        return 0;
    }
    void Reserved9() override {}
    intptr_t RunDialog(KoBaseLogic*, const wchar_t*, win::HWND, int modal) override { return modal ? -1 : 0; }

private:
    Scheme scheme_;
};

class Library final : public skin::IKoSkinLibrary {
public:
    // Skins need a widget application; a console use of the program gets none.
    bool Initialize(int) override { return App() != nullptr; }
    skin::IKoSkinUi* GetUi() override { return &ui_; }
    void Release() override {}

private:
    Ui ui_;
};

std::mutex g_lock;
std::unique_ptr<Library> g_library;

}  // namespace

extern "C" __attribute__((visibility("default"))) skin::IKoSkinLibrary* ko_get_interface(
    int version, IKoQueryInterface* mgr) {
    if (version != skin::kInterfaceVersion || !mgr) return nullptr;
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_library) g_library = std::make_unique<Library>();
    return g_library.get();
}

extern "C" __attribute__((visibility("default"))) void ko_free() {
    std::lock_guard<std::mutex> lock(g_lock);
    g_library.reset();
}
