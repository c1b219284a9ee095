/*
 * Tests a typed key-value settings store kept in a JSON file. Each persistence check writes
 * through one UserDefaults and reads through a fresh one on the same path, so every value must
 * have gone through the file. The tests also cover the permissions of the file and of its
 * directory, observer calls when keys change, and bad content, which is moved to a numbered side
 * file while the store starts empty.
 */
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/desktop/UserDefaults.hpp"
#include "platform/sys/AtomicFile.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace platform::desktop {
namespace {

using tessaphone::testing::TemporaryDirectory;

// Returns only the permission bits. A failed stat is reported as a test failure, and the zeroed
// struct then gives 0.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

TEST(UserDefaultsTest, ValuesSurviveAReopenWithTheirTypes) {
    TemporaryDirectory dir;
    // The "vesk" subdirectory does not exist yet, so writing the file also has to create it; the
    // parent's mode is checked below.
    const auto file = dir / "vesk" / "settings.json";
    {
        UserDefaults defaults(file);
        defaults.setBool("keepMicOpen", true);
        // This value needs more than 32 bits, so reading it back through a narrower type would not
        // match.
        defaults.setInteger("totalWordsTranscribed", 1234567890123);
        defaults.setDouble("ratio", 0.25);
        defaults.setString("selectedMicUID", "builtin_auto");
        // Data is opaque text containing escapes and quotes; the read below must return exactly
        // these characters.
        defaults.setData("transcriptHistory", R"([{"text":"caf\u00e9 \"quoted\""}])");
    }
    // The file is readable only by its owner, and the directory made for it is open only to its
    // owner.
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);

    UserDefaults reopened(file);
    EXPECT_EQ(reopened.boolValue("keepMicOpen"), true);
    EXPECT_EQ(reopened.integerValue("totalWordsTranscribed"), 1234567890123);
    EXPECT_EQ(reopened.doubleValue("ratio"), 0.25);
    EXPECT_EQ(reopened.stringValue("selectedMicUID"), "builtin_auto");
    EXPECT_EQ(reopened.dataValue("transcriptHistory"), R"([{"text":"caf\u00e9 \"quoted\""}])");
    // A read of another type gives nothing, as if absent.
    EXPECT_EQ(reopened.boolValue("selectedMicUID"), std::nullopt);
    EXPECT_EQ(reopened.integerValue("keepMicOpen"), std::nullopt);
    EXPECT_EQ(reopened.stringValue("missing"), std::nullopt);
    EXPECT_TRUE(reopened.contains("ratio"));
    EXPECT_FALSE(reopened.contains("missing"));
}

TEST(UserDefaultsTest, RemoveWritesAndNotifiesOnlyWhenTheKeyExisted) {
    TemporaryDirectory dir;
    const auto file = dir / "settings.json";
    UserDefaults defaults(file);
    std::vector<std::string> changed;
    // The token returned here is what removeObserver takes. The callback receives the key of each
    // change.
    const int token = defaults.addObserver([&](const std::string& key) { changed.push_back(key); });

    defaults.remove("absent");
    EXPECT_FALSE(std::filesystem::exists(file)) << "removing an absent key writes nothing";
    defaults.setString("a", "1");
    defaults.remove("a");
    defaults.removeObserver(token);
    defaults.setString("b", "2");
    // There are two entries: one for setting "a" and one for removing it. Removing the absent key
    // added none, and setting "b" after removeObserver added none.
    EXPECT_EQ(changed, (std::vector<std::string>{"a", "a"}));
    // Fresh instances read the file, so this shows the removal was written to disk.
    EXPECT_FALSE(UserDefaults(file).contains("a"));
    EXPECT_TRUE(UserDefaults(file).contains("b"));
}

TEST(UserDefaultsTest, AnUnreadableFileIsKeptAsideAndNeverOverwritten) {
    // The samples are content cut off mid-object, valid JSON that is an array rather than an
    // object, and bytes that are not JSON.
    const char* contents[] = {"{\"truncated\": ", "[1, 2]", "\xff\xfe not json"};
    for (const char* content : contents) {
        SCOPED_TRACE(content);
        TemporaryDirectory dir;
        const auto file = dir / "settings.json";
        // Written through the atomic-file helper, so the bad bytes are on disk exactly as given.
        platform::sys::writeFileAtomically(file, content, 0600);

        UserDefaults defaults(file);
        EXPECT_FALSE(defaults.contains("truncated"));
        // After this write, the original bytes must sit under the side name and the new value must
        // be readable from settings.json.
        defaults.setBool("keepMicOpen", true);

        // The suffix is -1 because each pass uses a new directory, so this is the first side copy
        // there.
        const auto aside = dir / "settings.json.unreadable-1";
        ASSERT_TRUE(std::filesystem::exists(aside));
        EXPECT_EQ(platform::sys::readFile(aside), content);
        EXPECT_EQ(UserDefaults(file).boolValue("keepMicOpen"), true);
    }
}

// keepAside copies the current value to key + ".unreadable". Later writes to the key leave the
// copy unchanged, and an absent key produces no copy.
TEST(UserDefaultsTest, KeepAsideCopiesAValueUnderItsOwnKey) {
    TemporaryDirectory dir;
    UserDefaults defaults(dir / "settings.json");
    defaults.setData("shortcuts", "not a list");
    defaults.keepAside("shortcuts");
    defaults.setData("shortcuts", "[]");
    EXPECT_EQ(defaults.dataValue("shortcuts.unreadable"), "not a list");
    defaults.keepAside("absent");
    EXPECT_FALSE(defaults.contains("absent.unreadable"));
}

}  // namespace
}  // namespace platform::desktop
