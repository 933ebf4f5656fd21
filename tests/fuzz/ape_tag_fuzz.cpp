// Analyses arbitrary bytes as a file with APE tags and an ID3v1 record, reads every
// item back, then saves the items and reads the result again.
#include <cstdint>
#include <vector>

#include "ape/ape_tag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ApeMemoryStream stream(data, size);
    ApeTagSet set(&stream, true);
    const int32_t count = set.ItemCount();
    for (int32_t i = 0; i < count; ++i) {
        const ApeTagItem* item = set.ItemAt(i);
        wchar_t text[64];
        int32_t chars = 64;
        set.GetTextW(item->Name(), text, &chars);
        char narrow[64];
        int32_t bytes = 64;
        set.GetText(item->Name(), narrow, &bytes, true);
        if (item->Value()[item->ValueSize()] != 0) __builtin_trap();
    }
    Id3v1Record record;
    set.BuildId3v1(&record);
    const bool asId3 = size > 0 && (data[0] & 1);
    if (set.Save(asId3) == ApeError::Success) {
        ApeTagSet again(&stream, true);
        again.ItemCount();
    }
    return 0;
}
