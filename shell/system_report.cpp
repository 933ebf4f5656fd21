/*
 * Gathers facts about the computer into KoSystemFacts from Linux files, system calls, cpuid, Qt
 * and the sound layer, then turns those facts alone into the report text. KoCollectSystemFacts
 * reads every source anew at each call and leaves a fact empty, unset or zero when its source
 * fails. KoFormatSystemReport chooses which optional lines to print from that state, and
 * BuildSystemReport chains the two.
 */
#include "shell/system_report.h"

#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QLocale>
#include <QScreen>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "core/utilities.h"
#include "platform/sound/sound.h"

namespace {

constexpr wchar_t kIndent[] = L"        ";

// KEY=value lines (values possibly quoted), as os-release and the locale files hold them.
std::map<std::string, std::string> ReadAssignments(const char* path) {
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        // Blank lines, comments and lines without '=' are skipped; a missing file yields an empty
        // map. The key is everything before the first '=', untrimmed, and a later repeat of a key
        // replaces the earlier value.
        if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
        std::string value = line.substr(eq + 1);
        // Strips one pair of matching quotes: PRETTY_NAME="Debian GNU/Linux" gives Debian
        // GNU/Linux, while a value opening with one kind of quote and closing with the other keeps
        // both.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        values[line.substr(0, eq)] = value;
    }
    return values;
}

// The value of the first key present in /proc/cpuinfo's first processor block.
std::optional<std::wstring> CpuInfoValue(const std::string& key) {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) break;  // the end of the first processor
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
        if (name != key) continue;
        std::string value = line.substr(colon + 1);
        const size_t start = value.find_first_not_of(" \t");
        value = start == std::string::npos ? std::string() : value.substr(start);
        // A present but empty value counts as absent.
        if (value.empty()) return std::nullopt;
        return Utf8ToWide(value);
    }
    return std::nullopt;
}

std::optional<std::wstring> LanguageOf(const std::string& locale) {
    std::wstring name = KoLocaleLanguageName(locale);
    // An empty name becomes unset, so the report leaves that locale line out.
    if (name.empty()) return std::nullopt;
    return name;
}

std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::wstring ArchitectureName(const std::string& machine) {
    if (machine == "x86_64") return L"x64";
    if (machine == "ia64") return L"Itanium-based";
    // Matches four-character names of the form i?86, such as i686; any other machine, such as
    // aarch64, gives an empty name and no suffix after the version.
    if (machine.size() == 4 && machine[0] == 'i' && machine.compare(2, 2, "86") == 0) return L"x86";
    return {};
}

// The largest address space the process may use: its limit, else the user half of the
// address space (47 bits on 64-bit systems, 3 GiB on 32-bit ones).
double AddressSpaceBytes() {
    rlimit limit{};
    // RLIM_INFINITY means no limit is set, so the fallback applies.
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        return static_cast<double>(limit.rlim_cur);
    // On a 64-bit build 1 << 47 bytes is 134217728 MB, which WriteMegabytes prints as 1.34218e+08
    // MB.
    return sizeof(void*) == 8 ? static_cast<double>(uint64_t{1} << 47) : 3.0 * 1024 * 1024 * 1024;
}

void WriteMegabytes(std::wostringstream& out, const wchar_t* label, double bytes) {
    // Single precision, the stream's default six significant digits.
    out << kIndent << label << static_cast<float>(bytes / 1024 / 1024) << L" MB\n";
}

void WriteFeature(std::wostringstream& out, const wchar_t* label, bool present) {
    out << kIndent << label << (present ? L"Yes" : L"No") << L"\n";
}

}  // namespace

KoCpuFeatures KoDetectCpuFeatures(const KoCpuid& cpuid) {
    KoCpuFeatures f;
    // An empty function leaves every flag false.
    if (!cpuid) return f;
    // Index 0 of the registers is eax, which leaf 0 fills with the highest standard leaf.
    if (cpuid(0)[0] >= 1) {
        const KoCpuidRegisters r = cpuid(1);
        const uint32_t ecx = r[2], edx = r[3];
        // Shift binds tighter than &, so each flag is (register >> bit) & 1, a single bit of edx
        // or ecx.
        f.mmx = edx >> 23 & 1;
        f.sse = edx >> 25 & 1;
        f.sse2 = edx >> 26 & 1;
        f.sse3 = ecx & 1;
        f.ssse3 = ecx >> 9 & 1;
        f.sse41 = ecx >> 19 & 1;
        f.sse42 = ecx >> 20 & 1;
    }
    if (cpuid(0x80000000)[0] >= 0x80000001) {
        const KoCpuidRegisters r = cpuid(0x80000001);
        const uint32_t ecx = r[2], edx = r[3];
        f.mmxPlus = edx >> 22 & 1;
        f.now3dPlus = edx >> 30 & 1;
        f.now3d = edx >> 31 & 1;
        f.sse4a = ecx >> 6 & 1;
        f.sse5 = ecx >> 11 & 1;
    }
    return f;
}

