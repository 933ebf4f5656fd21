#include "codecs/ffmpeg/ffmpeg_provider.h"

#include "codecs/ffmpeg/ffmpeg_decoder.h"
#include "providers/tag_readers.h"

FfmpegProvider::FfmpegProvider() {
    static const struct {
        const wchar_t* extension;
        const wchar_t* name;
    } kFormats[] = {
        {L"3gp", L"3GP Files"},
        {L"aac", L"Advanced Audio Coding"},
        {L"ac3", L"AC-3 / E-AC-3 Files"},
        {L"aiff", L"AIFF\\AIFC"},
        {L"aifc", L"AIFF\\AIFC"},
        {L"aif", L"AIFF\\AIFC"},
        {L"alac", L"Apple Lossless Audio Codec"},
        {L"amr", L"AMR Files"},
        {L"ape", L"Monkey's Audio"},
        {L"asf", L"ASF Files"},
        {L"au", L"Sun AU"},
        {L"avi", L"AVI Files"},
        {L"dts", L"DTS Coherent Acoustics"},
        {L"eac3", L"AC-3 / E-AC-3 Files"},
        {L"flac", L"Free Lossless Audio Codec"},
        {L"flv", L"Flash Video"},
        {L"m4a", L"Apple Lossless Audio Codec"},
        {L"mkv", L"Matroska"},
        {L"mov", L"QuickTime / MOV"},
        {L"mp2", L"MPEG Layer-2"},
        {L"mp3", L"MPEG Layer-3"},
        {L"mp4", L"MP4 (MPEG-4 Part 14)"},
        {L"mpc", L"Musepack"},
        {L"mpeg", L"MPEG Files"},
        {L"ogg", L"Ogg Files"},
        // What flac --ogg names its files (Xiph's name for Ogg audio of any codec).
        {L"oga", L"Ogg Files"},
        {L"opus", L"Opus Files"},
        {L"rm", L"RealMedia"},
        {L"shn", L"Shorten"},
        {L"spx", L"Speex"},
        {L"tak", L"TAK Files"},
        {L"tta", L"True Audio"},
        {L"vob", L"MPEG-2 PS (DVD VOB)"},
        {L"wav", L"Sound file"},
        {L"webm", L"WebM Files"},
        {L"wmv", L"Windows Media Video"},
        {L"wma", L"Windows Media Audio"},
        {L"wv", L"Wavpack"},
    };
    for (const auto& f : kFormats) {
        const std::wstring extension = f.extension;
        AddFormat(extension, f.name, kFormatDecode,
                  extension == L"ogg" || extension == L"oga" ? L"Ogg Files" : L"");
    }
}

KoDecoderList FfmpegProvider::OpenFile(const std::wstring& path, const CoverArtOptions* options) {
    return OpenWith(path, options, false);
}

KoDecoderList FfmpegProvider::OpenFileForList(const std::wstring& path, const CoverArtOptions* options) {
    return OpenWith(path, options, true);
}

KoDecoderList FfmpegProvider::OpenWith(const std::wstring& path, const CoverArtOptions* options,
                                       bool stated) {
    auto decoder = std::make_shared<FfmpegDecoder>();
    if ((stated ? decoder->OpenStated(path) : decoder->Open(path)) != KO_OK) return {};
    decoder->SetFilePath(path);
    // An Ogg file listed from its pages holds no ID3v2 tag, which would come before them.
    if (decoder->Stated()) return {decoder};
    // FFmpeg drops a file's ID3v2 tag whenever the file also ends in an ID3v1 record or an
    // APE tag (the program writes ID3v2 and ID3v1 together) and hands ID3v1 text on
    // undecoded. An ID3v2 tag comes first; FFmpeg's tags fill in what it lacks.
    const KoTagPtr id3 = ReadId3Tag(path, options, false);
    if (id3->Kinds().count(L"id3v2")) {
        id3->MergeFrom(decoder->GetTag());
        decoder->SetTag(id3);
    }
    return {decoder};
}

void RegisterFfmpegProvider(KoProviderList& list, IKoQueryInterface&) {
    list.push_back(std::make_shared<FfmpegProvider>());
}

bool InstallFfmpegProvider() {
    return KoRegisterProviderKey(L"ffmpeg", &RegisterFfmpegProvider);
}
