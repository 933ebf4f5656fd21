// One batch conversion as the program runs it, for timing from outside: the program's
// start-up hooks and service registration, the file named on the command line made a
// playlist item the way the program makes one of a file its decoders open, and one run
// of the encoding manager into an output folder. compare.sh times this process beside ffmpeg, sox and the
// encoders on the same files.
//
//   batch_convert [--format KEY] [--rate HZ] [--channels N] [--bits N] [--out FOLDER]
//                 [--settings FOLDER] [--log] INPUT
//   batch_convert --encoder-line [--format KEY]
//
// --format is an output format key (wav, mp3, flac, ogg...; default wav) with the
// format's default settings; --rate, --channels and --bits change the output's sample
// rate, channel count and integer depth (WAV only). --encoder-line prints the external encoder's program and
// arguments for that format ("-" for the input, "%s" for the output name) and exits.
// The settings and data folders are a private scratch folder removed at exit, or the
// folder given with --settings, which is kept: a run finds there the choices an earlier
// run with the same options stored, and writes nothing, as a batch started from the
// program finds the user's choices made long before (storing a setting syncs the disk).
// Exit status 0 when the track converted, 1 when it failed (the reason on stderr),
// 2 for a wrong command line.
#include <QCoreApplication>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "app/program_entry.h"
#include "core/program_mgr.h"
#include "core/utilities.h"
#include "engine/encoding_destination.h"
#include "engine/encoding_mgr.h"
#include "platform/thread.h"
#include "playlist/item_values.h"
#include "playlist/playlist_model.h"
#include "providers/provider_base.h"
#include "providers/provider_manager_iface.h"

namespace fs = std::filesystem;

namespace {

struct Options {
    std::string input;
    std::wstring format = L"wav";
    uint32_t rate = 0;
    uint16_t channels = 0;
    uint16_t bits = 0;
    std::string out = ".";
    std::string settings;
    bool log = false;
    bool encoderLine = false;
};

int Usage() {
    std::fprintf(stderr,
                 "usage: batch_convert [--format KEY] [--rate HZ] [--channels N] [--bits N] [--out FOLDER]\n"
                 "                     [--settings FOLDER] [--log] INPUT\n"
                 "       batch_convert --encoder-line [--format KEY]\n");
    return 2;
}

bool Parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--format" && hasValue) {
            o.format = Utf8ToWide(argv[++i]);
        } else if (a == "--rate" && hasValue) {
            o.rate = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (a == "--channels" && hasValue) {
            o.channels = static_cast<uint16_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (a == "--bits" && hasValue) {
            o.bits = static_cast<uint16_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (a == "--out" && hasValue) {
            o.out = argv[++i];
        } else if (a == "--settings" && hasValue) {
            o.settings = argv[++i];
        } else if (a == "--log") {
            o.log = true;
        } else if (a == "--encoder-line") {
            o.encoderLine = true;
        } else if (!a.empty() && a[0] != '-' && o.input.empty()) {
            o.input = a;
        } else {
            return false;
        }
    }
    return o.encoderLine || !o.input.empty();
}

// A private home for the program's runtime files, and its settings and data unless a
// settings folder is given.
class Scratch {
public:
    explicit Scratch(const std::string& settings) {
        char folder[] = "/tmp/quillet-batch-XXXXXX";
        if (::mkdtemp(folder)) path_ = folder;
        if (path_.empty()) return;
        const fs::path home = settings.empty() ? path_ : fs::absolute(settings);
        std::error_code ec;
        fs::create_directories(home, ec);
        fs::create_directories(path_ / "runtime", ec);
        fs::permissions(path_ / "runtime", fs::perms::owner_all, ec);
        ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (path_ / "runtime").c_str(), 1);
    }
    ~Scratch() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    bool Ok() const { return !path_.empty(); }

private:
    fs::path path_;
};

// The options that make the stored choices, as one line.
std::string ChoiceLine(const Options& o) {
    return WideToUtf8(o.format) + " " + std::to_string(o.rate) + " " + std::to_string(o.channels) + " " +
           std::to_string(o.bits) + " " +
           fs::absolute(o.out).string();
}

// True when the settings folder holds the choices of these options already.
bool ChoicesStored(const Options& o) {
    if (o.settings.empty()) return false;
    std::FILE* f = std::fopen((fs::absolute(o.settings) / "batch_choices").c_str(), "r");
    if (!f) return false;
    char line[4096] = {};
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    return read && ChoiceLine(o) + "\n" == line;
}

void NoteChoicesStored(const Options& o) {
    if (o.settings.empty()) return;
    if (std::FILE* f = std::fopen((fs::absolute(o.settings) / "batch_choices").c_str(), "w")) {
        std::fprintf(f, "%s\n", ChoiceLine(o).c_str());
        std::fclose(f);
    }
}

