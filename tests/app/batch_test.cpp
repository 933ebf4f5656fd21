// A batch run from the program's own start-up, as a user runs it: two WAV files and one MP3 on
// the command line, "Convert all tracks" pressed on the toolbar; the Encoding dialog counts the
// tracks with the percentage, the outputs exist and decode with ffmpeg, and the log window shows
// each track's start and end. Escape asks before cancelling: No goes on, Yes ends the dialog with
// 2 and leaves no partial file. A close of the program during a batch waits for its end. The
// launcher shows a short batch's progress within nothing and all, and hides it at the end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPixmapCache>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <boost/signals2.hpp>
#include <clocale>
#include <map>
#include <random>
#include <regex>
#include <thread>

#include "codecs/mp3/mp3_provider.h"
#include "engine/encoding_destination.h"
#include "engine/encoding_mgr.h"
#include "engine/encoding_out_files.h"
#include "platform/process.h"
#include "platform/window/menu.h"
#include "platform/window/message_box.h"
#include "playlist/playlist_fill.h"
#include "playlist/playlist_mgr.h"
#include "providers/provider_manager.h"
#include "resources/resource_ids.h"
#include "tests/app/gated_lame.h"
#include "tests/app/program_run.h"
#include "tests/codecs/codec_fixtures.h"
#include "tests/playlist/item_paths.h"
#include "tests/support/private_bus.h"
#include "tests/ui/dialog_fit.h"
#include "ui/encoding_dlg.h"
#include "ui/file_pickers.h"
#include "ui/main_dlg.h"

namespace {

namespace fs = std::filesystem;
using programtest::GatedLame;
using programtest::ProgramRun;

constexpr int kRate = 44100;

bool WaitLong(const std::function<bool()>& condition) {
    return win::PumpUntil(condition, std::chrono::seconds(120));
}

using codectest::DecodedFrames;
using testsupport::FolderEntries;

class BatchTest : public ProgramRun {
protected:
    BatchTest() {
        // The log's time of day in a fixed form.
        std::setlocale(LC_TIME, "C");
        fs::create_directories(in_);
    }

    fs::path MakeWav(const std::string& name, int seconds) {
        const fs::path wav = in_ / (name + ".wav");
        EXPECT_TRUE(codectest::MakeToneFiles(wav, {}, kRate, 2, int64_t(seconds) * kRate));
        return wav;
    }
    fs::path MakeMp3(const std::string& name, int seconds) {
        const fs::path wav = MakeWav(name + "-source", seconds);
        const fs::path mp3 = in_ / (name + ".mp3");
        EXPECT_EQ(testsupport::Run({"lame", "--quiet", wav.string(), mp3.string()}).exitCode, 0);
        fs::remove(wav);
        return mp3;
    }

    // Sources the output cannot be made whole from: a hybrid WavPack file whose correction file is
    // gone, and six channels.
    std::pair<fs::path, fs::path> MakeLackingSources() {
        const fs::path wav = MakeWav("hybrid-source", 1);
        const fs::path hybrid = in_ / "hybrid.wv";
        EXPECT_EQ(
            testsupport::Run({"wavpack", "-q", "-y", "-b192", "-c", wav.string(), "-o", hybrid.string()})
                .exitCode,
            0);
        EXPECT_TRUE(fs::remove(in_ / "hybrid.wvc"));
        fs::remove(wav);
        const fs::path six = in_ / "six.wav";
        EXPECT_EQ(testsupport::Run({"sox", "-R", "-n", "-r", "44100", "-c", "6", "-b", "16", six.string(),
                                    "synth", "1", "sine", "440"})
                      .exitCode,
                  0);
        return {hybrid, six};
    }

    std::wstring CommandLine(const std::vector<fs::path>& files) {
        std::wstring line = L"quillet --native-skin --convert-files";
        for (const fs::path& f : files) line += L" \"" + Utf8ToWide(f.string()) + L"\"";
        return line;
    }

    // The outputs go to their own folder in the given format.
    void ChooseOutput(const std::wstring& formatKey) {
        auto destination = Service<IKoEncodingDestination>();
        destination->SetType(kDestinationSpecificFolder);
        destination->SetFolder(Utf8ToWide(out_.string()));
        ASSERT_TRUE(Service<IKoProviderManager>()->SaveLastFormat(formatKey, nullptr));
    }

    MainLogic* Logic() {
        auto* dialog = dynamic_cast<CMainDlg*>(win::WidgetOf(MainWindow()));
        return dialog ? dynamic_cast<MainLogic*>(dialog->GetLogic()) : nullptr;
    }

    // Presses "Convert all tracks" on the toolbar with the mouse.
    void PressConvertAll() { programtest::PressToolbarButton(MainWindow(), kCmdConvertAll); }

    // How the batch that "Convert all tracks" started ended.
    struct BatchEnd {
        bool finished = false;
        bool cancelled = false;
        intptr_t dialogResult = -1;
    };
    BatchEnd ConvertAll() {
        BatchEnd end;
        boost::signals2::scoped_connection ended =
            Service<IKoEncodingMgr>()->ConnectFinished([&](const bool& cancelled) {
                end.finished = true;
                end.cancelled = cancelled;
            });
        PressConvertAll();
        EXPECT_TRUE(WaitLong([&] { return end.finished && !Logic()->IsConverting(); }));
        end.dialogResult = Logic()->LastConvertResult();
        return end;
    }

    static win::HWND EncodingDialog() {
        QWidget* modal = QApplication::activeModalWidget();
        return modal && !qobject_cast<QMessageBox*>(modal) ? win::HandleOf(modal) : nullptr;
    }

    // The lines of the visible log window.
    static std::vector<std::string> LogLines() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible()) continue;
            auto* edit =
                qobject_cast<QPlainTextEdit*>(win::WidgetOf(win::GetDlgItem(win::HandleOf(w), kIdcLogEdit)));
            if (edit) return testsupport::Lines(edit->toPlainText().toStdString());
        }
        return {};
    }

    static bool HasLine(const std::vector<std::string>& lines, const std::string& pattern) {
        const std::regex re(pattern);
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return std::regex_match(l, re); });
    }

    static std::string Quoted(const std::string& text) {
        return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
    }

    fs::path in_ = dir_ / "in";
    fs::path out_ = dir_ / "out";
};

