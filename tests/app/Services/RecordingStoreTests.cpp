/*
 * Exercises RecordingStore on real temporary folders. At construction the store creates the
 * folder, reads failed.json, drops entries whose file is gone or whose name is not a plain .caf
 * inside the folder, recovers stray .caf files by size and saves the list. markFailed, setReason
 * and remove then edit that list and rewrite it. Every store gets a clock fixed at kLongAgo, and
 * tests reopen a store on the same folder to see what was saved.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "app/Services/RecordingStore.hpp"
#include "platform/sys/AtomicFile.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using tessaphone::testing::TemporaryDirectory;
using Clock = std::chrono::system_clock;

// markFailed stamps this moment, so the list file must hold 1000 as its date.
const Clock::time_point kLongAgo = dateFromReferenceSeconds(1000.0);

// Only the byte count matters here: it decides recovery and the duration derived from it.
void writeBytes(const fs::path& path, size_t size) {
    platform::sys::writeFileAtomically(path, std::string(size, 'x'));
}

// Builds one entry carrying every key; a list in which any entry lacks keys is unreadable as a
// whole.
nlohmann::json entryJson(const std::string& id, const std::string& fileName, double date = 5000) {
    return {{"id", id},        {"fileName", fileName}, {"date", date},
            {"duration", 1.5}, {"appName", "Editor"},  {"reason", "It failed"}};
}

RecordingStore makeStore(const fs::path& folder) {
    return RecordingStore(folder, [] { return kLongAgo; });
}

TEST(RecordingStoreTest, AnEmptyFolderGivesAnEmptyListAndAPrivateFolder) {
    TemporaryDirectory dir;
    const auto folder = dir / "Vesk" / "Recordings";
    auto store = makeStore(folder);
    EXPECT_TRUE(store.failed().empty());
    EXPECT_FALSE(fs::exists(folder / "failed.json"));
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // Both missing folder levels are created, and the last one is open only to its owner (0700).
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(RecordingStoreTest, RecoveryAtStartFollowsTheSizeRules) {
    TemporaryDirectory dir;
    const auto folder = dir.path();
    // The sizes straddle the recovery limit: 10000 bytes is deleted and 10001 is recovered. The
    // uppercase .CAF and the .txt files stay on disk unlisted, so the list holds the two recovered
    // files plus listed.caf.
    writeBytes(folder / "small.caf", 10000);
    writeBytes(folder / "just-over.caf", 10001);
    writeBytes(folder / "ten-seconds.caf", 320044);
    writeBytes(folder / "capitals.CAF", 50000);
    writeBytes(folder / "notes.txt", 50000);
    writeBytes(folder / "listed.caf", 50000);
    platform::sys::writeFileAtomically(
        folder / "failed.json",
        nlohmann::json::array({entryJson("E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "listed.caf")}).dump());

    auto store = makeStore(folder);

    EXPECT_FALSE(fs::exists(folder / "small.caf"));
    EXPECT_TRUE(fs::exists(folder / "capitals.CAF"));
    EXPECT_TRUE(fs::exists(folder / "notes.txt"));
    ASSERT_EQ(store.failed().size(), 3u);
    std::map<std::string, FailedRecording> byName;
    for (const auto& entry : store.failed())
        byName[entry.fileName] = entry;
    ASSERT_EQ(byName.count("just-over.caf"), 1u);
    ASSERT_EQ(byName.count("ten-seconds.caf"), 1u);
    // A recovered duration is the byte size over 32000, so 320044 bytes gives 10.001375 seconds.
    EXPECT_DOUBLE_EQ(byName["just-over.caf"].duration, 10001 / 32000.0);
    EXPECT_DOUBLE_EQ(byName["ten-seconds.caf"].duration, 320044 / 32000.0);
    // Recovered files carry no app name, so they get "Unknown" and the store's interrupted reason.
    EXPECT_EQ(byName["ten-seconds.caf"].appName, "Unknown");
    EXPECT_EQ(byName["ten-seconds.caf"].reason, RecordingStore::interruptedReason);
    // The listed entry (dated 2001) is older than the files just written: newest first.
    EXPECT_EQ(store.failed().back().fileName, "listed.caf");

    // The list is saved, and a second start recovers nothing twice.
    auto again = makeStore(folder);
    // The reopened store reads back the same ids in the same order, so the recovered files were
    // written into the list and not recovered a second time.
    ASSERT_EQ(again.failed().size(), store.failed().size());
    for (size_t i = 0; i < store.failed().size(); ++i) {
        EXPECT_EQ(again.failed()[i].id, store.failed()[i].id);
        EXPECT_EQ(again.failed()[i].fileName, store.failed()[i].fileName);
    }
}

TEST(RecordingStoreTest, EntriesWhoseFileWentAwayAreDroppedAtLoad) {
    TemporaryDirectory dir;
    {
        auto store = makeStore(dir.path());
        writeBytes(dir / "a.caf", 100);
        writeBytes(dir / "b.caf", 100);
        // A markFailed duration is the sample count over 16000: 16000 samples gives 1.0 second,
        // and 24000 later gives 1.5.
        store.markFailed({std::vector<float>(8000), dir / "a.caf", false}, "Editor", "First");
        store.markFailed({std::vector<float>(16000), dir / "b.caf", false}, "Mail", "Second");
        ASSERT_EQ(store.failed().size(), 2u);
        EXPECT_EQ(store.failed()[0].fileName, "b.caf") << "markFailed puts its entry first";
        EXPECT_DOUBLE_EQ(store.failed()[0].duration, 1.0);
        EXPECT_EQ(store.failed()[0].date, kLongAgo);
    }
    // Deleting a.caf behind the store's back leaves a stale entry, which the next load drops;
    // b.caf keeps its reason.
    fs::remove(dir / "a.caf");
    auto store = makeStore(dir.path());
    ASSERT_EQ(store.failed().size(), 1u);
    EXPECT_EQ(store.failed()[0].fileName, "b.caf");
    EXPECT_EQ(store.failed()[0].reason, "Second");
}

TEST(RecordingStoreTest, RemoveAndSetReasonWriteOnlyWhenTheyShould) {
    TemporaryDirectory dir;
    auto store = makeStore(dir.path());
    writeBytes(dir / "a.caf", 100);
    store.markFailed({std::vector<float>(100), dir / "a.caf", false}, "Editor", "Failed");
    const auto entry = store.failed()[0];

    store.setReason("Still failing", entry);
    EXPECT_EQ(makeStore(dir.path()).failed()[0].reason, "Still failing");

    store.remove(entry);
    EXPECT_FALSE(fs::exists(dir / "a.caf"));
    EXPECT_TRUE(store.failed().empty());
    // Removing the last entry deletes its recording and writes an empty JSON array rather than
    // leaving no file.
    const auto saved = platform::sys::readFile(dir / "failed.json");
    EXPECT_EQ(saved, "[]");

    // Gone from the list: setReason writes nothing, remove still deletes and writes.
    fs::remove(dir / "failed.json");
    // failed.json was deleted first, so whether it exists afterwards shows whether each call wrote
    // the list.
    store.setReason("Again", entry);
    EXPECT_FALSE(fs::exists(dir / "failed.json"));
    writeBytes(dir / "a.caf", 100);
    store.remove(entry);
    EXPECT_FALSE(fs::exists(dir / "a.caf"));
    EXPECT_TRUE(fs::exists(dir / "failed.json"));
}

TEST(RecordingStoreTest, HostileFileNamesNeverReachOutsideTheFolder) {
    TemporaryDirectory dir;
    const auto folder = dir / "Recordings";
    // sub.caf is a directory holding a .caf file, so a name ending in .caf can still point at a
    // folder or into a subfolder.
    fs::create_directories(folder / "sub.caf");
    writeBytes(dir / "outside.caf", 100);
    writeBytes(folder / "sub.caf" / "inner.caf", 100);
    writeBytes(folder / "good.caf", 100);
    // Parent steps, an absolute path, a nested path, dot names, a directory, a wrong extension and
    // a bare extension are all rejected at load; only good.caf survives.
    const std::string names[] = {"../outside.caf",
                                 (dir / "outside.caf").string(),
                                 "sub.caf/inner.caf",
                                 ".",
                                 "..",
                                 "sub.caf",
                                 "good.wav",
                                 ".caf"};
    auto list = nlohmann::json::array();
    int n = 0;
    for (const auto& name : names)
        list.push_back(entryJson("00000000-0000-4000-8000-00000000000" + std::to_string(n++), name));
    list.push_back(entryJson("00000000-0000-4000-8000-000000000099", "good.caf"));
    platform::sys::writeFileAtomically(folder / "failed.json", list.dump());

    auto store = makeStore(folder);
    ASSERT_EQ(store.failed().size(), 1u);
    EXPECT_EQ(store.failed()[0].fileName, "good.caf");

    FailedRecording hostile = store.failed()[0];
    // Removing an entry renamed to climb out of the folder must delete nothing outside it or in
    // the subfolder.
    hostile.fileName = "../outside.caf";
    store.remove(hostile);
    EXPECT_TRUE(fs::exists(dir / "outside.caf"));
    EXPECT_TRUE(fs::exists(folder / "sub.caf" / "inner.caf"));
}

TEST(RecordingStoreTest, AnUnreadableListIsKeptAsideAndItsRecordingsAreNotDeleted) {
    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"not json", "[{\"id\": "},
        {"not a list", "{\"a\": 1}"},
        {"one entry lacks a key",
         nlohmann::json::array({entryJson("00000000-0000-4000-8000-000000000001", "kept.caf"),
                                {{"id", "00000000-0000-4000-8000-000000000002"}, {"fileName", "small.caf"}}})
             .dump()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory dir;
        writeBytes(dir / "kept.caf", 100);
        writeBytes(dir / "small.caf", 5000);
        writeBytes(dir / "large.caf", 20000);
        platform::sys::writeFileAtomically(dir / "failed.json", c.content);

        auto store = makeStore(dir.path());
        // With the list unreadable, the size rule deletes nothing: small.caf survives though under
        // the limit, while large.caf is still recovered.
        EXPECT_TRUE(fs::exists(dir / "small.caf"));
        EXPECT_TRUE(fs::exists(dir / "kept.caf"));
        // The bad list is moved aside under the suffix .unreadable-1 with its bytes unchanged.
        ASSERT_TRUE(fs::exists(dir / "failed.json.unreadable-1"));
        EXPECT_EQ(platform::sys::readFile(dir / "failed.json.unreadable-1"), c.content);
        bool largeRecovered = false;
        for (const auto& entry : store.failed())
            largeRecovered |= entry.fileName == "large.caf";
        EXPECT_TRUE(largeRecovered);
    }
}

TEST(RecordingStoreTest, TheListFileHasTheDocumentedForm) {
    TemporaryDirectory dir;
    auto store = makeStore(dir.path());
    writeBytes(dir / "a.caf", 100);
    store.markFailed({std::vector<float>(24000), dir / "a.caf", false}, "Editor", "Nothing was heard");
    // The saved list is a JSON array of objects with id, fileName, date in reference seconds,
    // duration, appName and reason.
    const auto json = nlohmann::json::parse(platform::sys::readFile(dir / "failed.json"));
    ASSERT_TRUE(json.is_array());
    ASSERT_EQ(json.size(), 1u);
    EXPECT_EQ(json[0]["fileName"], "a.caf");
    EXPECT_DOUBLE_EQ(json[0]["date"].get<double>(), 1000.0);
    EXPECT_DOUBLE_EQ(json[0]["duration"].get<double>(), 1.5);
    EXPECT_EQ(json[0]["appName"], "Editor");
    EXPECT_EQ(json[0]["reason"], "Nothing was heard");
    EXPECT_EQ(json[0]["id"], store.failed()[0].id);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "failed.json").c_str(), &info), 0);
    // The list file is readable and writable only by its owner (0600).
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace vesk
