/*
 * Builds and reads the WMA parameter bytes and lists the encodable formats. The two byte forms are
 * written by WmaCodecFormBytes and WmaProfileFormBytes, ParseWmaFormat reads either, and
 * IsWmaCodecForm picks out the exact codec-format form. A format index is a position in the list
 * WmaCodecFormats generates from the rate, channel and bitrate tables through the IsWmaEncodable
 * filter. It names the same format only while those tables and that filter stay as they are.
 * Profile texts are "key=value" items separated by ';'.
 */
#include "codecs/wma/wma_codecs.h"

#include <cstring>

#include "core/utilities.h"
#include "providers/byte_order.h"
#include "providers/format_texts.h"

namespace {

// An entry's position in kKnownCodecs is its codec index.
struct KnownCodec {
    const wchar_t* name;
    const char* encoder;
};
// In codec-index order.
constexpr KnownCodec kKnownCodecs[] = {
    {L"Windows Media Audio 2", "wmav2"},
    {L"Windows Media Audio 1", "wmav1"},
};

constexpr uint32_t kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};
constexpr uint32_t kKbits[] = {24, 32, 48, 64, 80, 96, 128, 160, 192, 256, 320};
// kMinBitrate is in bit/s and kMaxRate in Hz, the bounds IsWmaEncodable applies to every format.
constexpr uint32_t kMinBitrate = 24000;
constexpr uint32_t kMaxRate = 48000;

}  // namespace

// Layout: codec index at 0, profile flag at 4 (left 0), format index at 8, VBR at 12, passes at
// 16, profile length at 20 (left 0), and one zero UTF-16 unit at 24.
KoByteString WmaCodecFormBytes(uint32_t codecIndex, uint32_t formatIndex, uint32_t vbr, uint32_t passes) {
    KoByteString b(kWmaCodecFormBytes, 0);
    Put32(b.data(), codecIndex);
    Put32(b.data() + 8, formatIndex);
    Put32(b.data() + 12, vbr);
    Put32(b.data() + 16, passes);
    return b;
}

KoByteString WmaProfileFormBytes(const std::wstring& profile) {
    // For "ab" this gives 24 + 2 * 3 = 30 bytes: flag 1, passes 1, length 3, the characters at 24
    // and 26, and the zero terminator at 28 left from the initial fill. Codec and format index
    // stay 0.
    KoByteString b(24 + 2 * (profile.size() + 1), 0);
    Put32(b.data() + 4, 1);
    Put32(b.data() + 16, 1);
    Put32(b.data() + 20, static_cast<uint32_t>(profile.size() + 1));
    for (size_t i = 0; i < profile.size(); ++i) Put16(b.data() + 24 + 2 * i, static_cast<uint16_t>(profile[i]));
    return b;
}

bool ParseWmaFormat(const KoByteString& bytes, WmaInternalFormat& out) {
    // Odd sizes are refused because the text is whole 16-bit units. At least 26 bytes means units
    // is at least 1, so units - 1 below cannot wrap.
    if (bytes.size() < kWmaCodecFormBytes || bytes.size() % 2) return false;
    const uint8_t* p = bytes.data();
    out = WmaInternalFormat{Get32(p), Get32(p + 4), Get32(p + 8), Get32(p + 12), Get32(p + 16), {}};
    const uint32_t length = Get32(p + 20);
    // Counts every 16-bit unit after the 24-byte head, terminator included.
    const size_t units = (bytes.size() - 24) / 2;
    // The codec-format form is accepted here at any even length of 26 bytes or more;
    // IsWmaCodecForm demands exactly 26.
    if (out.profileFlag == 0) return true;  // the codec-format form: the text is not read
    // The stated length must cover the bytes exactly and end on a zero unit. Zero units inside the
    // text are copied as they are.
    if (length == 0 || length != units || Get16(p + 24 + 2 * (units - 1)) != 0) return false;
    for (size_t i = 0; i + 1 < units; ++i) out.profile.push_back(static_cast<wchar_t>(Get16(p + 24 + 2 * i)));
    return true;
}

bool IsWmaCodecForm(const KoByteString& bytes, const WmaInternalFormat& parsed) {
    return bytes.size() == kWmaCodecFormBytes && parsed.profileFlag == 0 && Get32(bytes.data() + 20) == 0 &&
           Get16(bytes.data() + 24) == 0;
}

