// The track metadata service: the vocabulary of template tags ("<Title>", "<Length
// hhmmss>", ...) with display names in the current language, the expansion of title
// templates for an item (output file names) and their readable form for the user.
//
// Template grammar: a tag is "<...>"; a tag the table does not know is removed. An
// optional group "[...]" (holding no "[") vanishes with its text when none of its tags
// has a value; otherwise only its brackets go. Groups nest; the innermost expand first.
// A tag's value goes into the text as it is: it is never read as template ("<", ">",
// "[" and "]" of a title stay, an artist "<Title>" is not expanded).
#pragma once

#include <map>
#include <memory>
#include <string>

#include <boost/signals2.hpp>

#include "core/interface_ref.h"
#include "playlist/playlist_model.h"

KO_DECLARE_SERVICE(IKoPlaylistItemMeta, "KoPlaylistItemMeta", KoPlaylistItemMetaEmpty)

class IKoPlaylistItemMeta {
public:
    // The display name (and, when asked, the tag text) of a kind; false when it has no tag.
    virtual bool GetTagInfo(MetaType kind, std::wstring& displayName, std::wstring* tagText) = 0;
    // The kind of an exact (case-sensitive) tag text.
    virtual bool FindTagType(const std::wstring& tagText, MetaType& kind) = 0;
    virtual bool FormatTemplate(const std::wstring& templ, const PlaylistItemPtr& item,
                                std::wstring& out) = 0;
    virtual bool TemplateToDisplay(const std::wstring& templ, std::wstring& out) = 0;
    virtual ~IKoPlaylistItemMeta() = default;
};

class KoPlaylistItemMetaEmpty : public IKoPlaylistItemMeta {
public:
    bool GetTagInfo(MetaType, std::wstring&, std::wstring*) override { return false; }
    bool FindTagType(const std::wstring&, MetaType&) override { return false; }
    bool FormatTemplate(const std::wstring&, const PlaylistItemPtr&, std::wstring&) override { return false; }
    bool TemplateToDisplay(const std::wstring&, std::wstring&) override { return false; }
};

class KoPlaylistItemMeta : public IKoPlaylistItemMeta {
public:
    explicit KoPlaylistItemMeta(IKoQueryInterface& mgr);
    ~KoPlaylistItemMeta() override;

    bool GetTagInfo(MetaType kind, std::wstring& displayName, std::wstring* tagText) override;
    bool FindTagType(const std::wstring& tagText, MetaType& kind) override;
    bool FormatTemplate(const std::wstring& templ, const PlaylistItemPtr& item, std::wstring& out) override;
    bool TemplateToDisplay(const std::wstring& templ, std::wstring& out) override;

private:
    struct TagEntry {
        MetaType kind;
        std::wstring tagText;
        std::wstring displayName;
    };

    class ValueMarks;

    void BuildTagTable(bool rebuild);
    void ExpandTags(std::wstring& text, size_t begin, size_t end, bool optional, const PlaylistItemPtr& item,
                    ValueMarks& values);

    IKoQueryInterface& mgr_;
    std::map<MetaType, TagEntry> byKind_;
    std::map<std::wstring, MetaType> byText_;
    boost::signals2::scoped_connection languageConnection_;
};
