/*
 * Tests LexiconAssetCache, which reads a JSON file holding a lower-case and a case-sensitive word
 * lexicon and keeps only the phoneme tokens in an allowed set. The fixture writes that file under
 * the name the cache expects. It runs ensureLoaded through failureOf, so each call yields the
 * processingFailed message, or "<loaded>" when the call succeeds. The tests call it repeatedly to
 * show when the file is read again and what a failed read leaves behind.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/FailureOf.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "toolkit/TTS/Shared/LexiconAssetCache.hpp"
#include "toolkit/TTS/Shared/TTSError.hpp"

namespace fs = std::filesystem;

namespace tessaphone {
namespace {

class LexiconAssetCacheTest : public ::testing::Test {
protected:
    void write(const std::string& text) { std::ofstream(directory_.path() / "us_lexicon_cache.json", std::ios::trunc) << text; }
    // Defaults to allowing "k" and "t", so ["k", "æ", "t", "t"] filters to ["k", "t", "t"]: order
    // and repeats survive and other tokens drop.
    std::string failure(const std::set<std::string>& allowed = {"k", "t"}) {
        return testing::failureOf<TTSError>(
            [&] { cache_.ensureLoaded(directory_.path(), allowed, "us_lexicon_cache.json"); },
            TTSError::Kind::processingFailed, "<loaded>");
    }

    testing::TemporaryDirectory directory_;
    LexiconAssetCache cache_;
};

TEST_F(LexiconAssetCacheTest, FileNames) {
    EXPECT_EQ(LexiconAssetCache::englishFileName(false), "us_lexicon_cache.json");
    EXPECT_EQ(LexiconAssetCache::englishFileName(true), "gb_lexicon_cache.json");
}

TEST_F(LexiconAssetCacheTest, KeepsOnlyAllowedTokensAndRereadsWhileTheCaseSensitiveMapIsEmpty) {
    // A word whose tokens all fall outside the set ("ah") stays with an empty list, and the extra
    // "other" key is ignored.
    write(R"({"lower": {"cat": ["k", "æ", "t", "t"], "ah": ["ɑ"]}, "caseSensitive": {}, "other": 1})");
    EXPECT_EQ(failure(), "<loaded>");
    EXPECT_EQ(cache_.lexicons().word, (PhonemeLexicon{{"cat", {"k", "t", "t"}}, {"ah", {}}}));
    EXPECT_TRUE(cache_.lexicons().caseSensitive.empty());
    // The case-sensitive map is empty, so the next call reads again: a vanished file fails and the maps stay.
    fs::remove(directory_.path() / "us_lexicon_cache.json");
    EXPECT_EQ(failure(), "Processing failed: Missing lexicon cache (expected us_lexicon_cache.json)");
    EXPECT_EQ(cache_.lexicons().word.size(), 2u);
    EXPECT_TRUE(cache_.isLoaded());
}

// An empty allowed set keeps each word but strips every token. Because the case-sensitive map is
// then non-empty, the cache counts as loaded and the later call with the default set skips the
// file.
TEST_F(LexiconAssetCacheTest, ALoadWithCaseSensitiveWordsIsKeptAndEmptyAllowedTokensKeepEveryWord) {
    write(R"({"lower": {"cat": ["k", "æ", "t"]}, "caseSensitive": {"B": ["b", "ˈ", "i"]}})");
    EXPECT_EQ(failure({}), "<loaded>");
    EXPECT_EQ(cache_.lexicons().word, (PhonemeLexicon{{"cat", {}}}));
    EXPECT_EQ(cache_.lexicons().caseSensitive, (PhonemeLexicon{{"B", {}}}));
    fs::remove(directory_.path() / "us_lexicon_cache.json");
    EXPECT_EQ(failure(), "<loaded>");  // loaded: no second read
}

TEST_F(LexiconAssetCacheTest, FailuresAndTheStateTheyLeave) {
    // With the lower map empty and the one case-sensitive token outside the set, the load fails
    // and the cache stays unloaded.
    write(R"({"lower": {}, "caseSensitive": {"B": ["b"]}})");
    EXPECT_EQ(failure(), "Processing failed: us_lexicon_cache.json had no entries within the allowed token set");
    EXPECT_FALSE(cache_.isLoaded());

    // An empty case-sensitive map makes every later call reread the file, which is how each bad
    // file below reaches the decoder.
    write(R"({"lower": {"cat": ["k"]}, "caseSensitive": {}})");
    ASSERT_EQ(failure(), "<loaded>");
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {R"({"lower": {"cat": ["k"]}})",
         "Processing failed: Failed to load lexicon cache: The data couldn\u2019t be read because it is missing."},
        {R"({"lower": {"cat": "k"}, "caseSensitive": {}})",
         "Processing failed: Failed to load lexicon cache: The data couldn\u2019t be read because it isn\u2019t in the "
         "correct format."},
        {"not json",
         "Processing failed: Failed to load lexicon cache: The data couldn\u2019t be read because it isn\u2019t in the "
         "correct format."},
    };
    // The three cases are a missing "caseSensitive" key, a string where a token array belongs, and
    // text that is not JSON. Each starts from a loaded cache and reloads a good file afterwards,
    // so each failure is shown to clear an earlier load.
    for (const auto& c : cases) {
        write(c.text);
        EXPECT_EQ(failure(), c.message) << c.text;
        EXPECT_FALSE(cache_.isLoaded());
        EXPECT_TRUE(cache_.lexicons().word.empty());  // a failed decode empties a loaded cache
        write(R"({"lower": {"cat": ["k"]}, "caseSensitive": {}})");
        ASSERT_EQ(failure(), "<loaded>");
    }
}

}  // namespace
}  // namespace tessaphone
