// A skin library built only for the tests: it keeps the contract of skin_controls.so and
// writes every call it receives to the file named by QUILLET_STUB_SKIN_LOG, one line per
// call, so that a test can see the calls after the library was unloaded.
//
// QUILLET_STUB_SKIN_MODE: "ok" (default), "null-root" (ko_get_interface gives nothing),
// "refuse" (Initialize answers false), "load-fails" (LoadSkin answers false), "skinned"
// (it shows message boxes, menus and dialogs itself).
// A skin is any "*.skin" file: its first line is the name, its second "1" to append.
#include <cstdlib>
#include <fstream>
#include <string>

#include "skin_controls/skin_interface.h"

namespace {

// Read on every call rather than once, so the mode is whatever the environment holds when the call
// arrives; when the variable is unset the mode is "ok".
std::string Mode() {
    const char* m = std::getenv("QUILLET_STUB_SKIN_MODE");
    return m ? m : "ok";
}

std::string Narrow(const wchar_t* text) {
    std::string out;
    for (; text && *text; ++text) out += static_cast<char>(*text < 128 ? *text : '?');
    return out;
}

// Opens the file in append mode for each line and closes it again, so every line is on disk as
// soon as it is written, even if the library is unloaded afterwards. Without QUILLET_STUB_SKIN_LOG
// nothing is written.
void Log(const std::string& line) {
    if (const char* path = std::getenv("QUILLET_STUB_SKIN_LOG")) {
        std::ofstream out(path, std::ios::app);
        out << line << '\n';
    }
}

class Scheme final : public skin::IKoSkinScheme {
public:
    void Reserved0() override {}
    void Reserved2() override {}
    void Reserved4() override {}
    void Reserved5() override {}
    // Logs only the file name: rfind gives npos when there is no '/', and npos + 1 wraps to 0, so
    // the whole path is kept. The line is written before any check, so declined files still show
    // up in the log.
    int ProbeSkin(const wchar_t* path, const wchar_t* product, const wchar_t* language, wchar_t* name,
                  uint32_t* size, int* append) override {
        const std::string file = Narrow(path);
        Log("probe " + file.substr(file.rfind('/') + 1) + " " + Narrow(product) + " " + Narrow(language) +
            " " + std::to_string(*size));
        // Anything not ending in ".skin" is declined with 0.
        if (file.size() < 5 || file.substr(file.size() - 5) != ".skin") return 0;
        std::ifstream in(file);
        std::string display, flag;
        std::getline(in, display);
        std::getline(in, flag);
        // The name and its terminator must fit the caller's buffer: with *size 128 a name may have
        // at most 127 characters. An empty first line also declines.
        if (display.empty() || display.size() + 1 > *size) return 0;
        for (size_t i = 0; i < display.size(); ++i) name[i] = static_cast<wchar_t>(display[i]);
        name[display.size()] = L'\0';
        *append = flag == "1";
        return 1;
    }
    bool LoadSkin(const wchar_t* path) override {
        const std::string file = Narrow(path);
        Log("load " + file.substr(file.rfind('/') + 1));
        return Mode() != "load-fails";
    }
    // Reports the same rectangle and flags for every locator; only the locator and the id show
    // which one was asked for.
    int GetCustomRect(const wchar_t* locator, KoRect* rect, uint32_t* flags, const uint32_t* id,
                      intptr_t) override {
        Log("rect " + Narrow(locator) + " " + std::to_string(*id));
        *rect = KoRect{1, 2, 3, 4};
        *flags = 5;
        return 1;
    }
    // Returns a value derived from the index, so a test can see which index arrived: index 2 gives
    // 0x010205.
    KoColorRef GetSysColor(int index) override { return 0x010203u + static_cast<KoColorRef>(index); }
    // Encodes both arguments in the result: GetMetric(7, 13) gives 7 * 1000 + 13 = 7013.
    int32_t GetMetric(int32_t id, int32_t def) override { return id * 1000 + def; }
    // The value is the name's length, so L"four" gives 4.
    int32_t GetValueByName(const wchar_t* name) override { return static_cast<int32_t>(Narrow(name).size()); }
};

class Ui final : public skin::IKoSkinUi {
public:
    void Reserved0() override {}
    skin::IKoSkinScheme* GetScheme() override { return &scheme_; }
    void Reserved2() override {}
    void Notify(int value, int one) override {
        Log("notify " + std::to_string(value) + " " + std::to_string(one));
    }
    void Reserved4() override {}
    void Reserved5() override {}
    void Reserved6() override {}
    // Outside "skinned" mode it answers 0 and leaves *result alone, which sends the caller to its
    // own box; in that mode every box answers IDRETRY.
    int MessageBox(const wchar_t* text, const wchar_t* caption, win::UINT type, win::HWND,
                   int* result) override {
        Log("message_box " + Narrow(text) + "|" + Narrow(caption) + "|" + std::to_string(type));
        if (Mode() != "skinned") return 0;
        *result = win::IDRETRY;
        return 1;
    }
    // The three trailing arguments are logged as their sum, so 1, 2 and 3 log as 6.
    int TrackPopupMenu(int* result, win::Menu*, win::UINT, int x, int y, win::HWND, intptr_t a, intptr_t b,
                       intptr_t c) override {
        Log("menu " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(a + b + c));
        if (Mode() != "skinned") return 0;
        *result = 77;
        return 1;
    }
    void Reserved9() override {}
    // Outside "skinned" mode a modal dialog answers -1 and a modeless one 0; in that mode modal
    // gives 42 and modeless still 0.
    intptr_t RunDialog(KoBaseLogic*, const wchar_t* locator, win::HWND, int modal) override {
        Log("dialog " + Narrow(locator) + " " + std::to_string(modal));
        if (Mode() != "skinned") return modal ? -1 : 0;
        return modal ? 42 : 0;
    }

private:
    Scheme scheme_;
};

class Library final : public skin::IKoSkinLibrary {
public:
    bool Initialize(int reserved) override {
        Log("initialize " + std::to_string(reserved));
        return Mode() != "refuse";
    }
    skin::IKoSkinUi* GetUi() override { return &ui_; }
    // Only logs: the objects are static and live until the library is unloaded.
    void Release() override { Log("release"); }

private:
    Ui ui_;
};

// A single static instance; every ko_get_interface that does not return null returns this same
// pointer.
Library g_library;

}  // namespace

extern "C" __attribute__((visibility("default"))) skin::IKoSkinLibrary* ko_get_interface(
    int version, IKoQueryInterface* mgr) {
    // Logs the requested version and whether a manager was passed before the mode is checked, so
    // even "null-root" leaves a line.
    Log("get_interface " + std::to_string(version) + (mgr ? " mgr" : " null"));
    if (Mode() == "null-root") return nullptr;
    return &g_library;
}

extern "C" __attribute__((visibility("default"))) void ko_free() {
    // Only logs, which lets tests count how often the host freed the library.
    Log("free");
}
