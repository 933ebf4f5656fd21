// The file-name template dialog's Insert menu: group 0's placeholders as items, the other groups
// as submenus under their titles (a group whose kinds all lack a tag makes none), kinds without a
// tag left out, at most 100 placeholders and at most 60 presets, each command bound to what it puts
// into the pattern.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/window/menu.h"
#include "ui/out_files_pattern_dlg.h"

namespace {

// Tag texts for every kind but the ones listed.
class Meta : public KoPlaylistItemMetaEmpty {
public:
    explicit Meta(std::set<MetaType> without) : without_(std::move(without)) {}
    bool GetTagInfo(MetaType kind, std::wstring& name, std::wstring* tag) override {
        if (without_.count(kind)) return false;
        name = L"Kind " + std::to_wstring(static_cast<int>(kind));
        if (tag) *tag = L"<K" + std::to_wstring(static_cast<int>(kind)) + L">";
        return true;
    }

private:
    std::set<MetaType> without_;
};

MetaType Kind(int n) {
    return static_cast<MetaType>(n);
}

// The menu as lines: "id text" for items, "[title]" opening a submenu, "-" for a separator.
void Describe(win::Menu& menu, std::vector<std::string>& lines, const std::string& indent = "") {
    for (int i = 0; i < menu.ItemCount(); ++i) {
        const std::wstring wide = menu.GetItemTextAt(i);
        const std::string text(wide.begin(), wide.end());
        if (win::Menu* sub = menu.SubMenuAt(i)) {
            lines.push_back(indent + "[" + text + "]");
            Describe(*sub, lines, indent + "  ");
        } else if (menu.GetItemStateAt(i) & win::MF_SEPARATOR) {
            lines.push_back(indent + "-");
        } else {
            lines.push_back(indent + std::to_string(menu.ItemId(i)) + " " + text);
        }
    }
}

TEST(PatternMenu, GroupsBecomeSubmenusAndKindsWithoutATagAreLeftOut) {
    KoPlaceholderGroups groups;
    groups[0] = {L"", {Kind(0), Kind(3), Kind(1)}};
    groups[1] = {L"Source audio", {Kind(13), Kind(14)}};
    groups[2] = {L"Codec", {Kind(23), Kind(24)}};  // none of them has a tag
    groups[3] = {L"File", {Kind(28)}};
    Meta meta({Kind(3), Kind(23), Kind(24)});
    win::Menu menu;
    KoPatternMenuChoices choices;
    KoBuildPatternMenu(menu, groups, {L"<K0>", L"[<K8>. ]<K0>"}, meta, choices);
    std::vector<std::string> lines;
    Describe(menu, lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"50401 Kind 0", "50402 Kind 1", "[Source audio]", "  50403 Kind 13",
                                               "  50404 Kind 14", "[File]", "  50405 Kind 28", "-", "[Presets]",
                                               "  50501 <K0>", "  50502 [<K8>. ]<K0>"}));
    EXPECT_EQ(choices.tags,
              (std::map<int, std::wstring>{
                  {50401, L"<K0>"}, {50402, L"<K1>"}, {50403, L"<K13>"}, {50404, L"<K14>"}, {50405, L"<K28>"}}));
    EXPECT_EQ(choices.presets, (std::vector<std::wstring>{L"<K0>", L"[<K8>. ]<K0>"}));
}

TEST(PatternMenu, AtMost100PlaceholdersAnd60PresetsAreOffered) {
    KoPlaceholderGroups groups;
    for (int i = 0; i < 150; ++i) groups[i % 2 ? 0 : 1].second.push_back(Kind(i));
    groups[1].first = L"More";
    std::list<std::wstring> presets;
    for (int i = 0; i < 70; ++i) presets.push_back(L"preset " + std::to_wstring(i));
    Meta meta({});
    win::Menu menu;
    KoPatternMenuChoices choices;
    KoBuildPatternMenu(menu, groups, presets, meta, choices);
    ASSERT_EQ(choices.tags.size(), 100u);
    EXPECT_EQ(choices.tags.begin()->first, kFirstPlaceholderCommand);
    EXPECT_EQ(choices.tags.rbegin()->first, kLastPlaceholderCommand);
    ASSERT_EQ(choices.presets.size(), 60u);
    EXPECT_EQ(choices.presets.back(), L"preset 59");
    EXPECT_EQ(menu.GetItemText(kFirstPresetCommand + 59), L"preset 59");
    EXPECT_EQ(menu.GetItemState(kFirstPresetCommand + 60), 0xFFFFFFFFu);

    // Without presets there is no separator and no submenu for them.
    win::Menu plain;
    KoBuildPatternMenu(plain, groups, {}, meta, choices);
    EXPECT_TRUE(choices.presets.empty());
    std::vector<std::string> lines;
    Describe(plain, lines);
    EXPECT_NE(lines.back(), "-");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[Presets]"), 0);
}

}  // namespace