TEST_F(BatchTest, ConvertAllRunsTheBatchWithProgressAndLogAndTheOutputsDecode) {
    const std::vector<fs::path> sources = {MakeWav("first", 2), MakeWav("second", 1), MakeMp3("third", 2)};
    const std::wstring line = CommandLine(sources);
    Register(line);
    ChooseOutput(L"mp3");

    std::vector<std::string> counts;
    std::vector<std::string> times;
    BatchEnd end;
    Run(line, [&] {
        ASSERT_TRUE(programtest::WaitFor([&] { return Service<IKoPlaylistMgr>()->GetItemCount() == 3; }));
        auto encoding = Service<IKoEncodingMgr>();
        boost::signals2::scoped_connection afterEachTrack;
        // Once the dialog's logic listens, each finished track forces its 100 ms update at once.
        boost::signals2::scoped_connection started = encoding->ConnectStarted([&] {
            afterEachTrack = encoding->ConnectTrackFinished([&](KoTrackFinishedParam* const&) {
                const win::HWND dialog = EncodingDialog();
                if (!dialog) return;
                win::Send(dialog, win::WM_TIMER, kKoEncodingTimer);
                counts.push_back(WideToUtf8(win::GetWindowText(win::GetDlgItem(dialog, kIdcEncodingCount))));
                times.push_back(WideToUtf8(win::GetWindowText(win::GetDlgItem(dialog, kIdcEncodingTimes))));
            });
        });
        end = ConvertAll();
        ASSERT_TRUE(end.finished);
        // The log window shows itself at the end of a batch.
        ASSERT_TRUE(programtest::WaitFor([&] { return LogLines().size() >= 6; }));
        const std::vector<std::string> log = LogLines();
        for (const fs::path& source : sources) {
            EXPECT_TRUE(HasLine(log, R"(\d\d:\d\d:\d\d\. Starting, input file: )" + Quoted(source.string())))
                << source;
        }
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [](const std::string& l) {
                                    return std::regex_match(
                                        l, std::regex(R"(\d\d:\d\d:\d\d\.     Finished successfully)"));
                                }),
                  3);
    });
    EXPECT_FALSE(end.cancelled);
    EXPECT_EQ(end.dialogResult, 1);
    ASSERT_EQ(counts.size(), 3u);
    for (size_t i = 0; i < counts.size(); ++i)
        EXPECT_TRUE(std::regex_match(counts[i], std::regex(std::to_string(i + 1) + R"( / 3\n\d{1,3}\.\d%)")))
            << counts[i];
    EXPECT_EQ(counts.back(), "3 / 3\n100.0%");
    for (const std::string& text : times)
        EXPECT_TRUE(
            std::regex_match(text, std::regex(R"(Time elapsed / remained: \d\d:\d\d / (-|\d\d:\d\d))")))
            << text;

    // A track without a title tag is named by its file name, extension included.
    const std::vector<std::string> names = {"first.wav.mp3", "second.wav.mp3", "third.mp3.mp3"};
    EXPECT_EQ(FolderEntries(out_), names);
    const std::vector<int64_t> lengths = {2 * kRate, kRate, 2 * kRate};
    for (size_t i = 0; i < names.size(); ++i) {
        const int64_t frames = DecodedFrames(out_ / names[i]);
        EXPECT_NEAR(double(frames), double(lengths[i]), 2 * 1152.0) << names[i];
    }
}

// A list written on Windows, opened from another folder than its own, gives its tracks (its
// entries are relative to the list, one with backslashes), and files whose names hold a line
// break or a backslash are added from the command line and converted like any other; so is a
// file that a list names with a backslash that is part of its name. Saved as an M3U list and
// opened again, the list gives the same files.
TEST_F(BatchTest, ListEntriesAndNamesWithLineBreaksAndBackslashesConvert) {
    fs::create_directories(in_ / "media" / "sub dir");
    EXPECT_TRUE(codectest::MakeToneFiles(in_ / "media" / "a.wav", {}, kRate, 2, kRate));
    EXPECT_TRUE(codectest::MakeToneFiles(in_ / "media" / "sub dir" / "b.wav", {}, kRate, 2, kRate / 2));
    EXPECT_TRUE(codectest::MakeToneFiles(in_ / "media" / "odd\\name.wav", {}, kRate, 2, kRate / 4));
    testsupport::WriteAll(in_ / "list.m3u",
                          "#EXTM3U\r\nmedia/a.wav\r\nmedia\\sub dir\\b.wav\r\nmedia/odd\\name.wav\r\n");
    const fs::path broken = MakeWav("line\nbreak", 1);
    const fs::path thunder = MakeWav("AC\\DC - Thunder", 1);
    ASSERT_NE(fs::current_path(), in_);
    const std::wstring line = CommandLine({in_ / "list.m3u", broken, thunder});
    Register(line);
    ChooseOutput(L"flac");
    std::vector<std::wstring> added;
    std::string saved;
    std::vector<std::wstring> reloaded;
    Run(line, [&] {
        auto playlists = Service<IKoPlaylistMgr>();
        ASSERT_TRUE(programtest::WaitFor([&] { return playlists->GetItemCount() == 5; }));
        added = playlisttest::PlaylistPaths(*playlists);

        // Saved as an M3U list through the save dialog, and opened again as a dropped list.
        SetFilePickerHook([&](QFileDialog& dialog) {
            dialog.selectNameFilter(dialog.nameFilters()[1]);
            emit dialog.filterSelected(dialog.nameFilters()[1]);
            dialog.setDirectory(QString::fromStdString(dir_.str()));
            dialog.selectFile("saved");
            QMetaObject::invokeMethod(&dialog, "accept");
        });
        auto* fill = dynamic_cast<KoPlaylistFill*>(Service<IKoPlaylistFill>().get());
        ASSERT_NE(fill, nullptr);
        fill->SavePlaylist();
        ASSERT_TRUE(programtest::WaitFor([&] { return !fill->IsBusy(); }));
        SetFilePickerHook({});
        saved = testsupport::ReadAll(dir_ / "saved.m3u");
        playlists->RemoveAllItems();
        fill->AddPaths({Utf8ToWide((dir_ / "saved.m3u").string())}, false);
        ASSERT_TRUE(programtest::WaitFor([&] { return playlists->GetItemCount() == 5; }));
        reloaded = playlisttest::PlaylistPaths(*playlists);

        const BatchEnd end = ConvertAll();
        EXPECT_FALSE(end.cancelled);
        EXPECT_EQ(end.dialogResult, 1);
    });
    const std::wstring thunderPath = Utf8ToWide(thunder.string());
    EXPECT_NE(std::find(added.begin(), added.end(), thunderPath), added.end());
    EXPECT_NE(std::find(added.begin(), added.end(), Utf8ToWide((in_ / "media" / "odd\\name.wav").string())),
              added.end());
    EXPECT_EQ(reloaded, added);
    // The name with a backslash is saved as a file URI, which no player reads as folders.
    EXPECT_NE(saved.find("/AC%5CDC%20-%20Thunder.wav"), std::string::npos) << saved;

    // The title taken from the file name keeps its backslash, which makes a sub-folder.
    const std::vector<std::string> names = FolderEntries(out_);
    ASSERT_EQ(names.size(), 5u) << testing::PrintToString(names);
    EXPECT_EQ(names[0], "AC");
    EXPECT_EQ(names[1], "a.wav.flac");
    EXPECT_EQ(names[2], "b.wav.flac");
    EXPECT_NE(names[3].find("break.wav.flac"), std::string::npos);
    EXPECT_EQ(names[4], "odd");
    EXPECT_EQ(DecodedFrames(out_ / names[1]), kRate);
    EXPECT_EQ(DecodedFrames(out_ / names[2]), kRate / 2);
    EXPECT_EQ(DecodedFrames(out_ / names[3]), kRate);
    EXPECT_EQ(DecodedFrames(out_ / "AC" / "DC - Thunder.wav.flac"), kRate);
    EXPECT_EQ(DecodedFrames(out_ / "odd" / "name.wav.flac"), kRate / 4);
}