// The output format record: the format's defaults, with the rate and depth asked for.
KoProviderFormatPtr FormatRecord(IKoProviderManager& providers, const Options& o) {
    KoProviderPtr provider = providers.FindEncoderProvider(o.format);
    if (!provider) return nullptr;
    auto record = std::make_shared<KoProviderFormat>();
    if (provider->MakeDefaultSettings(record) != KO_OK) return nullptr;
    if (o.rate != 0 || o.channels != 0 || o.bits != 0) {
        const auto& f = record->format;
        record->format = MakeWaveFormat(o.rate ? o.rate : f.samplesPerSec, o.channels ? o.channels : f.channels,
                                        o.bits ? o.bits : f.validBitsPerSample, !IsFloatFormat(f) || o.bits);
    }
    return record;
}

int PrintEncoderLine(IKoProviderManager& providers, const Options& o) {
    KoProviderPtr provider = providers.FindEncoderProvider(o.format);
    KoProviderFormatPtr record = FormatRecord(providers, o);
    if (!provider || !record) return 1;
    std::unique_ptr<KoEncoderBase> encoder = provider->CreateEncoder(record);
    auto* external = dynamic_cast<KoEncoderBaseExt*>(encoder.get());
    std::wstring program, arguments;
    bool extensible = false;
    if (!external || external->GetCommandLine(program, arguments, extensible) != KO_OK) {
        std::fprintf(stderr, "the format runs no external encoder\n");
        return 1;
    }
    std::printf("%s %s\n", WideToUtf8(program).c_str(), WideToUtf8(arguments).c_str());
    return 0;
}

// Stores the output format and destination as the user chooses them in the program.
bool StoreChoices(IKoQueryInterface& mgr, const Options& o) {
    auto providers = KoInterfaceRef<IKoProviderManager>(mgr).Get();
    KoProviderFormatPtr record = FormatRecord(*providers, o);
    if (!record || !providers->SaveLastFormat(o.format, &record)) return false;
    auto destination = KoInterfaceRef<IKoEncodingDestination>(mgr).Get();
    destination->SetType(kDestinationSpecificFolder);
    destination->SetFolder(Utf8ToWide(fs::absolute(o.out).string()));
    destination->SetIfExist(kIfExistOverwrite);
    NoteChoicesStored(o);
    return true;
}

int Convert(IKoQueryInterface& mgr, const Options& o) {
    if (!ChoicesStored(o) && !StoreChoices(mgr, o)) {
        std::fprintf(stderr, "unknown output format\n");
        return 2;
    }
    std::error_code ec;
    fs::create_directories(o.out, ec);

    // The track as the playlist holds it: made from the decoder the program opens the
    // file with, which is then let go. (Adding a file to a playlist also probes it for
    // video, with FFmpeg; that happens when the user adds it, not when a batch runs.)
    PlaylistItemPtr item;
    {
        const KoDecoderList decoders = KoInterfaceRef<IKoProviderManager>(mgr).Get()->OpenFile(
            Utf8ToWide(fs::absolute(o.input).string()), nullptr);
        if (decoders.size() == 1 && decoders.front()) item = PlaylistItemFromDecoder(decoders.front());
    }
    if (!item) {
        std::fprintf(stderr, "the program does not open %s as one track\n", o.input.c_str());
        return 1;
    }

    auto encoder = KoInterfaceRef<IKoEncodingMgr>(mgr).Get();
    KoTrackFinishedParam outcome;
    outcome.message = L"no track finished";
    boost::signals2::scoped_connection finished =
        encoder->ConnectTrackFinished([&](KoTrackFinishedParam* const& r) { outcome = *r; });
    boost::signals2::scoped_connection lines = encoder->ConnectLog([&](const std::wstring& line) {
        if (o.log) std::fprintf(stderr, "%s\n", WideToUtf8(line).c_str());
    });
    platform::Event cancel{true, false};
    encoder->EncodeList({{1u, item}}, &cancel, nullptr);
    if (!outcome.ok) {
        std::fprintf(stderr, "failed: %s\n", WideToUtf8(outcome.message).c_str());
        return 1;
    }
    if (o.log) std::fprintf(stderr, "wrote %s\n", WideToUtf8(outcome.outputPath).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!Parse(argc, argv, options)) return Usage();
    Scratch scratch(options.settings);
    if (!scratch.Ok()) return 1;
    QCoreApplication app(argc, argv);  // the batch waits for its worker in a message loop
    int status = 1;
    {
        KoProgramMgr mgr;
        InstallProgramHooks();
        RegisterProgramInterfaces(mgr, nullptr, L"quillet --no-langs");
        auto providers = KoInterfaceRef<IKoProviderManager>(mgr).Get();
        status = options.encoderLine ? PrintEncoderLine(*providers, options) : Convert(mgr, options);
    }
    return status;
}
