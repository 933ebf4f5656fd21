// The file-name template of a conversion batch and the output name it gives each track:
// a path relative to the destination folder, without extension, possibly with
// sub-folders. The template language is that of the track metadata service; a "/" or a
// backslash in the template, or a backslash in a tag value, separates sub-folders (a "/"
// in a tag value is dropped), and the name that
// comes out can never climb out of the destination (no "." or ".." parts, no absolute
// path, each part at most 255 bytes on disk). UI thread only.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <boost/signals2.hpp>

#include "core/interface_ref.h"
#include "playlist/playlist_model.h"

KO_DECLARE_SERVICE(IKoEncodingOutFiles, "KoEncodingOutFiles", KoEncodingOutFilesEmpty)

// Group number -> (group title, the kinds offered in it, in order).
using KoPlaceholderGroups = std::map<int, std::pair<std::wstring, std::list<MetaType>>>;

inline constexpr const wchar_t* kDefaultNamingPattern = L"[<Track Number>. ]<Title>";

class IKoEncodingOutFiles {
public:
    using PatternChangedSignal = boost::signals2::signal<void(const std::wstring&)>;
    using Position = boost::signals2::connect_position;

    virtual void GetPlaceholderGroups(KoPlaceholderGroups& groups) = 0;
    // False when the template cannot be expanded; an empty name is a success.
    virtual bool MakeOutputName(const PlaylistItemPtr& item, std::wstring& name) = 0;
    virtual void GetPresetPatterns(std::list<std::wstring>& patterns) = 0;
    virtual void SetPattern(const std::wstring& pattern) = 0;
    virtual std::wstring GetPattern() = 0;
    virtual boost::signals2::connection ConnectPatternChanged(const PatternChangedSignal::slot_type& slot,
                                                              Position at = boost::signals2::at_back) = 0;
    virtual ~IKoEncodingOutFiles() = default;
};

class KoEncodingOutFilesEmpty : public IKoEncodingOutFiles {
public:
    void GetPlaceholderGroups(KoPlaceholderGroups& groups) override { groups.clear(); }
    bool MakeOutputName(const PlaylistItemPtr&, std::wstring&) override { return false; }
    void GetPresetPatterns(std::list<std::wstring>& patterns) override { patterns.clear(); }
    void SetPattern(const std::wstring&) override {}
    std::wstring GetPattern() override { return {}; }
    boost::signals2::connection ConnectPatternChanged(const PatternChangedSignal::slot_type&,
                                                      Position) override {
        return {};
    }
};

// The template is stored as "EncodingOutFiles\Pattern"; settings that only have the
// older "EncodingOutFiles\NamingPattern" are read from there.
class EncodingOutFiles : public IKoEncodingOutFiles {
public:
    explicit EncodingOutFiles(IKoQueryInterface& mgr);

    void GetPlaceholderGroups(KoPlaceholderGroups& groups) override;
    bool MakeOutputName(const PlaylistItemPtr& item, std::wstring& name) override;
    void GetPresetPatterns(std::list<std::wstring>& patterns) override;
    void SetPattern(const std::wstring& pattern) override;
    std::wstring GetPattern() override { return pattern_; }
    boost::signals2::connection ConnectPatternChanged(const PatternChangedSignal::slot_type& slot,
                                                      Position at = boost::signals2::at_back) override;

private:
    PatternChangedSignal patternChanged_;
    IKoQueryInterface& mgr_;
    std::wstring pattern_;
};

// The text without control characters (below 32) and without those of < > : " / \ | ? *
// that are not among `kept`.
std::wstring SanitizeFileName(const std::wstring& text, const std::wstring& kept);

// A relative path made of the parts of `name` between '\' or '/' separators: empty,
// "." and ".." parts are dropped and each part is cut (at a character boundary) to
// `maxPartBytes` bytes of UTF-8. The parts are joined with '/'.
std::wstring ContainedRelativePath(const std::wstring& name, size_t maxPartBytes = 255);

// The first characters of `text` whose UTF-8 form fits in `maxBytes`.
std::wstring CutToUtf8Bytes(const std::wstring& text, size_t maxBytes);
