#include "providers/file_rewrite.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/temp_path.h"
#include "core/utilities.h"
#include "platform/fs.h"

KoResult RewriteFileThroughTemp(const std::wstring& path,
                                const std::function<bool(const KoFileWriter&)>& produce) {
    struct stat st {};
    if (::stat(WideToUtf8(path).c_str(), &st) != 0) return KO_E_IO;
    // Beside an output still being made, the rewrite is a temporary output too: locked from its
    // first moment to its rename, so that no sweep takes it.
    KoTempPath temp(path);
    if (!temp.Create(st.st_mode & 0777)) return KO_E_IO;
    const int out = temp.Descriptor();
    bool writeFailed = false;
    const bool produced = produce([out, &writeFailed](const void* bytes, size_t count) {
        const auto* p = static_cast<const uint8_t*>(bytes);
        while (count > 0) {
            const ssize_t n = ::write(out, p, count);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                writeFailed = true;
                return false;
            }
            p += n;
            count -= static_cast<size_t>(n);
        }
        return true;
    });
    if (!produced || writeFailed || ::fsync(out) != 0) return KO_E_CODEC;
    return platform::ReplaceFile(WideToUtf8(temp.GetPath()), WideToUtf8(path)) ? KO_OK : KO_E_IO;
}
