// The plain-text description of the computer that the About box shows on its "Computer" tab
// and copies to the clipboard: operating system, processor, displays, memory and sound
// devices. Each section and its heading is always there; an item whose source cannot be read
// is left out. Item lines are indented by eight blanks; lines end in "\n".
//
// The facts are gathered from Linux sources (os-release, uname, the locale files, /proc/cpuinfo
// and cpuid on x86, sysinfo, Qt's screens, SDL's audio devices) into KoSystemFacts, and the
// text is made from those alone, so a test can give any facts.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct KoCpuFeatures {
    bool mmx = false;
    bool mmxPlus = false;
    bool sse = false;
    bool sse2 = false;
    bool sse3 = false;
    bool ssse3 = false;
    bool sse41 = false;
    bool sse42 = false;
    bool sse4a = false;
    bool sse5 = false;
    bool now3d = false;      // 3DNow!
    bool now3dPlus = false;  // 3DNow+!
};

// The registers eax, ebx, ecx, edx that cpuid gives for a leaf.
using KoCpuidRegisters = std::array<uint32_t, 4>;
using KoCpuid = std::function<KoCpuidRegisters(uint32_t leaf)>;

// The feature flags from cpuid's standard leaf 1 and extended leaf 0x80000001, each read only
// when the highest leaf of its range reaches it.
KoCpuFeatures KoDetectCpuFeatures(const KoCpuid& cpuid);

// This processor's cpuid; none on processors without it.
std::optional<KoCpuid> KoNativeCpuid();

struct KoDisplayFacts {
    bool primary = false;
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;  // 0: unknown, only the size is shown
};

struct KoSystemFacts {
    std::wstring platform;                     // the system's name, e.g. "Debian GNU/Linux 12 (bookworm)"
    std::wstring version;                      // the kernel release
    std::wstring architecture;                 // "x86", "x64", "Itanium-based" or empty
    std::optional<std::wstring> language;      // English name of the system's language
    std::optional<std::wstring> systemLocale;  // English name of the system's locale
    std::optional<std::wstring> userLocale;    // English name of the user's locale
    std::optional<std::wstring> cpuClass;      // the processor's model name
    std::optional<std::wstring> cpuVendor;     // e.g. "GenuineIntel"
    unsigned processors = 0;
    KoCpuFeatures features;
    std::vector<KoDisplayFacts> displays;
    double physicalBytes = 0;
    double pagingBytes = 0;
    double virtualBytes = 0;
    std::vector<std::wstring> outputs;
    std::vector<std::wstring> inputs;
};

// The facts of this computer. Displays need a running QGuiApplication (none without one).
KoSystemFacts KoCollectSystemFacts();

// The report's text for the facts.
std::wstring KoFormatSystemReport(const KoSystemFacts& facts);

// Replaces `report` with the report of this computer.
void BuildSystemReport(std::wstring& report);

// The English name of the language of a locale name such as "de_DE.UTF-8"; empty for "C",
// "POSIX" and names that give no language.
std::wstring KoLocaleLanguageName(const std::string& locale);