// Tag text that declares no encoding reads as the system writes it: a WAV tagged by ffmpeg on
// Linux (UTF-8 in its INFO chunk) and one tagged under a Windows code page (the same ffmpeg
// given Windows-1252 bytes) show one artist in the list, and a template with the artist makes
// one folder for both.
TEST_F(BatchTest, InfoTextInUtf8AndInWindows1252IsOneArtistInTheListAndTheFolders) {
    const fs::path source = MakeWav("source", 1);
    const fs::path linuxTagged = in_ / "linux.wav", windowsTagged = in_ / "windows.wav";
    for (const auto& [file, artist] : {std::pair{linuxTagged, std::string("Zo\xC3\xAB & Co")},
                                       std::pair{windowsTagged, std::string("Zo\xEB & Co")}}) {
        ASSERT_EQ(testsupport::Run({"ffmpeg", "-nostdin", "-v", "error", "-i", source.string(), "-c", "copy",
                                    "-metadata", "artist=" + artist, file.string()})
                      .exitCode,
                  0);
    }
    fs::remove(source);
    ASSERT_NE(testsupport::ReadAll(windowsTagged).find("Zo\xEB & Co"), std::string::npos);

    const std::wstring line = CommandLine({linuxTagged, windowsTagged});
    Register(line);
    ChooseOutput(L"wav");
    std::vector<std::string> rows;
    Run(line, [&] {
        ASSERT_TRUE(programtest::WaitFor([&] { return Service<IKoPlaylistMgr>()->GetItemCount() == 2; }));
        Service<IKoEncodingOutFiles>()->SetPattern(L"<Artist>\\<Title>");
        // Each row of the track list as the user reads it, its columns joined by "|".
        auto* tracks = qobject_cast<QTreeView*>(win::WidgetOf(win::GetDlgItem(MainWindow(), kIdcTrackList)));
        ASSERT_NE(tracks, nullptr);
        QAbstractItemModel* model = tracks->model();
        ASSERT_TRUE(programtest::WaitFor([&] { return model->rowCount() == 2; }));
        for (int r = 0; r < model->rowCount(); ++r) {
            std::string row;
            for (int c = 0; c < model->columnCount(); ++c)
                row += (c ? "|" : "") + model->index(r, c).data().toString().toStdString();
            rows.push_back(row);
        }
        const BatchEnd end = ConvertAll();
        EXPECT_EQ(end.dialogResult, 1);
    });
    ASSERT_EQ(rows.size(), 2u);
    for (const std::string& row : rows) EXPECT_NE(row.find("Zo\xC3\xAB & Co"), std::string::npos) << row;
    EXPECT_EQ(FolderEntries(out_), std::vector<std::string>{"Zo\xC3\xAB & Co"});
    EXPECT_EQ(FolderEntries(out_ / "Zo\xC3\xAB & Co"),
              (std::vector<std::string>{"linux.wav.wav", "windows.wav.wav"}));
}

// The tags of a track whose title, artist and album are 300 characters each (the title names the
// output file, cut to fit) reach every output whole, as readers other than the program's find
// them; MP3's ID3v1 record takes what fits of them.
TEST_F(BatchTest, LongTagsReachEveryOutputWhole) {
    // The words again and again, to 300 characters.
    const auto repeat = [](const std::string& words, size_t characters) {
        std::string text;
        for (size_t i = 0; i < characters; ++i) text += words[i % words.size()];
        return text;
    };
    // The title with letters of two bytes in UTF-8.
    std::string title;
    for (int i = 0; i < 150; ++i) title += "T\xC3\xA4";
    const std::string artist = repeat("Artist ", 300);
    const std::string album = repeat("Album ", 300);
    const fs::path wav = MakeWav("long", 1);
    const fs::path flac = in_ / "long.flac";
    ASSERT_EQ(testsupport::Run({"flac", "-s", "-f", "-T", "TITLE=" + title, "-T", "ARTIST=" + artist, "-T",
                                "ALBUM=" + album, "-o", flac.string(), wav.string()})
                  .exitCode,
              0);
    fs::remove(wav);

    // What an independent reader finds: field name (lower case) to value.
    const auto tagsOf = [](const fs::path& file) {
        std::map<std::string, std::string> tags;
        const std::string ext = file.extension().string();
        std::vector<std::string> lines;
        if (ext == ".flac") {
            lines =
                testsupport::Lines(testsupport::Run({"metaflac", "--export-tags-to=-", file.string()}).out);
        } else if (ext == ".ogg") {
            lines = testsupport::Lines(testsupport::Run({"vorbiscomment", "-l", file.string()}).out);
        } else {
            lines = testsupport::Lines(testsupport::Run({"ffprobe", "-v", "error", "-show_entries",
                                                         "format_tags", "-of", "default=nw=1", file.string()})
                                           .out);
        }
        for (std::string line : lines) {
            if (line.rfind("TAG:", 0) == 0) line.erase(0, 4);
            const size_t equals = line.find('=');
            if (equals == std::string::npos) continue;
            std::string name = line.substr(0, equals);
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            tags[name] = line.substr(equals + 1);
        }
        return tags;
    };

    const std::wstring line = CommandLine({flac});
    Register(line);
    const std::vector<std::wstring> formats = {L"mp3", L"flac", L"ogg", L"ape", L"wma"};
    std::vector<std::string> log;
    Run(line, [&] {
        ASSERT_TRUE(programtest::WaitFor([&] { return Service<IKoPlaylistMgr>()->GetItemCount() == 1; }));
        for (const std::wstring& format : formats) {
            ChooseOutput(format);
            const BatchEnd end = ConvertAll();
            EXPECT_EQ(end.dialogResult, 1) << WideToUtf8(format);
            ASSERT_TRUE(programtest::WaitFor([&] { return !LogLines().empty(); }));
            const std::vector<std::string> lines = LogLines();
            log.insert(log.end(), lines.begin(), lines.end());
        }
    });
    for (const std::string& l : log) EXPECT_EQ(l.find("can't save tags"), std::string::npos) << l;
    const std::vector<std::string> outputs = FolderEntries(out_);
    ASSERT_EQ(outputs.size(), formats.size()) << testing::PrintToString(outputs);
    for (const std::string& name : outputs) {
        SCOPED_TRACE(name);
        // The title, cut at a character's start, names the file.
        EXPECT_EQ(name.rfind("T\xC3\xA4T\xC3\xA4", 0), 0u);
        EXPECT_LE(name.size(), 255u);
        const auto tags = tagsOf(out_ / name);
        EXPECT_EQ(tags.count("title") ? tags.at("title") : "", title);
        EXPECT_EQ(tags.count("artist") ? tags.at("artist") : "", artist);
        EXPECT_EQ(tags.count("album") ? tags.at("album") : "", album);
        EXPECT_EQ(DecodedFrames(out_ / name) >= kRate, true);
    }
    // ID3v1: the first 30 characters of each, in Windows-1252.
    const auto mp3 = std::find_if(outputs.begin(), outputs.end(),
                                  [](const std::string& n) { return n.ends_with(".mp3"); });
    ASSERT_NE(mp3, outputs.end());
    const std::string bytes = testsupport::ReadAll(out_ / *mp3);
    ASSERT_GE(bytes.size(), 128u);
    const std::string v1 = bytes.substr(bytes.size() - 128);
    EXPECT_EQ(v1.substr(0, 3), "TAG");
    std::string title30;
    for (int i = 0; i < 15; ++i) title30 += "T\xE4";
    EXPECT_EQ(v1.substr(3, 30), title30);
    EXPECT_EQ(v1.substr(33, 30), artist.substr(0, 30));
    EXPECT_EQ(v1.substr(63, 30), album.substr(0, 30));
}

// The log tells what a source lacks and what the output cannot take: a hybrid WavPack file whose
// correction file is not beside it converts, lossy, and says so; a source of six channels into MP3
// fails naming the counts.
TEST_F(BatchTest, TheLogSaysWhatASourceLacksAndWhatTheOutputCannotTake) {
    const auto [hybrid, six] = MakeLackingSources();
    const std::wstring line = CommandLine({hybrid, six});
    Register(line);
    ChooseOutput(L"mp3");
    std::vector<std::string> log;
    Run(line, [&] {
        ASSERT_TRUE(programtest::WaitFor([&] { return Service<IKoPlaylistMgr>()->GetItemCount() == 2; }));
        ConvertAll();
        ASSERT_TRUE(programtest::WaitFor([&] { return LogLines().size() >= 6; }));
        log = LogLines();
    });
    const std::string time = R"(\d\d:\d\d:\d\d\.     )";
    EXPECT_TRUE(
        HasLine(log, time + "Warning: the correction file hybrid\\.wvc is missing; the result is lossy"))
        << testing::PrintToString(log);
    EXPECT_TRUE(HasLine(log, time + "Finished successfully")) << testing::PrintToString(log);
    EXPECT_TRUE(HasLine(log, time + Quoted("Incompatible source and destination sound data formats "
                                           "(6 channels; MP3 takes 1 or 2)")))
        << testing::PrintToString(log);
    EXPECT_EQ(FolderEntries(out_), std::vector<std::string>{"hybrid.wv.mp3"});
    EXPECT_NEAR(double(DecodedFrames(out_ / "hybrid.wv.mp3")), double(kRate), 2 * 1152.0);
}

