/*
 * Answers the two checks a tag reader makes before it adds an embedded picture, using options that
 * may be null.
 */
#include "providers/cover_art.h"

bool WantsEmbeddedPictures(const CoverArtOptions* options) {
    return options && (options->mode == kCoverArtEmbedded || options->mode == kCoverArtEmbeddedThenFiles ||
                       options->mode == kCoverArtFilesThenEmbedded);
}

bool CanAddPicture(IKoTag& tag, const CoverArtOptions* options, int32_t type) {
    // Out-of-range types are refused before typeFlags is indexed.
    if (!options || type < 0 || type > kPictureTypeMax || !options->typeFlags[static_cast<size_t>(type)])
        return false;
    return tag.CountPictures(type) < options->maxPerType;
}
