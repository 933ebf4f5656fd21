// Image link files (extension "apl"): a small text file naming one track of a larger
// Monkey's Audio file (an image of a whole disc) by the image's file name and a block
// range; its own APE tag holds the track's tags.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class ApeImageLink {
public:
    // Reads the first 1023 bytes of the link file; invalid when it cannot be read.
    explicit ApeImageLink(const std::wstring& linkPath);
    ApeImageLink() = default;

    // Finds the four keys anywhere in the text. A bare image name (no folder of its own) is
    // taken to be in the link file's folder; "/" and "\" both separate folders.
    void Parse(std::string_view text, const std::wstring& linkPath);

    bool IsValid() const { return valid_; }
    const std::wstring& ImagePath() const { return imagePath_; }
    int64_t StartBlock() const { return start_; }
    int64_t FinishBlock() const { return finish_; }

private:
    bool valid_ = false;
    int64_t start_ = 0;
    int64_t finish_ = 0;
    std::wstring imagePath_;
};