TEST_F(BatchTest, EscapeAsksNoGoesOnYesCancelsAndLeavesNoPartialFile) {
    const std::vector<fs::path> sources = {MakeWav("first", 1), MakeWav("gatedtrack", 30),
                                           MakeWav("third", 1)};
    const std::wstring line = CommandLine(sources);
    Register(line);
    ChooseOutput(L"mp3");
    GatedLame gate(dir_ / "providers", "gatedtrack");
    ASSERT_TRUE(Service<IKoProviderManager>()->SetProvidersFolder(Utf8ToWide((dir_ / "providers").string())));

    std::vector<std::string> questions;
    bool stillRunningAfterNo = false;
    BatchEnd end;
    std::vector<std::string> log;
    Run(line, [&] {
        ASSERT_TRUE(programtest::WaitFor([&] { return Service<IKoPlaylistMgr>()->GetItemCount() == 3; }));
        auto encoding = Service<IKoEncodingMgr>();
        // Escape on the dialog while the held track runs; the first question is answered No, a
        // second Escape's question Yes.
        win::SetMessageBoxHook([&](QMessageBox& box) {
            questions.push_back(box.text().toStdString());
            const bool first = questions.size() == 1;
            for (QAbstractButton* b : box.buttons())
                if (win::MessageBoxButtonId(b) == (first ? win::IDNO : win::IDYES)) b->click();
            if (first)
                win::PostCall([&] {
                    stillRunningAfterNo = encoding->IsRunning() && EncodingDialog() != nullptr;
                    if (QWidget* dialog = win::WidgetOf(EncodingDialog()))
                        QTest::keyClick(dialog, Qt::Key_Escape);
                });
            else
                gate.Open();
        });
        boost::signals2::scoped_connection atHeld =
            encoding->ConnectTrackStarted([&](const PlaylistItemPtr& item, const uint32_t&) {
                std::wstring path;
                item->GetMeta(MetaType::FilePath, path);
                if (path.find(L"gatedtrack") == std::wstring::npos) return;
                win::PostCall([&] {
                    if (QWidget* dialog = win::WidgetOf(EncodingDialog()))
                        QTest::keyClick(dialog, Qt::Key_Escape);
                });
            });
        end = ConvertAll();
        ASSERT_TRUE(end.finished);
        win::SetMessageBoxHook({});
        // A cancelled batch shows nothing at its end: the log is opened by hand.
        win::PostCommand(HostWindow(), kCmdShowLog);
        programtest::WaitFor([&] { return !LogLines().empty(); });
        log = LogLines();
    });
    win::SetMessageBoxHook({});
    gate.Finish();

    EXPECT_EQ(questions,
              (std::vector<std::string>{"Encoding is in progress. Are you sure you want to cancel it?",
                                        "Encoding is in progress. Are you sure you want to cancel it?"}));
    EXPECT_TRUE(stillRunningAfterNo) << "No lets the batch go on";
    EXPECT_TRUE(end.cancelled);
    EXPECT_EQ(end.dialogResult, 2);
    // The first track is whole; of the held one nothing is left, and the third never started.
    EXPECT_EQ(FolderEntries(out_), std::vector<std::string>{"first.wav.mp3"});
    EXPECT_NEAR(double(DecodedFrames(out_ / "first.wav.mp3")), double(kRate), 2 * 1152.0);
    EXPECT_TRUE(HasLine(log, R"(.*Starting, input file: .*gatedtrack\.wav)"));
    EXPECT_FALSE(HasLine(log, R"(.*Starting, input file: .*third\.wav)"));
    EXPECT_EQ(std::count_if(
                  log.begin(), log.end(),
                  [](const std::string& l) { return l.find("Finished successfully") != std::string::npos; }),
              1);
    // The log ends with the stop: the held track's end, each track left unconverted, their count.
    ASSERT_GE(log.size(), 4u);
    const std::vector<std::string> end_lines(log.end() - 4, log.end());
    const std::string time = R"(\d\d:\d\d:\d\d\.     )";
    const std::vector<std::string> expected = {
        time + "Canceled by user", time + "Not converted: " + Quoted(sources[1].string()),
        time + "Not converted: " + Quoted(sources[2].string()),
        time + Quoted("Encoding stopped by the user; 2 track(s) not converted")};
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(std::regex_match(end_lines[i], std::regex(expected[i]))) << end_lines[i];
}