WAVEFORMATEXTENSIBLE WmaInputFormat(const WmaFormat& format) {
    return MakeWaveFormat(format.rate, format.channels, 16, true);
}

std::wstring WmaFormatText(const WmaFormat& f) {
    return KoFormatText((f.channels == 1 ? kTextWmaMono : kTextWmaStereo).Load(),
                        {static_cast<int64_t>(f.bitrate / 1000), FormatNumber(f.rate / 1000.0)});
}

std::wstring WmaProfileText(const std::string& codec, const WmaFormat& f) {
    return L"codec=" + Utf8ToWide(codec) + L";rate=" + std::to_wstring(f.rate) + L";channels=" +
           std::to_wstring(f.channels) + L";bitrate=" + std::to_wstring(f.bitrate);
}

// Example: "codec=wmav2;rate=44100;channels=2;bitrate=128000" gives "wmav2", 44100 Hz, 2 channels,
// 128000 bit/s. An empty text or a trailing ';' yields an empty item with no '=', which fails.
// Unknown keys with digit values are accepted and ignored, and a repeated key keeps its last
// value.
bool ParseWmaProfile(const std::wstring& text, std::string& codec, WmaFormat& format) {
    codec.clear();
    format = WmaFormat{};
    size_t at = 0;
    bool rate = false, channels = false, bitrate = false;
    while (at <= text.size()) {
        const size_t end = std::min(text.find(L';', at), text.size());
        const std::wstring item = text.substr(at, end - at);
        const size_t eq = item.find(L'=');
        if (eq == std::wstring::npos) return false;
        const std::wstring key = item.substr(0, eq), value = item.substr(eq + 1);
        if (key == L"codec") {
            codec = WideToUtf8(value);
        } else {
            // At most 9 digits keeps the value below 10^9, so std::stoul cannot throw and the
            // result fits in 32 bits.
            if (value.empty() || value.size() > 9 || value.find_first_not_of(L"0123456789") != std::wstring::npos)
                return false;
            const uint32_t n = static_cast<uint32_t>(std::stoul(value));
            if (key == L"rate") format.rate = n, rate = true;
            else if (key == L"channels") format.channels = static_cast<uint16_t>(std::min<uint32_t>(n, 0xFFFF)), channels = true;
            else if (key == L"bitrate") format.bitrate = n, bitrate = true;
        }
        // Past the last item, at becomes text.size() + 1 and the loop ends.
        at = end + 1;
    }
    return !codec.empty() && rate && channels && bitrate;
}

std::vector<WmaCodec> KnownWmaCodecs() {
    std::vector<WmaCodec> out;
    for (uint32_t i = 0; i < std::size(kKnownCodecs); ++i)
        out.push_back({i, kKnownCodecs[i].name, kKnownCodecs[i].encoder});
    return out;
}

std::string WmaEncoderName(uint32_t codecIndex) {
    return codecIndex < std::size(kKnownCodecs) ? kKnownCodecs[codecIndex].encoder : "";
}

// Only constant bitrate in one pass yields formats. Every codec gets the same list because both
// encoders share IsWmaEncodable's limits. The order is by rate, then mono before stereo, then
// ascending bitrate. At 8000 Hz mono the 16-bit PCM carries 128000 bit/s, so only 24 to 128 kbit/s
// (7 formats) are kept.
std::vector<WmaFormat> WmaCodecFormats(uint32_t vbr, uint32_t passes) {
    std::vector<WmaFormat> out;
    if (vbr || passes != 1) return out;
    for (uint32_t rate : kRates)
        for (uint16_t channels : {1, 2})
            for (uint32_t kbit : kKbits) {
                const WmaFormat f{rate, channels, kbit * 1000};
                if (IsWmaEncodable("wmav2", f)) out.push_back(f);
            }
    return out;
}

// The product is taken in 64 bits so that rate times channels times 16 cannot wrap.
bool IsWmaEncodable(const std::string& encoder, const WmaFormat& f) {
    if (encoder != "wmav1" && encoder != "wmav2") return false;
    // No more bits than the 16-bit PCM the encoder is given.
    return f.rate >= 8000 && f.rate <= kMaxRate && (f.channels == 1 || f.channels == 2) && f.bitrate >= kMinBitrate &&
           uint64_t{f.bitrate} <= uint64_t{f.rate} * f.channels * 16;
}
