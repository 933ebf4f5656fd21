// A child program for the tests that end the program from outside: the program as main runs it
// (its start-up hooks, every service of its registration, the run of its message loop), with one
// thing opened once the main window stands, chosen by the first argument. It prints "ready" once
// that thing is open and then lives on until something ends it; its exit status is the program's.
//
//   idle                                    the main window only
//   notice                                  the notice of a store that could not be read (the
//                                           test damaged the store before the start)
//   about | options | destination | quality that dialog
//   picker                                  the file picker of "Add files"
//   fill <folder>                           the progress of a fill that reads the folder slowly
//   batch <out> <providers> <files...>      a batch of the files to MP3 in <out>, with the encoder
//                                           programs of <providers>; ready once the last track started
//   question <out> <providers> <files...>   the same, with the question before cancelling open
//   convert <out> <files...>                a whole batch; then the program closes by itself
//   convert-as <format> <out> <files...>    the same, into the format of that key (wav, ape, flac...)
//   convert-via <providers> <out> <files...>  the same, to MP3 with the encoder programs of
//                                           <providers>
//   add <files...>                          adds the files to the playlist; then the program closes
//                                           by itself
//   add-hold <files...>                     the same, and the first box that the end shows stays
//                                           open: ready once it is
//
// Every finished track prints "track: " and how it ended ("Finished successfully" or its message).
// A widget slot run off the UI thread ends the child at once, naming the place.
// After the program's end, every box that the end still shows (ShowStoreNoticesLeft, as main
// calls it) prints "notice: " and its text, and is answered.
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <boost/signals2/connection.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/program_entry.h"
#include "core/base_program_stuff.h"
#include "core/program_mgr.h"
#include "core/utilities.h"
#include "engine/encoding_destination.h"
#include "engine/encoding_mgr.h"
#include "platform/window/message_box.h"
#include "platform/window/message_loop.h"
#include "platform/window/widget_window.h"
#include "playlist/media_probe.h"
#include "playlist/playlist_fill.h"
#include "playlist/playlist_mgr.h"
#include "providers/provider_manager_iface.h"
#include "resources/resource_ids.h"
#include "tests/support/test_support.h"
#include "ui/playlist_fill_dlg.h"

namespace {

using namespace std::chrono_literals;

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

template <class Iface>
std::shared_ptr<Iface> Service(IKoQueryInterface& mgr) {
    return KoInterfaceRef<Iface>(mgr).Get();
}

win::HWND MainWindow(IKoQueryInterface& mgr) {
    return Service<IKoBaseProgramStuff>(mgr)->GetMainWindow();
}

win::HWND HostWindow(IKoQueryInterface& mgr) {
    return Service<IKoBaseProgramStuff>(mgr)->GetHostWindow();
}

QWidget* Modal() {
    return QApplication::activeModalWidget();
}

bool DialogOpen() {
    QWidget* modal = Modal();
    return modal && modal->isVisible() && !qobject_cast<QMessageBox*>(modal) &&
           !qobject_cast<QFileDialog*>(modal);
}

bool BoxOpen() {
    QWidget* modal = Modal();
    return modal && modal->isVisible() && qobject_cast<QMessageBox*>(modal);
}

// Clicks a row of the track list panel's settings list, which opens that setting's dialog.
void ClickSettingsRow(IKoQueryInterface& mgr, int row) {
    const win::HWND panel = win::GetParent(win::GetDlgItem(MainWindow(mgr), kIdcTrackList));
    auto* list = qobject_cast<QTreeView*>(win::WidgetOf(win::GetDlgItem(panel, kIdcSettingsList)));
    if (!list) return;
    const QRect cell = list->visualRect(list->model()->index(row, 1));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
}

// Adds the files to the current playlist and waits until they are there.
bool AddFiles(IKoQueryInterface& mgr, const std::vector<std::string>& files) {
    std::vector<std::wstring> paths;
    for (const auto& file : files) paths.push_back(Utf8ToWide(file));
    Service<IKoPlaylistFill>(mgr)->AddPaths(paths, false);
    return win::PumpUntil(
        [&] { return Service<IKoPlaylistMgr>(mgr)->GetItemCount() == static_cast<int32_t>(files.size()); },
        30s);
}

// What the chosen thing needs once the main window stands, and when it is open.
struct Plan {
    std::function<void()> open;
    std::function<bool()> ready;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    win::CheckUiThread([](const win::CodePlace& where) {
        std::fprintf(stderr, "%s:%u: %s ran off the UI thread\n", where.file_name(),
                     static_cast<unsigned>(where.line()), where.function_name());
        std::abort();
    });
    if (argc < 2) return 2;
    const std::string what = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);