// A stop that falls between two tracks (the question still open as a short track ends, answered
// Yes): no track says it was cut short, so the log ends with each track the stop left unconverted
// (a cue sheet's tracks by the sheet and their numbers) and the stop with their count, in the
// language chosen.
TEST_F(BatchTest, AStopBetweenTracksEndsTheLogWithTheTracksNotConvertedInEveryLanguage) {
    constexpr int kFiles = 6;
    constexpr int kStopAfter = 3;
    std::vector<fs::path> sources;
    for (int i = 1; i <= kFiles; ++i) {
        sources.push_back(in_ / ("short" + std::to_string(i) + ".wav"));
        ASSERT_TRUE(codectest::MakeToneFiles(sources.back(), {}, kRate, 2, kRate / 20));
    }
    ASSERT_TRUE(codectest::MakeToneFiles(in_ / "album.wav", {}, kRate, 2, kRate / 5));
    const fs::path cue = in_ / "album.cue";
    // Written on a file system that ignores case, the sheet names its image in other case.
    testsupport::WriteAll(cue,
                          "FILE \"ALBUM.WAV\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                          "  TRACK 02 AUDIO\n    INDEX 01 00:00:05\n");
    std::vector<fs::path> listed = sources;
    listed.push_back(cue);
    const std::wstring line = CommandLine(listed);
    Register(line);
    ChooseOutput(L"wav");

    struct Case {
        std::wstring language;
        std::string notConverted;
        std::string trackNumber;
        std::string stopped;
    };
    const std::vector<Case> cases = {{L"en", "Not converted: ", ", track number: ",
                                      "Encoding stopped by the user; 5 track(s) not converted"},
                                     {L"de", "Nicht konvertiert: ", ", Titelnummer: ",
                                      "Kodierung vom Benutzer angehalten; 5 Titel nicht konvertiert"}};
    Run(line, [&] {
        ASSERT_TRUE(
            programtest::WaitFor([&] { return Service<IKoPlaylistMgr>()->GetItemCount() == kFiles + 2; }));
        auto encoding = Service<IKoEncodingMgr>();
        win::SetMessageBoxHook([](QMessageBox& box) {
            for (QAbstractButton* b : box.buttons())
                if (win::MessageBoxButtonId(b) == win::IDYES) b->click();
        });
        for (const Case& c : cases) {
            SCOPED_TRACE(WideToUtf8(c.language));
            if (c.language != L"en") ChooseLanguage(c.language);
            fs::remove_all(out_);
            int finished = 0;
            boost::signals2::scoped_connection stopper =
                encoding->ConnectTrackFinished([&](KoTrackFinishedParam* const&) {
                    if (++finished != kStopAfter) return;
                    if (QWidget* dialog = win::WidgetOf(EncodingDialog()))
                        QTest::keyClick(dialog, Qt::Key_Escape);
                });
            const BatchEnd end = ConvertAll();
            EXPECT_TRUE(end.cancelled);
            EXPECT_EQ(end.dialogResult, 2);
            EXPECT_EQ(finished, kStopAfter);
            EXPECT_EQ(FolderEntries(out_).size(), size_t(kStopAfter));

            win::PostCommand(HostWindow(), kCmdShowLog);
            ASSERT_TRUE(programtest::WaitFor([&] { return LogLines().size() >= 6u; }));
            const std::vector<std::string> log = LogLines();
            const std::string time = R"(\d\d:\d\d:\d\d\.     )";
            std::vector<std::string> expected;
            for (int i = kStopAfter; i < kFiles; ++i)
                expected.push_back(time + Quoted(c.notConverted + sources[size_t(i)].string()));
            for (const char* number : {"01", "02"})
                expected.push_back(time + Quoted(c.notConverted + cue.string() + c.trackNumber + number));
            expected.push_back(time + Quoted(c.stopped));
            ASSERT_GE(log.size(), expected.size());
            const std::vector<std::string> tail(log.end() - std::ptrdiff_t(expected.size()), log.end());
            for (size_t i = 0; i < expected.size(); ++i)
                EXPECT_TRUE(std::regex_match(tail[i], std::regex(expected[i]))) << tail[i];
        }
        win::SetMessageBoxHook({});
    });
    win::SetMessageBoxHook({});
}

// A file that another program saves at the output's name while the MP3 encoder works on the track
// is kept: under "skip existing files" the track ends skipped and leaves nothing of its own, under
// "add a number" the output takes the next free numbered name.
TEST_F(BatchTest, AFileThatAppearsAtTheOutputsNameDuringTheConversionIsKept) {
    const std::vector<fs::path> sources = {MakeWav("gatedtrack", 2)};
    const std::wstring line = CommandLine(sources);
    Register(line);
    ChooseOutput(L"mp3");
    const fs::path taken = out_ / "gatedtrack.wav.mp3";
    struct Outcome {
        bool ok = false;
        std::wstring message, outputPath;
    };
    std::vector<Outcome> outcomes;
    std::vector<std::vector<std::string>> folders;
    Run(line, [&] {
        ASSERT_TRUE(programtest::WaitFor([&] { return Service<IKoPlaylistMgr>()->GetItemCount() == 1; }));
        auto encoding = Service<IKoEncodingMgr>();
        for (const DestinationIfExist policy : {kIfExistSkip, kIfExistAddNumber}) {
            const fs::path providers = dir_ / ("providers-" + std::to_string(policy));
            GatedLame gate(providers, "gatedtrack");
            ASSERT_TRUE(Service<IKoProviderManager>()->SetProvidersFolder(Utf8ToWide(providers.string())));
            Service<IKoEncodingDestination>()->SetIfExist(policy);
            fs::remove_all(out_);
            // Once the track has started (and found its name free), the file appears; then the
            // held encoder goes on.
            boost::signals2::scoped_connection atStart =
                encoding->ConnectTrackStarted([&](const PlaylistItemPtr&, const uint32_t&) {
                    win::PostCall([&] {
                        testsupport::WriteAll(taken, "saved by another program");
                        gate.Open();
                    });
                });
            boost::signals2::scoped_connection atEnd =
                encoding->ConnectTrackFinished([&](KoTrackFinishedParam* const& result) {
                    outcomes.push_back({result->ok, result->message, result->outputPath});
                });
            ASSERT_TRUE(ConvertAll().finished);
            folders.push_back(FolderEntries(out_));
            EXPECT_EQ(testsupport::ReadAll(taken), "saved by another program");
        }
    });
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_FALSE(outcomes[0].ok);
    EXPECT_EQ(outcomes[0].message, L"Output file already exist, skipped");
    EXPECT_EQ(folders[0], std::vector<std::string>{"gatedtrack.wav.mp3"});
    EXPECT_TRUE(outcomes[1].ok) << WideToUtf8(outcomes[1].message);
    EXPECT_EQ(outcomes[1].outputPath, Utf8ToWide((out_ / "gatedtrack.wav (1).mp3").string()));
    EXPECT_EQ(folders[1], (std::vector<std::string>{"gatedtrack.wav (1).mp3", "gatedtrack.wav.mp3"}));
    EXPECT_NEAR(double(DecodedFrames(out_ / "gatedtrack.wav (1).mp3")), double(2 * kRate), 2 * 1152.0);
}

// An album as a cue sheet and the same album as a tagged folder, named by artist, album and title
// under "overwrite": no track replaces what an earlier track of the batch wrote. Each track of
// the second copy takes a numbered name, the log says so, and every track ends converted.
TEST_F(BatchTest, TracksOfOneBatchWithTheSameNameUnderOverwriteEachKeepTheirOutput) {
    const std::vector<std::string> titles = {"Intro", "Song", "Outro"};
    fs::create_directories(in_ / "sheet");
    fs::create_directories(in_ / "tagged");
    ASSERT_TRUE(codectest::MakeToneFiles(in_ / "sheet" / "album.wav", {}, kRate, 2, kRate * 3 / 10));
    testsupport::WriteAll(in_ / "sheet" / "album.cue",
                          "PERFORMER \"Band\"\nTITLE \"Live\"\nFILE \"album.wav\" WAVE\n"
                          "  TRACK 01 AUDIO\n    TITLE \"Intro\"\n    INDEX 01 00:00:00\n"
                          "  TRACK 02 AUDIO\n    TITLE \"Song\"\n    INDEX 01 00:00:08\n"
                          "  TRACK 03 AUDIO\n    TITLE \"Outro\"\n    INDEX 01 00:00:16\n");
    std::vector<fs::path> listed = {in_ / "sheet" / "album.cue"};
    for (size_t i = 0; i < titles.size(); ++i) {
        const fs::path plain = in_ / ("plain" + std::to_string(i) + ".wav");
        ASSERT_TRUE(codectest::MakeToneFiles(plain, {}, kRate, 2, kRate / 10));
        listed.push_back(in_ / "tagged" / (std::to_string(i + 1) + ".flac"));
        ASSERT_EQ(testsupport::Run({"flac", "-s", "--tag=ARTIST=Band", "--tag=ALBUM=Live",
                                    "--tag=TITLE=" + titles[i], "-o", listed.back().string(), plain.string()})
                      .exitCode,
                  0);
        fs::remove(plain);
    }
    const std::wstring line = CommandLine(listed);
    Register(line);
    ChooseOutput(L"wav");
    Service<IKoEncodingDestination>()->SetIfExist(kIfExistOverwrite);
    std::vector<std::string> log;
    Run(line, [&] {
        ASSERT_TRUE(programtest::WaitFor([&] { return Service<IKoPlaylistMgr>()->GetItemCount() == 6; }));
        Service<IKoEncodingOutFiles>()->SetPattern(L"<Artist>\\<Album>\\<Title>");
        const BatchEnd end = ConvertAll();
        EXPECT_EQ(end.dialogResult, 1);
        ASSERT_TRUE(programtest::WaitFor([&] { return LogLines().size() >= 6 * 3 + 3; }));
        log = LogLines();
    });
    const fs::path album = out_ / "Band" / "Live";
    EXPECT_EQ(FolderEntries(album), (std::vector<std::string>{"Intro (1).wav", "Intro.wav", "Outro (1).wav",
                                                              "Outro.wav", "Song (1).wav", "Song.wav"}));
    const std::string time = R"(\d\d:\d\d:\d\d\.     )";
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [&](const std::string& l) {
                                return std::regex_match(l, std::regex(time + "Finished successfully"));
                            }),
              6)
        << testing::PrintToString(log);
    for (const std::string& title : titles) {
        EXPECT_TRUE(
            HasLine(log, time + Quoted("Output file was written earlier in this encoding, name changed to " +
                                       title + " (1).wav")))
            << title;
        // The sheet's tracks first, then the tagged files, each whole in its own file.
        EXPECT_EQ(DecodedFrames(album / (title + " (1).wav")), kRate / 10) << title;
    }
}