std::optional<KoCpuid> KoNativeCpuid() {
#if defined(__x86_64__) || defined(__i386__)
    return KoCpuid([](uint32_t leaf) {
        KoCpuidRegisters r{};
        // __cpuid from <cpuid.h> fills eax, ebx, ecx and edx in that order, matching the
        // KoCpuidRegisters layout.
        __cpuid(leaf, r[0], r[1], r[2], r[3]);
        return r;
    });
#else
    // Without cpuid, KoCollectSystemFacts leaves facts.features all false.
    return std::nullopt;
#endif
}

std::wstring KoLocaleLanguageName(const std::string& locale) {
    // Names such as C.UTF-8 are caught by the prefix test.
    if (locale.empty() || locale == "C" || locale == "POSIX" || locale.rfind("C.", 0) == 0) return {};
    // "de_DE.UTF-8@euro" -> "de_DE"
    const std::string name = locale.substr(0, locale.find_first_of(".@"));
    const QLocale parsed(QString::fromStdString(name));
    // A name Qt cannot place gives the C language, which counts as none; de_DE gives German.
    if (parsed.language() == QLocale::C || parsed.language() == QLocale::AnyLanguage) return {};
    return QLocale::languageToString(parsed.language()).toStdWString();
}

KoSystemFacts KoCollectSystemFacts() {
    KoSystemFacts facts;

    utsname system{};
    const bool named = uname(&system) == 0;
    auto release = ReadAssignments("/etc/os-release");
    // /usr/lib/os-release is read only when /etc/os-release yields nothing.
    if (release.empty()) release = ReadAssignments("/usr/lib/os-release");
    // operator[] inserts an empty value for a missing key, which the emptiness tests treat as
    // absent. The name falls back from PRETTY_NAME to NAME to uname's sysname to Linux.
    if (!release["PRETTY_NAME"].empty())
        facts.platform = Utf8ToWide(release["PRETTY_NAME"]);
    else if (!release["NAME"].empty())
        facts.platform = Utf8ToWide(release["NAME"]);
    else
        facts.platform = named ? Utf8ToWide(system.sysname) : L"Linux";
    // If uname fails, version and architecture stay empty and the Version line carries nothing
    // after its label.
    if (named) {
        facts.version = Utf8ToWide(system.release);
        facts.architecture = ArchitectureName(system.machine);
    }

    // The system's language and locale from its locale file; the user's from the environment.
    auto systemLocale = ReadAssignments("/etc/default/locale");
    if (systemLocale.empty()) systemLocale = ReadAssignments("/etc/locale.conf");
    facts.language = LanguageOf(systemLocale["LANG"]);
    // LC_CTYPE wins over LANG for the system locale, while Language uses LANG alone.
    facts.systemLocale =
        LanguageOf(systemLocale["LC_CTYPE"].empty() ? systemLocale["LANG"] : systemLocale["LC_CTYPE"]);
    // The user's locale is the first non-empty of LC_ALL, LC_CTYPE and LANG.
    std::string user = EnvironmentValue("LC_ALL");
    if (user.empty()) user = EnvironmentValue("LC_CTYPE");
    if (user.empty()) user = EnvironmentValue("LANG");
    facts.userLocale = LanguageOf(user);

    facts.cpuClass = CpuInfoValue("model name");
    facts.cpuVendor = CpuInfoValue("vendor_id");
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 on failure; at least one processor is always reported.
    facts.processors = online > 0 ? static_cast<unsigned>(online) : 1;
    if (auto cpuid = KoNativeCpuid()) facts.features = KoDetectCpuFeatures(*cpuid);

    // qobject_cast yields null both without an application and with a plain QCoreApplication, and
    // then no display is listed.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        const QScreen* primary = QGuiApplication::primaryScreen();
        for (const QScreen* screen : QGuiApplication::screens()) {
            // Physical pixels: a 1280x720 logical screen at ratio 1.5 gives 1920x1080.
            const QSize pixels = screen->size() * screen->devicePixelRatio();
            if (pixels.isEmpty()) continue;
            facts.displays.push_back({screen == primary, pixels.width(), pixels.height(), screen->depth()});
        }
    }

    struct sysinfo memory {};
    if (sysinfo(&memory) == 0) {
        // totalram and totalswap count in mem_unit bytes; a zero unit is taken as one byte.
        const double unit = memory.mem_unit ? memory.mem_unit : 1;
        facts.physicalBytes = static_cast<double>(memory.totalram) * unit;
        // Paging memory is RAM plus swap; both stay 0 if sysinfo fails and print as 0 MB.
        facts.pagingBytes =
            (static_cast<double>(memory.totalram) + static_cast<double>(memory.totalswap)) * unit;
    }
    facts.virtualBytes = AddressSpaceBytes();

    // False selects outputs and true inputs, each kept in the order the sound layer lists them.
    for (const std::string& name : platform::sound::DeviceNames(false))
        facts.outputs.push_back(Utf8ToWide(name));
    for (const std::string& name : platform::sound::DeviceNames(true))
        facts.inputs.push_back(Utf8ToWide(name));
    return facts;
}