    int32_t code = 0;
    {
        KoProgramMgr manager;
        GlobalProgramMgr = &manager;
        InstallProgramHooks();
        const std::wstring commandLine = L"quillet --native-skin";
        RegisterProgramInterfaces(manager, nullptr, commandLine);
        manager.GetInitParam("KoMultiLanguage")
            ->SetString("dll_dir", Utf8ToWide((testsupport::BuildDir() / "lang").string()));
        IKoQueryInterface& mgr = manager;

        std::vector<boost::signals2::scoped_connection> connections;
        auto encoding = Service<IKoEncodingMgr>(mgr);
        connections.emplace_back(encoding->ConnectTrackFinished([](KoTrackFinishedParam* const& result) {
            Say("track: " +
                (result->ok ? std::string("Finished successfully") : WideToUtf8(result->message)));
        }));
        int started = 0;
        connections.emplace_back(
            encoding->ConnectTrackStarted([&](const PlaylistItemPtr&, const uint32_t&) { ++started; }));

        // The outputs: MP3 (or the given format) in the given folder, with the encoder programs
        // of the given folder.
        auto chooseOutput = [&](const std::string& out, const std::string& providers,
                                const std::wstring& format = L"mp3") {
            auto destination = Service<IKoEncodingDestination>(mgr);
            destination->SetType(kDestinationSpecificFolder);
            destination->SetFolder(Utf8ToWide(out));
            auto formats = Service<IKoProviderManager>(mgr);
            if (!providers.empty()) formats->SetProvidersFolder(Utf8ToWide(providers));
            formats->SaveLastFormat(format, nullptr);
        };
        auto allStarted = [&, count = static_cast<int>(args.size()) - 2] {
            return encoding->IsRunning() && started == count;
        };

        Plan plan;
        if (what == "idle") {
            plan.ready = [] { return true; };
        } else if (what == "notice") {
            plan.ready = BoxOpen;
        } else if (what == "about" || what == "options") {
            const int command = what == "about" ? kCmdAbout : kCmdOptions;
            plan.open = [&mgr, command] { win::PostCommand(HostWindow(mgr), command, 0); };
            plan.ready = DialogOpen;
        } else if (what == "destination" || what == "quality") {
            const int row = what == "destination" ? 0 : 3;
            plan.open = [&mgr, row] { win::PostCall([&mgr, row] { ClickSettingsRow(mgr, row); }); };
            plan.ready = DialogOpen;
        } else if (what == "picker") {
            plan.open = [&mgr] { win::PostCommand(MainWindow(mgr), kCmdAddFiles, 0); };
            plan.ready = [] {
                return Modal() && qobject_cast<QFileDialog*>(Modal()) && Modal()->isVisible();
            };
        } else if (what == "fill" && args.size() == 1) {
            // A slow disk: every file takes a while to look at.
            SetMediaProbe([](const std::wstring&, MediaProbeResult&) {
                std::this_thread::sleep_for(200ms);
                return false;
            });
            plan.open = [&mgr, folder = args[0]] {
                Service<IKoPlaylistFill>(mgr)->AddPaths({Utf8ToWide(folder)}, false);
            };
            plan.ready = [] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* fill = dynamic_cast<PlaylistFillDlg*>(w); fill && fill->isVisible())
                        return true;
                return false;
            };
        } else if ((what == "batch" || what == "question") && args.size() >= 3) {
            const std::vector<std::string> files(args.begin() + 2, args.end());
            plan.open = [&, files, question = what == "question"] {
                chooseOutput(args[0], args[1]);
                if (!AddFiles(mgr, files)) return;
                if (question)
                    connections.emplace_back(
                        encoding->ConnectTrackStarted([&](const PlaylistItemPtr&, const uint32_t&) {
                            // Escape on the Encoding dialog once the last track runs: the question opens.
                            if (!allStarted()) return;
                            win::PostCall([] {
                                if (QWidget* dialog = Modal()) QTest::keyClick(dialog, Qt::Key_Escape);
                            });
                        }));
                win::PostCommand(MainWindow(mgr), kCmdConvertAll, 0);
            };
            if (what == "question")
                plan.ready = [&] { return allStarted() && BoxOpen(); };
            else
                plan.ready = allStarted;
        } else if ((what == "convert" && args.size() >= 2) ||
                   ((what == "convert-as" || what == "convert-via") && args.size() >= 3)) {
            const size_t first = what == "convert" ? 1 : 2;
            const std::vector<std::string> files(args.begin() + first, args.end());
            plan.open = [&, files, first] {
                chooseOutput(args[first - 1], what == "convert-via" ? args[0] : "",
                             what == "convert-as" ? Utf8ToWide(args[0]) : L"mp3");
                if (!AddFiles(mgr, files)) return;
                boost::signals2::scoped_connection finished = encoding->ConnectFinished(
                    [&](const bool&) { win::PostCommand(HostWindow(mgr), kCmdAppExit, 0); });
                connections.emplace_back(std::move(finished));
                win::PostCommand(MainWindow(mgr), kCmdConvertAll, 0);
            };
            plan.ready = [] { return true; };
        } else if ((what == "add" || what == "add-hold") && !args.empty()) {
            plan.open = [&] {
                if (AddFiles(mgr, args)) win::PostCommand(HostWindow(mgr), kCmdAppExit, 0);
            };
            if (what == "add")
                plan.ready = [] { return true; };
            else
                plan.ready = [] { return false; };  // ready with the box of the end
        } else {
            return 2;
        }

        // Once the main window stands: open, then say when it is open.
        QTimer watch;
        bool opened = false;
        bool said = false;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!MainWindow(mgr)) return;
            if (!opened) {
                opened = true;
                if (plan.open) plan.open();
                return;
            }
            if (!said && plan.ready()) {
                said = true;
                Say("ready");
            }
        });
        watch.start(20);
        code = RunApplication(mgr, commandLine);
        watch.stop();
        connections.clear();
    }
    GlobalProgramMgr = nullptr;
    win::SetMessageBoxHook([hold = what == "add-hold"](QMessageBox& box) {
        Say("notice: " + box.text().toStdString());
        if (hold)
            Say("ready");
        else
            box.accept();
    });
    ShowStoreNoticesLeft();
    win::SetMessageBoxHook({});
    return ProcessExitStatus(code);
}