TEST_F(BatchTest, AClosingProgramWaitsForTheRunningBatchAndThenCloses) {
    const std::vector<fs::path> sources = {MakeWav("first", 1), MakeWav("second", 1), MakeWav("third", 1)};
    const std::wstring line = CommandLine(sources);
    Register(line);
    ChooseOutput(L"wav");

    bool mainWindowStayed = false;
    int tracksAfterClose = 0;
    win::HWND host = nullptr;
    const int exitCode = Run(line, [&] {
        ASSERT_TRUE(programtest::WaitFor([&] { return Service<IKoPlaylistMgr>()->GetItemCount() == 3; }));
        host = HostWindow();
        auto encoding = Service<IKoEncodingMgr>();
        bool closed = false;
        boost::signals2::scoped_connection atFirst =
            encoding->ConnectTrackStarted([&](const PlaylistItemPtr&, const uint32_t&) {
                if (closed) {
                    ++tracksAfterClose;
                    return;
                }
                closed = true;
                // As the Exit command or the main window's close box would.
                win::Send(host, win::WM_CLOSE);
                mainWindowStayed = win::IsWindow(MainWindow()) && EncodingDialog() != nullptr;
            });
        PressConvertAll();
        // The program goes by itself once the batch is over.
        WaitLong([&] { return !win::IsWindow(host); });
    });
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(mainWindowStayed);
    EXPECT_EQ(tracksAfterClose, 2);
    EXPECT_FALSE(win::IsWindow(host));
    EXPECT_EQ(FolderEntries(out_),
              (std::vector<std::string>{"first.wav.wav", "second.wav.wav", "third.wav.wav"}));
}

// An encoder program that has read all of a track and then adds a byte to its file every half
// second never finishes: its track fails once the no-progress limit (lowered here) has passed
// after the end of its input, the program is ended and the batch goes on. One that finishes within
// that limit, writing as it goes, succeeds, and so does the track after it.
TEST_F(BatchTest, AnEncoderThatNeverFinishesFailsItsTrackAndTheBatchGoesOn) {
    constexpr int kLimitMs = 4000;
    const std::vector<fs::path> sources = {MakeWav("trickle", 1), MakeWav("slow", 1), MakeWav("plain", 1)};
    const std::wstring line = CommandLine(sources);
    Register(line);
    mgr_->GetInitParam("KoProviderManager")->SetInt("EncoderNoProgressMs", kLimitMs);
    ChooseOutput(L"mp3");
    const fs::path providers = dir_ / "providers";
    fs::create_directories(providers);
    const std::string lame = platform::FindProgramOnPath("lame");
    const fs::path pidFile = dir_ / "trickle.pid";
    const fs::path slowInput = dir_ / "slow-input.wav";
    testsupport::WriteAll(providers / "lame",
                          "#!/bin/sh\nfor a; do out=$a; done\ncase \"$*\" in\n"
                          "*trickle*) echo $$ > '" +
                              pidFile.string() +
                              "'; cat > /dev/null\n"
                              "  while :; do printf x >> \"$out\"; sleep 0.5; done ;;\n"
                              "*slow*) cat > '" +
                              slowInput.string() +
                              "'\n"
                              "  for i in 1 2 3 4 5 6; do printf x >> \"$out\"; sleep 0.25; done\n"
                              "  exec '" +
                              lame + "' --quiet '" + slowInput.string() +
                              "' \"$out\" ;;\n"
                              "esac\nexec '" +
                              lame + "' \"$@\"\n");
    ASSERT_EQ(chmod((providers / "lame").c_str(), 0755), 0);
    ASSERT_TRUE(Service<IKoProviderManager>()->SetProvidersFolder(Utf8ToWide(providers.string())));

    std::vector<KoTrackFinishedParam> outcomes;
    std::vector<std::chrono::steady_clock::duration> took;
    BatchEnd end;
    Run(line, [&] {
        ASSERT_TRUE(programtest::WaitFor([&] { return Service<IKoPlaylistMgr>()->GetItemCount() == 3; }));
        auto encoding = Service<IKoEncodingMgr>();
        std::chrono::steady_clock::time_point started;
        boost::signals2::scoped_connection atStart = encoding->ConnectTrackStarted(
            [&](const PlaylistItemPtr&, const uint32_t&) { started = std::chrono::steady_clock::now(); });
        boost::signals2::scoped_connection atEnd =
            encoding->ConnectTrackFinished([&](KoTrackFinishedParam* const& r) {
                outcomes.push_back(*r);
                took.push_back(std::chrono::steady_clock::now() - started);
            });
        end = ConvertAll();
    });
    EXPECT_TRUE(end.finished);
    EXPECT_FALSE(end.cancelled);
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_FALSE(outcomes[0].ok);
    EXPECT_EQ(outcomes[0].message,
              L"Encoder error: the encoder program did not finish within 4 s after the end of its input and "
              L"was stopped");
    // Stopped by the limit, not left running: a bound that a busy machine stays well within.
    EXPECT_LT(took[0], std::chrono::milliseconds(kLimitMs + 60000));
    EXPECT_TRUE(outcomes[1].ok) << WideToUtf8(outcomes[1].message);
    EXPECT_TRUE(outcomes[2].ok) << WideToUtf8(outcomes[2].message);
    EXPECT_EQ(FolderEntries(out_), (std::vector<std::string>{"plain.wav.mp3", "slow.wav.mp3"}));
    EXPECT_NEAR(double(DecodedFrames(out_ / "slow.wav.mp3")), double(kRate), 2 * 1152.0);
    // The trickling program was ended with its track.
    const std::string pid = testsupport::ReadAll(pidFile);
    ASSERT_FALSE(pid.empty());
    EXPECT_FALSE(platform::ProcessRuns(std::stoi(pid)));
}

TEST_F(BatchTest, TheLauncherShowsAShortBatchsProgressWithinNothingAndAllAndHidesItAtTheEnd) {
    testsupport::PrivateBus bus;
    testsupport::Desktop desktop(bus);
    desktop.WatchLauncher();
    ASSERT_TRUE(bus.Start());
    const fs::path wav = in_ / "half.wav";
    ASSERT_TRUE(codectest::MakeToneFiles(wav, {}, kRate, 2, kRate / 2));
    const std::wstring line = CommandLine({wav});
    Register(line);
    ChooseOutput(L"wav");
    BatchEnd end;
    Run(line, [&] {
        ASSERT_TRUE(programtest::WaitFor([&] { return Service<IKoPlaylistMgr>()->GetItemCount() == 1; }));
        // The batch is over before the dialog's first 100 ms update: the end of the track forces one.
        auto encoding = Service<IKoEncodingMgr>();
        boost::signals2::scoped_connection afterTheTrack;
        // Held as a std::function: g++ takes boost's copy of a small lambda for a read of
        // uninitialised bytes.
        const std::function<void(KoTrackFinishedParam* const&)> update = [&](KoTrackFinishedParam* const&) {
            if (const win::HWND dialog = EncodingDialog()) win::Send(dialog, win::WM_TIMER, kKoEncodingTimer);
        };
        boost::signals2::scoped_connection started =
            encoding->ConnectStarted([&] { afterTheTrack = encoding->ConnectTrackFinished(update); });
        end = ConvertAll();
    });
    ASSERT_TRUE(end.finished);
    ASSERT_FALSE(end.cancelled);

    const std::vector<testsupport::BusDict> ours = desktop.LauncherUpdatesOf("Brenmoor.QL");
    ASSERT_FALSE(ours.empty());
    int values = 0;
    bool shown = false;
    for (const testsupport::BusDict& update : ours) {
        if (auto visible = update.find("progress-visible"); visible != update.end())
            shown = std::get<bool>(visible->second);
        if (auto progress = update.find("progress"); progress != update.end()) {
            ++values;
            const double value = std::get<double>(progress->second);
            EXPECT_GE(value, 0.0);
            EXPECT_LE(value, 1.0);
        }
    }
    EXPECT_GE(values, 1) << "the batch's progress reached the launcher";
    EXPECT_FALSE(shown) << "hidden once the batch is over";
}

