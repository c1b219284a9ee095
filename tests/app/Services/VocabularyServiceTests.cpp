/*
 * Checks VocabularyService over UserDefaults backed by a JSON settings file in a temporary folder.
 * stored() decodes the persisted replacement map, and writesDuring counts observer notifications
 * so a test can prove an edit wrote nothing. The tests cover how replacements match, how spoken
 * forms are normalized, list order, the purge of legacy pairs at load, and what happens to
 * unreadable stored data.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/Services/VocabularyService.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace vesk {
namespace {

using platform::desktop::UserDefaults;
using tessaphone::testing::TemporaryDirectory;

struct VocabularyServiceTest : ::testing::Test {
    TemporaryDirectory dir;
    UserDefaults defaults{dir / "settings.json"};

    // A missing key reads as an empty map.
    std::map<std::string, std::string> stored() {
        auto data = defaults.dataValue(VocabularyService::customExactReplacementsKey);
        if (!data) return {};
        return nlohmann::json::parse(*data).get<std::map<std::string, std::string>>();
    }
    int writesDuring(const std::function<void()>& action) {
        int writes = 0;
        // Each write to the defaults notifies the observer once, so the count equals the writes
        // made during action.
        const int token = defaults.addObserver([&](const std::string&) { ++writes; });
        action();
        defaults.removeObserver(token);
        return writes;
    }
};

TEST_F(VocabularyServiceTest, ReplacementsApplyAsWholeWordsLongestFirstIgnoringCase) {
    VocabularyService service(defaults);
    service.addExactReplacement("york", "York");
    service.addExactReplacement("new york", "New York");
    service.addExactReplacement("api", "API");
    service.addExactReplacement("price", "$1 word\\n");
    service.addExactReplacement("café", "Café Bar");

    struct Case {
        const char* in;
        const char* out;
    };
    // Cases show that runs of spaces or tabs match one space, "new york" wins over "york", "apis"
    // is left alone because only whole words match, replacement text is inserted literally with no
    // $1 or escape handling, and case is ignored for non-ASCII letters too.
    const Case cases[] = {
        {"the new   york office", "the New York office"},
        {"NEW\tYork and york", "New York and York"},
        {"rapid apis", "rapid apis"},
        {"Api, API and api.", "API, API and API."},
        {"the price is", "the $1 word\\n is"},
        {"CAFÉ open", "Café Bar open"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(service.applyReplacements(c.in), c.out) << c.in;
}

TEST_F(VocabularyServiceTest, TheSpokenFormIsOnePhraseWhateverItsSpacingAndCase) {
    VocabularyService service(defaults);
    // Both forms are trimmed and inner runs of spaces collapse to one before saving.
    service.addExactReplacement("  Post   Gres ", "  PostgreSQL ");
    EXPECT_EQ(stored(), (std::map<std::string, std::string>{{"Post Gres", "PostgreSQL"}}));
    // The same normalized key replaces the earlier pair, and the spoken form is stored as last
    // typed.
    service.addExactReplacement("post gres", "Postgres");
    EXPECT_EQ(stored(), (std::map<std::string, std::string>{{"post gres", "Postgres"}}));

    EXPECT_EQ(writesDuring([&] {
                  // A blank spoken or written form, or removing an absent entry, writes nothing.
                  service.addExactReplacement("   ", "x");
                  service.addExactReplacement("word", " \n ");
                  service.removeExactReplacement("not there", true);
              }),
              0);
    // Normalized keys ignore case, accents and repeated spaces.
    EXPECT_EQ(VocabularyService::normalizedKey("Café  API"), VocabularyService::normalizedKey("cafe api"));

    // Removal works with any spelling that normalizes to the stored key.
    service.removeExactReplacement("POST GRES", true);
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(service.applyReplacements("post gres"), "post gres");
}

TEST_F(VocabularyServiceTest, TheListIsOrderedByNormalizedKey) {
    VocabularyService service(defaults);
    service.addExactReplacement("ver sell", "Vercel!");
    service.addExactReplacement("Post Gres", "PG");
    service.addExactReplacement("API", "Api");
    std::vector<std::string> from;
    for (const auto& entry : service.customEntries())
        from.push_back(entry.from);
    // Sorted by normalized key: "api" < "post gres" < "ver sell", while the original spelling is
    // kept in from.
    EXPECT_EQ(from, (std::vector<std::string>{"API", "Post Gres", "ver sell"}));
    // The id is the normalized key.
    EXPECT_EQ(service.customEntries()[0].id, "api");
}

TEST_F(VocabularyServiceTest, LoadingPurgesLegacyPairsAndTidiesTheRest) {
    defaults.setData(VocabularyService::customExactReplacementsKey,
                     nlohmann::json({{"post gres", "PostgreSQL"},
                                     {"Git  Hub", "GitHub"},
                                     {"tail wind", "Tail Wind"},
                                     {" my  phrase ", " Written "}})
                         .dump());
    VocabularyService service(defaults);
    // The two pairs absent here are dropped at load, and the rest are stored tidied.
    const std::map<std::string, std::string> expected{{"tail wind", "Tail Wind"}, {"my phrase", "Written"}};
    EXPECT_EQ(service.customExactReplacements(), expected);
    EXPECT_EQ(stored(), expected);

    // A legacy pair added by the user works for this run and is purged at the next load.
    service.addExactReplacement("rest api", "REST API");
    EXPECT_EQ(service.applyReplacements("a rest api"), "a REST API");
    // A new service re-reads the defaults, and the purge runs again.
    VocabularyService next(defaults);
    EXPECT_EQ(next.customExactReplacements(), expected);
}

TEST_F(VocabularyServiceTest, AnUnreadableTableIsKeptAsideBeforeTheNextChange) {
    // Stored data that does not parse as JSON.
    defaults.setData(VocabularyService::customExactReplacementsKey, "{\"a\": 1");
    VocabularyService service(defaults);
    EXPECT_TRUE(service.customExactReplacements().empty());
    service.addExactReplacement("a", "b");
    // Before the first change overwrites it, the raw unreadable text is copied under its own key.
    EXPECT_EQ(defaults.dataValue("vocabulary_exact.unreadable"), "{\"a\": 1");
    EXPECT_EQ(stored(), (std::map<std::string, std::string>{{"a", "b"}}));
}

}  // namespace
}  // namespace vesk