std::wstring KoFormatSystemReport(const KoSystemFacts& facts) {
    std::wostringstream out;
    out << L"Operating System\n";
    out << kIndent << L"Platform: " << facts.platform << L"\n";
    // The Version line is always written, with the architecture after a space only when known,
    // e.g. Version: <release> x64.
    out << kIndent << L"Version: " << facts.version;
    if (!facts.architecture.empty()) out << L" " << facts.architecture;
    out << L"\n";
    if (facts.language) out << kIndent << L"Language: " << *facts.language << L"\n";
    if (facts.systemLocale) out << kIndent << L"System locale: " << *facts.systemLocale << L"\n";
    if (facts.userLocale) out << kIndent << L"User locale: " << *facts.userLocale << L"\n";

    out << L"\nProcessor\n";
    if (facts.cpuClass) out << kIndent << L"Class: " << *facts.cpuClass << L"\n";
    if (facts.cpuVendor) out << kIndent << L"Identifier: " << *facts.cpuVendor << L"\n";
    out << kIndent << L"Number of processors: " << facts.processors << L"\n";
    const KoCpuFeatures& f = facts.features;
    // Comparing the optional with a string is false when it is unset, so an unknown or unread
    // vendor lists no features; each known vendor has its own list.
    if (facts.cpuVendor == L"GenuineIntel") {
        WriteFeature(out, L"MMX: ", f.mmx);
        WriteFeature(out, L"SSE: ", f.sse);
        WriteFeature(out, L"SSE2: ", f.sse2);
        WriteFeature(out, L"SSE3: ", f.sse3);
        WriteFeature(out, L"SSSE3: ", f.ssse3);
        WriteFeature(out, L"SSE4.1: ", f.sse41);
        WriteFeature(out, L"SSE4.2: ", f.sse42);
    } else if (facts.cpuVendor == L"AuthenticAMD") {
        WriteFeature(out, L"MMX: ", f.mmx);
        WriteFeature(out, L"MMX+: ", f.mmxPlus);
        WriteFeature(out, L"SSE: ", f.sse);
        WriteFeature(out, L"SSE2: ", f.sse2);
        WriteFeature(out, L"3DNow!: ", f.now3d);
        WriteFeature(out, L"3DNow+!: ", f.now3dPlus);
        WriteFeature(out, L"SSE4a: ", f.sse4a);
        WriteFeature(out, L"SSE5: ", f.sse5);
    }

    out << L"\nDisplay\n";
    for (const KoDisplayFacts& display : facts.displays) {
        out << kIndent << (display.primary ? L"Primary: " : L"Secondary: ") << display.width << L"x"
            << display.height;
        // A depth of 0 prints the size only: 1920x1080 rather than 1920x1080x32.
        if (display.bitsPerPixel > 0) out << L"x" << display.bitsPerPixel;
        out << L"\n";
    }

    out << L"\nMemory\n";
    WriteMegabytes(out, L"Physical memory: ", facts.physicalBytes);
    WriteMegabytes(out, L"Paging memory available: ", facts.pagingBytes);
    WriteMegabytes(out, L"Virtual memory possible: ", facts.virtualBytes);

    out << L"\nMultimedia device\n";
    for (const std::wstring& name : facts.outputs) out << kIndent << L"Output: " << name << L"\n";
    for (const std::wstring& name : facts.inputs) out << kIndent << L"Input: " << name << L"\n";
    return out.str();
}

void BuildSystemReport(std::wstring& report) {
    report = KoFormatSystemReport(KoCollectSystemFacts());
}