// The Encoding dialog of a running batch shows its texts whole (the count, the times, the Log
// link) in every shipped language, under the default skin.
TEST_F(BatchTest, TheEncodingDialogShowsItsTextsWholeInEveryLanguage) {
    const fs::path source = MakeWav("gatedtrack", 2);
    const std::wstring line = L"quillet --convert-files \"" + Utf8ToWide(source.string()) + L"\"";
    RegisterWithSkins(line);
    ChooseOutput(L"mp3");
    std::map<std::string, std::string> problems;
    Run(line, [&] {
        ASSERT_TRUE(programtest::WaitFor([&] { return Service<IKoPlaylistMgr>()->GetItemCount() == 1; }));
        auto multiLanguage = Service<IKoMultiLanguage>();
        for (const LanguageInfo& language : multiLanguage->GetLanguages()) {
            if (multiLanguage->GetCurrentLanguage().code != language.code) ChooseLanguage(language.code);
            const std::string name = WideToUtf8(language.name);
            fs::remove_all(out_);
            // The track is held at its start, so that the dialog stands with the batch's texts.
            GatedLame gate(dir_ / ("providers-" + WideToUtf8(language.code)), "gatedtrack");
            ASSERT_TRUE(Service<IKoProviderManager>()->SetProvidersFolder(
                Utf8ToWide((dir_ / ("providers-" + WideToUtf8(language.code))).string())));
            boost::signals2::scoped_connection atHeld =
                Service<IKoEncodingMgr>()->ConnectTrackStarted([&](const PlaylistItemPtr&, const uint32_t&) {
                    win::PostCall([&] {
                        if (const win::HWND dialog = EncodingDialog()) {
                            win::Send(dialog, win::WM_TIMER, kKoEncodingTimer);
                            problems[name] = fittest::FitProblems(win::WidgetOf(dialog));
                        }
                        gate.Open();
                    });
                });
            const BatchEnd end = ConvertAll();
            EXPECT_TRUE(end.finished && !end.cancelled) << name;
            gate.Finish();
        }
    });
    ASSERT_EQ(problems.size(), 2u);
    for (const auto& [language, found] : problems) EXPECT_TRUE(found.empty()) << language << ":" << found;
}

// An encoder program that takes its time brings no progress for a while (lame held at its start
// here): the Encoding dialog's elapsed time goes on meanwhile, second by second, never back.
TEST_F(BatchTest, TheElapsedTimeGoesOnWhileTheEncoderProgramBringsNoProgress) {
    const fs::path source = MakeWav("gatedtrack", 2);
    const std::wstring line = CommandLine({source});
    Register(line);
    ChooseOutput(L"mp3");
    GatedLame gate(dir_ / "providers", "gatedtrack");
    ASSERT_TRUE(Service<IKoProviderManager>()->SetProvidersFolder(Utf8ToWide((dir_ / "providers").string())));
    std::vector<std::string> shown;
    bool reached = false;
    BatchEnd end;
    Run(line, [&] {
        ASSERT_TRUE(programtest::WaitFor([&] { return Service<IKoPlaylistMgr>()->GetItemCount() == 1; }));
        boost::signals2::scoped_connection atHeld =
            Service<IKoEncodingMgr>()->ConnectTrackStarted([&](const PlaylistItemPtr&, const uint32_t&) {
                win::PostCall([&] {
                    // The texts the dialog shows while lame is held, until three seconds have passed.
                    reached = win::PumpUntil(
                        [&] {
                            const std::string text = WideToUtf8(
                                win::GetWindowText(win::GetDlgItem(EncodingDialog(), kIdcEncodingTimes)));
                            if (shown.empty() || shown.back() != text) shown.push_back(text);
                            return text.starts_with("Time elapsed / remained: 00:03");
                        },
                        std::chrono::seconds(30));
                    gate.Open();
                });
            });
        end = ConvertAll();
    });
    EXPECT_TRUE(reached) << testing::PrintToString(shown);
    EXPECT_TRUE(end.finished && !end.cancelled);
    int last = -1;
    for (const std::string& text : shown) {
        std::smatch m;
        // What remains may be known by then: the track's samples can all be in the pipe to lame.
        if (!std::regex_match(text, m, std::regex(R"(Time elapsed / remained: 00:(\d\d) / (-|\d\d:\d\d))")))
            continue;
        EXPECT_GE(std::stoi(m[1]), last) << testing::PrintToString(shown);
        last = std::stoi(m[1]);
    }
    EXPECT_EQ(last, 3) << testing::PrintToString(shown);
}

// An afternoon in one running program: an MP3 with a damaged middle (lame -V 5 of a 10 s tone,
// 2,500 bytes overwritten with random bytes) converted five times. Each batch shows the log at its
// end with the damage warning before the track's end; between batches the log is cleared and
// closed, or cleared and left open. Every line reaches the log window on the UI thread (the tests
// fail any widget slot that runs elsewhere), and every batch writes the same output.
TEST_F(BatchTest, ADamagedMp3ConvertedFiveTimesInOneProgramLogsEveryBatchInOrder) {
    const fs::path wav = MakeWav("damaged-source", 10);
    const fs::path damaged = in_ / "damaged.mp3";
    ASSERT_EQ(testsupport::Run({"lame", "--quiet", "-V", "5", wav.string(), damaged.string()}).exitCode, 0);
    fs::remove(wav);
    std::string bytes = testsupport::ReadAll(damaged);
    std::mt19937 random(58);
    const size_t from = bytes.size() / 2 - 1250;
    for (size_t i = from; i < from + 2500; ++i) bytes[i] = static_cast<char>(random());
    testsupport::WriteAll(damaged, bytes);

    const std::wstring line = CommandLine({damaged});
    Register(line);
    ChooseOutput(L"wav");
    Service<IKoEncodingDestination>()->SetIfExist(kIfExistOverwrite);
    const fs::path output = out_ / "damaged.mp3.wav";
    std::vector<std::vector<std::string>> logs;
    std::vector<std::string> outputs;
    Run(line, [&] {
        ASSERT_TRUE(programtest::WaitFor([&] { return Service<IKoPlaylistMgr>()->GetItemCount() == 1; }));
        for (int batch = 1; batch <= 5; ++batch) {
            SCOPED_TRACE(batch);
            // An image drawn before the batch does not stay in the pixmap cache after it.
            QPixmap drawn(16, 16);
            drawn.fill(Qt::red);
            const QString key = QStringLiteral("drawn before batch %1").arg(batch);
            ASSERT_TRUE(QPixmapCache::insert(key, drawn));
            const BatchEnd end = ConvertAll();
            ASSERT_EQ(end.dialogResult, 1);
            // The log shows itself at the end of the batch.
            ASSERT_TRUE(programtest::WaitFor([&] { return HasLine(LogLines(), ".*Finished successfully"); }));
            EXPECT_TRUE(programtest::WaitFor([&] { return !QPixmapCache::find(key, &drawn); }));
            logs.push_back(LogLines());
            outputs.push_back(testsupport::ReadAll(output));
            QWidget* log = ShowLogWindow();
            ASSERT_NE(log, nullptr);
            auto* clear = qobject_cast<QAbstractButton*>(
                win::WidgetOf(win::GetDlgItem(win::HandleOf(log), kIdcLogClear)));
            ASSERT_NE(clear, nullptr);
            QTest::mouseClick(clear, Qt::LeftButton);
            if (batch % 2 == 1) log->close();
        }
    });
    ASSERT_EQ(logs.size(), 5u);
    const std::string time = R"(\d\d:\d\d:\d\d\.)";
    for (const std::vector<std::string>& log : logs) {
        ASSERT_EQ(log.size(), 4u) << testing::PrintToString(log);
        EXPECT_TRUE(std::regex_match(log[0], std::regex(time + " Starting, input file: .*damaged\\.mp3")))
            << log[0];
        EXPECT_TRUE(std::regex_match(log[1], std::regex(time + "     Output file: .*damaged\\.mp3\\.wav")))
            << log[1];
        EXPECT_TRUE(std::regex_match(log[2], std::regex(time + "     Warning: damaged source, .*")))
            << log[2];
        EXPECT_TRUE(std::regex_match(log[3], std::regex(time + "     Finished successfully"))) << log[3];
    }
    for (const std::string& written : outputs) EXPECT_TRUE(written == outputs.front());
    EXPECT_EQ(DecodedFrames(output), 10 * kRate);
}

}  // namespace

