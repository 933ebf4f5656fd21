/*
 * Builds a decoder for a file. OpenApeUnpacker chooses by extension, then makes an ApeStreamInfo
 * either for the file itself or for the image that a link file names. CreateApeUnpacker then picks
 * the legacy or the current decoder by the file's version. Errors travel through an ApeError
 * pointer that each step checks before going on; a null pointer is replaced by a local, so callers
 * may leave it out.
 */
#include "ape/ape_codec.h"

#include <cwctype>

#include "ape/ape_image_link.h"
#include "ape/ape_legacy.h"
#include "ape/ape_unpacker.h"

std::unique_ptr<IApeUnpacker> CreateApeUnpacker(std::unique_ptr<ApeStreamInfo> info, int64_t start,
                                                int64_t finish, ApeError* error) {
    ApeError local = ApeError::Success;
    if (!error) error = &local;
    if (!info) return nullptr;
    // A failure already recorded, for instance by the ApeStreamInfo constructor, stops here;
    // `info` is released as it leaves scope.
    if (*error != ApeError::Success) return nullptr;
    try {
        std::unique_ptr<IApeUnpacker> unpacker;
        // Versions up to 3929 take the legacy decoder.
        if (info->QueryInfo(ApeInfoId::FileVersion) < 3930)
            unpacker = std::make_unique<ApeLegacyUnpacker>(error, std::move(info), start, finish);
        else
            unpacker = std::make_unique<ApeUnpacker>(error, std::move(info), start, finish);
        // The constructors report failure through *error, not by throwing.
        if (*error != ApeError::Success) return nullptr;
        return unpacker;
    } catch (...) {
        *error = ApeError::Undefined;
        return nullptr;
    }
}

namespace {

std::unique_ptr<IApeUnpacker> Open(const std::wstring& path, ApeError* error) {
    if (path.empty()) {
        *error = ApeError::BadParameter;
        return nullptr;
    }
    const size_t dot = path.find_last_of(L'.');
    // A path with no dot is compared whole, and it can never equal an extension that begins with a
    // dot.
    std::wstring extension = dot == std::wstring::npos ? path : path.substr(dot);
    // Lowercased, so ".APE" and ".Apl" match too.
    for (auto& c : extension) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    std::unique_ptr<ApeStreamInfo> info;
    // Start and finish of -1 select the whole file.
    int64_t start = -1, finish = -1;
    if (extension == L".apl") {
        const ApeImageLink link(path);
        if (!link.IsValid()) {
            *error = ApeError::BadInputFile;
            return nullptr;
        }
        // The audio comes from the image, while the tags come from the link file.
        info = std::make_unique<ApeStreamInfo>(error, link.ImagePath(), CreateApeTagSet(path));
        start = link.StartBlock();
        finish = link.FinishBlock();
        // A negative finish means "the whole image" to the decoder; in a link it is empty.
        if (finish < 0) finish = 0;
    } else if (extension == L".ape" || extension == L".mac") {
        info = std::make_unique<ApeStreamInfo>(error, path);
    } else {
        *error = ApeError::BadInputFile;
        return nullptr;
    }
    if (*error != ApeError::Success) return nullptr;
    return CreateApeUnpacker(std::move(info), start, finish, error);
}

}  // namespace

std::unique_ptr<IApeUnpacker> OpenApeUnpacker(const std::wstring& path, ApeError* error) {
    ApeError local = ApeError::Success;
    if (!error) error = &local;
    *error = ApeError::Success;
    // Only bad_alloc is turned into OutOfMemory here; any other exception leaves this function.
    try {
        return Open(path, error);
    } catch (const std::bad_alloc&) {
        *error = ApeError::OutOfMemory;
        return nullptr;
    }
}
