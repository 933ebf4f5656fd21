/*
 * Checks how the platform folder functions pick paths: an XDG variable when it holds an absolute
 * path, otherwise a folder under HOME, with trailing slashes dropped. ScopedEnv sets or unsets one
 * variable for its scope, so each block sees its own environment. Passing true also creates the
 * folder, every missing level without group or other access. User folders take an entry from
 * user-dirs.dirs under the config folder before the environment variable.
 */
#include "platform/folders.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

using namespace platform;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;
using testsupport::WriteAll;

TEST(FoldersTest, BaseFoldersComeFromXdgVariablesOrTheHomeFolder) {
    ScratchDir dir;
    ScopedEnv home("HOME", dir.str());
    {
        // The trailing slash on the variable is dropped from the result.
        ScopedEnv data("XDG_DATA_HOME", (dir / "data").string() + "/");
        ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
        EXPECT_EQ(LocalAppDataFolder(), (dir / "data").string());
        EXPECT_EQ(RoamingAppDataFolder(), (dir / "config").string());
    }
    {
        // Relative values do not count (XDG base directory rules).
        ScopedEnv data("XDG_DATA_HOME", "relative/data");
        // An unset XDG_CONFIG_HOME falls back to HOME/.config, just as the relative data value
        // falls back to HOME/.local/share.
        ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
        EXPECT_EQ(LocalAppDataFolder(), dir.str() + "/.local/share");
        EXPECT_EQ(RoamingAppDataFolder(), dir.str() + "/.config");
    }
    // CommonAppDataFolder does not follow HOME: it stays /var/lib here.
    EXPECT_EQ(CommonAppDataFolder(), "/var/lib");
}

TEST(FoldersTest, CreateMakesEveryMissingLevelPrivate) {
    ScratchDir dir;
    ScopedEnv data("XDG_DATA_HOME", (dir / "a" / "b" / "c").string());
    EXPECT_FALSE(std::filesystem::exists(dir / "a"));
    // With false the path is only computed and nothing is made on disk.
    EXPECT_EQ(LocalAppDataFolder(false), (dir / "a" / "b" / "c").string());
    EXPECT_FALSE(std::filesystem::exists(dir / "a"));
    EXPECT_EQ(LocalAppDataFolder(true), (dir / "a" / "b" / "c").string());
    struct stat st {};
    ASSERT_EQ(stat((dir / "a" / "b" / "c").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The created folder has no group or other permission bits.
    EXPECT_EQ(st.st_mode & 077, 0u);

    WriteAll(dir / "file", "x");
    // Each call fails where a path part is a plain file, and MakeFolders also refuses a relative
    // path.
    EXPECT_FALSE(MakeFolder((dir / "file").string()));
    EXPECT_FALSE(MakeFolders((dir / "file" / "sub").string()));
    EXPECT_FALSE(MakeFolders("relative/path"));
}

TEST(FoldersTest, UserFoldersFollowUserDirsDirs) {
    ScratchDir dir;
    ScopedEnv home("HOME", dir.str());
    ScopedEnv config("XDG_CONFIG_HOME", (dir / "cfg").string());
    ScopedEnv noMusic("XDG_MUSIC_DIR", std::nullopt);
    EXPECT_EQ(MusicFolder(), dir.str() + "/Music");  // no user-dirs.dirs
    {
        // Without the file's entry the environment names the folder, as for xdg-user-dir.
        ScopedEnv music("XDG_MUSIC_DIR", dir.str() + "/FromEnv/");
        EXPECT_EQ(MusicFolder(), dir.str() + "/FromEnv");
        ScopedEnv relative("XDG_MUSIC_DIR", "FromEnv");
        // A relative value is ignored even when it shadows an absolute one, giving HOME/Music.
        EXPECT_EQ(MusicFolder(), dir.str() + "/Music");
    }
    std::filesystem::create_directories(dir / "cfg");
    WriteAll(dir / "cfg" / "user-dirs.dirs",
             "# written by xdg-user-dirs-update\n"
             "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n"
             "XDG_DOCUMENTS_DIR=\"/srv/docs/\"\n"
             "XDG_DESKTOP_DIR=\"$HOME/\"\n"
             "XDG_VIDEOS_DIR=relative\n");
    // $HOME inside the file's quoted value expands to the HOME variable.
    EXPECT_EQ(MusicFolder(), dir.str() + "/Tunes");
    {
        ScopedEnv music("XDG_MUSIC_DIR", dir.str() + "/FromEnv");  // the file wins
        EXPECT_EQ(MusicFolder(), dir.str() + "/Tunes");
    }
    // The trailing slash is dropped; a bare $HOME/ and an unquoted relative value both fall back
    // to the default folder under HOME.
    EXPECT_EQ(KnownFolderPath(KnownFolder::Documents, false), "/srv/docs");
    EXPECT_EQ(KnownFolderPath(KnownFolder::Desktop, false), dir.str() + "/Desktop");  // $HOME means unset
    EXPECT_EQ(KnownFolderPath(KnownFolder::Videos, false), dir.str() + "/Videos");
    // With true the folder named by the file is created as well.
    EXPECT_EQ(MusicFolder(true), dir.str() + "/Tunes");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "Tunes"));
}