// With the German pack chosen, every line the batch writes to the log is German, the account the
// program gives of what went wrong included (a cut Ogg Vorbis file, a cut MP3 whose header states
// its length, an MP3 with a damaged middle, an encoder program that fails): only the paths, the
// times and numbers, the system's words and what the encoder program wrote itself come as they
// are. A playlist file that cannot be read is said in German too.
TEST_F(BatchTest, WithTheGermanPackTheLogAndTheNoticesSayWhatWentWrongInGerman) {
    const fs::path wav = MakeWav("tone", 2);
    const fs::path ogg = in_ / "cut.ogg";
    ASSERT_EQ(
        testsupport::Run({"oggenc", "--quiet", "-o", (in_ / "whole.ogg").string(), wav.string()}).exitCode,
        0);
    const std::string vorbis = testsupport::ReadAll(in_ / "whole.ogg");
    testsupport::WriteAll(ogg, vorbis.substr(0, vorbis.size() * 3 / 4));
    const fs::path whole = MakeMp3("whole", 2);
    const std::string mpeg = testsupport::ReadAll(whole);
    const fs::path cut = in_ / "cut.mp3";
    testsupport::WriteAll(cut, mpeg.substr(0, mpeg.size() / 2));
    // Without a header that states its length: the bytes lost in the middle are skipped.
    ASSERT_EQ(
        testsupport::Run({"lame", "--quiet", "-t", wav.string(), (in_ / "plain.mp3").string()}).exitCode, 0);
    const fs::path holed = in_ / "holed.mp3";
    std::string zeroed = testsupport::ReadAll(in_ / "plain.mp3");
    fs::remove(in_ / "plain.mp3");
    std::fill_n(zeroed.begin() + static_cast<std::ptrdiff_t>(zeroed.size() / 2), 512, '\0');
    testsupport::WriteAll(holed, zeroed);
    const fs::path refused = MakeWav("refused", 1);
    const auto [hybrid, six] = MakeLackingSources();
    fs::remove(whole);
    fs::remove(in_ / "whole.ogg");
    fs::remove(wav);
    testsupport::WriteAll(dir_ / "broken.dzl", "not a playlist");

    // An encoder program that fails on one track and says why on its error output.
    fs::create_directories(dir_ / "providers");
    testsupport::WriteAll(
        dir_ / "providers" / "lame",
        "#!/bin/sh\ncase \"$*\" in *refused*) echo 'lame: cannot go on' >&2; exit 1 ;; esac\n"
        "exec '" +
            platform::FindProgramOnPath("lame") + "' \"$@\"\n");
    ASSERT_EQ(chmod((dir_ / "providers" / "lame").c_str(), 0755), 0);

    const std::wstring line = CommandLine({ogg, cut, holed, refused, hybrid, six});
    Register(line);
    ChooseOutput(L"mp3");
    ASSERT_TRUE(Service<IKoProviderManager>()->SetProvidersFolder(Utf8ToWide((dir_ / "providers").string())));
    std::vector<std::string> log;
    std::vector<std::string> notices;
    Run(line, [&] {
        ASSERT_TRUE(programtest::WaitFor([&] { return Service<IKoPlaylistMgr>()->GetItemCount() == 6; }));
        ChooseLanguage(L"de");
        // The notices go to the program's manager, as main sets it.
        GlobalProgramMgr = mgr_.get();
        ConvertAll();
        ASSERT_TRUE(programtest::WaitFor([&] { return LogLines().size() >= 17; }));
        log = LogLines();
        win::SetMessageBoxHook([&](QMessageBox& box) {
            notices.push_back(box.text().toStdString());
            box.close();
        });
        Service<IKoPlaylistFill>()->AddPaths({Utf8ToWide((dir_ / "broken.dzl").string())}, false);
        EXPECT_TRUE(programtest::WaitFor([&] { return !notices.empty(); }));
        win::SetMessageBoxHook({});
        GlobalProgramMgr = nullptr;
    });
    const std::string time = R"(\d\d:\d\d:\d\d\.     )";
    const std::string at = R"(0:0\d\.\d{3})";
    EXPECT_TRUE(HasLine(log, time + "Warnung: Quelldatei ist unvollständig: die Datei endet bei " + at +
                                 ", vor dem Ende ihres Datenstroms"));
    EXPECT_TRUE(HasLine(log, time + "Warnung: Quelldatei ist unvollständig: die Datei endet bei " + at +
                                 ", " + at + " vor ihrer angegebenen Länge von 0:02\\.000"));
    EXPECT_TRUE(
        HasLine(log, time + R"(Warnung: beschädigte Quelle, \d+ beschädigte Stelle\(n\) übersprungen; )" +
                         R"(die erste: \d+ Bytes, die kein MPEG-Audio sind, bei )" + at +
                         R"(: \d+ Samples verloren, durch Stille ersetzt)"));
    EXPECT_TRUE(HasLine(
        log, time + R"(Encoder-Fehler: das Encoder-Programm endete \(Rückgabewert 1\), bevor es seine )" +
                 "ganze Eingabe gelesen hatte; seine letzte Meldung: „lame: cannot go on“"));
    EXPECT_TRUE(HasLine(
        log, time + R"(Warnung: die Korrekturdatei hybrid\.wvc fehlt; das Ergebnis ist verlustbehaftet)"));
    EXPECT_TRUE(
        HasLine(log, time + R"(Audioformate von Quelle und Ziel sind nicht kompatibel \(6 Kanäle; MP3 )" +
                         R"(unterstützt 1 oder 2\))"));
    // The program's part of every line: what is left without the paths and the encoder's words.
    const std::regex english(
        R"(\b(the|file|at|before|its|length|end|ends|stream|damaged|skipped|lost|replaced|silence|that|are|no|)"
        R"(program|ended|exit|code|read|all|of|input|last|message|source|warning|error|output|starting|)"
        R"(finished|successfully|not|could|cannot|was|and|playlist|nothing|added|from)\b)",
        std::regex::icase);
    for (std::string rest : log) {
        rest = std::regex_replace(rest, std::regex(Quoted(dir_.str()) + R"(/\S+)"), "");
        rest = std::regex_replace(rest, std::regex("„[^“]*“"), "");
        EXPECT_FALSE(std::regex_search(rest, english)) << rest;
    }
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], (dir_ / "broken.dzl").string() +
                              " ist keine Wiedergabeliste, die dieses Programm lesen kann; es wurde nichts "
                              "daraus hinzugefügt.");
}
