// The NeuTTS prompt: order of the ids, special-token lookups, the 768-id window, code extraction,
// speaker references and the engine's error messages, over a small tokenizer file.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/support/FailureOf.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "toolkit/TTS/NeuTts/NeuTtsPrompt.hpp"
#include "toolkit/TTS/NeuTts/NeuTtsSynthesizer.hpp"
#include "toolkit/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"

namespace tessaphone {
namespace {

using PromptError = NeuTtsPrompt::PromptError;
using Reference = NeuTtsPrompt::SpeakerReference;
using Ids = std::vector<int64_t>;

// Marker ids as written by tokenizer(); a reference code c becomes the id speech0 + c.
constexpr int64_t start = 100, end = 101, generation = 102, happy = 104, speech0 = 1000;
constexpr int64_t space = 27, spaceH = 40;

/// Letters a-z are 1-26, the space character 27, "Ġh" 40 (one merge), ' 41, " 42; the markers
/// 100-103, "<|HAPPY|>" 104 and "<|speech_0|>" 1000, less the added tokens named in `without`.
NeuTtsBpeTokenizer tokenizer(const testing::TemporaryDirectory& directory, std::vector<std::string> without = {}) {
    nlohmann::json vocab = nlohmann::json::object();
    // Letters get ids a = 1 through z = 26, so 'h' is 8 and 'i' 9.
    for (char c = 'a'; c <= 'z'; ++c) vocab[std::string(1, c)] = 1 + (c - 'a');
    vocab["\u0120"] = space;
    vocab["\u0120h"] = spaceH;
    vocab["'"] = 41;
    vocab["\""] = 42;
    nlohmann::json added = nlohmann::json::array();
    for (const auto& [content, id] : std::vector<std::pair<std::string, int64_t>>{
             {"<|TEXT_PROMPT_START|>", start}, {"<|TEXT_PROMPT_END|>", end},
             {"<|SPEECH_GENERATION_START|>", generation}, {"<|SPEECH_GENERATION_END|>", 103},
             {"<|HAPPY|>", happy}, {"<|speech_0|>", speech0}}) {
        // Markers named in `without` are left out, so lookups of missing tokens can be tested.
        if (std::find(without.begin(), without.end(), content) == without.end()) {
            added.push_back({{"id", id}, {"content", content}});
        }
    }
    // The single merge "Ġ h" makes a space followed by 'h' one id, 40.
    const nlohmann::json root{{"model", {{"vocab", vocab}, {"merges", {"\u0120 h"}}}}, {"added_tokens", added}};
    // The counter gives each call its own file, since several tokenizers share one directory in a
    // test.
    static int files = 0;
    const auto file = directory.path() / ("tokenizer" + std::to_string(++files) + ".json");
    std::ofstream(file) << root.dump();
    return NeuTtsBpeTokenizer(file);
}

template <class E>
std::string failure(const std::function<void()>& body) {
    // Returns the message of the E thrown by body, through the shared failureOf helper.
    return testing::failureOf<E>(body, "accepted");
}

class NeuTtsPromptTest : public ::testing::Test {
protected:
    testing::TemporaryDirectory directory;
    // Initialized after directory by member order, so the file lands in an existing directory.
    NeuTtsBpeTokenizer full = tokenizer(directory);
};

TEST_F(NeuTtsPromptTest, IdsInPromptOrder) {
    const struct {
        std::string text;
        std::string transcript;
        Ids codes;
        std::string emotion;
        Ids expected;
    } cases[] = {
        // "neutral": transcript, a space and the text as one string; the space joins the next piece.
        {"hi", "ab", {3, 0}, "neutral", {start, 1, 2, spaceH, 9, end, generation, speech0 + 3, speech0}},
        // Other emotions: transcript, tag, text, encoded apart (no space).
        {"hi", "ab", {3, 0}, "happy", {start, 1, 2, happy, 8, 9, end, generation, speech0 + 3, speech0}},
        // No reference codes: the prompt ends with the generation start.
        {"a", "", {}, "neutral", {start, space, 1, end, generation}},
        {"", "", {65535}, "happy", {start, happy, end, generation, speech0 + 65535}},
    };
    for (const auto& c : cases) {
        // The Reference is built as {codes, transcript}. Worked example: "ab" + " " + "hi" encodes
        // as 1, 2, Ġh (40), 9, and codes 3 and 0 become 1003 and 1000.
        EXPECT_EQ(NeuTtsPrompt::buildIds(full, c.text, {c.codes, c.transcript}, c.emotion), c.expected)
            << c.text << " / " << c.emotion;
    }
    // Curly quotes reach the tokenizer straight, full-width letters as ASCII (NFKC), in the transcript too.
    const Reference curly{{}, "\u2018a\u2019"};
    // Curly quotes become ASCII quotes and the full-width "ｈｉ" becomes "hi", in both the text and
    // the transcript.
    EXPECT_EQ(NeuTtsPrompt::buildIds(full, "\u201Cb\u201D \uFF48\uFF49", curly, "neutral"),
              NeuTtsPrompt::buildIds(full, "\"b\" hi", {{}, "'a'"}, "neutral"));
    // NFKC turns "Ａ" into "A" and "½" into "1⁄2" with a fraction slash, and leaves case alone.
    EXPECT_EQ(NeuTtsPrompt::normalize("\u2018x\u2019 \u201Cy\u201D \uFF21 \u00BD Ab"), "'x' \"y\" A 1\u20442 Ab");
}

TEST_F(NeuTtsPromptTest, RefusalsAndTheWindow) {
    const Reference none{{}, ""};
    // Emotion names are case-sensitive, so "Neutral" is unknown.
    EXPECT_EQ(failure<PromptError>([&] { NeuTtsPrompt::buildIds(full, "hi", none, "Neutral"); }),
              "Unknown emotion 'Neutral'. Available: angry, disgusted, fearful, happy, neutral, sad, surprised");
    // The tag is looked up first, then speech_0, then the markers.
    const auto noTagNoStart = tokenizer(directory, {"<|HAPPY|>", "<|TEXT_PROMPT_START|>"});
    // With both the tag and the start marker missing, the tag is reported, so it is looked up
    // first.
    EXPECT_EQ(failure<PromptError>([&] { NeuTtsPrompt::buildIds(noTagNoStart, "hi", none, "happy"); }),
              "Special token <|HAPPY|> missing from tokenizer vocabulary");
    EXPECT_EQ(failure<PromptError>([&] { NeuTtsPrompt::buildIds(noTagNoStart, "hi", none, "neutral"); }),
              "Special token <|TEXT_PROMPT_START|> missing from tokenizer vocabulary");
    // "<|SAD|>" is not among the added tokens anyway; with speech_0 and the end marker both
    // missing, speech_0 is reported first.
    const auto noSpeech = tokenizer(directory, {"<|speech_0|>", "<|TEXT_PROMPT_END|>", "<|SAD|>"});
    EXPECT_EQ(failure<PromptError>([&] { NeuTtsPrompt::buildIds(noSpeech, "hi", none, "neutral"); }),
              "Special token <|speech_0|> missing from tokenizer vocabulary");

    // start, the space and n letters, end, generation start: n + 4 ids.
    EXPECT_EQ(NeuTtsPrompt::buildIds(full, std::string(764, 'a'), none, "neutral").size(), 768u);
    // One more letter makes 769 ids, which is refused.
    EXPECT_EQ(failure<PromptError>([&] { NeuTtsPrompt::buildIds(full, std::string(765, 'a'), none, "neutral"); }),
              "Prompt is 769 tokens; prefill window is 768. Use shorter text.");
    // A megabyte word is refused by its size before the merge loop: each id covers at most 2 bytes here.
    try {
        NeuTtsPrompt::buildIds(full, std::string(1 << 20, 'a'), none, "neutral");
        ADD_FAILURE() << "a megabyte text was accepted";
    } catch (const PromptError& error) {
        EXPECT_EQ(error.kind(), PromptError::Kind::promptTooLong);
        // The text is 2^20 bytes plus the joining space; at 2 bytes per id at most (" h"), that is
        // (2^20 + 2) / 2 = 524289 ids, plus 3 markers, giving 524292.
        EXPECT_EQ(error.count(), 3 + ((1 << 20) + 2) / 2);
        EXPECT_EQ(error.limit(), 768);
    }
}

TEST_F(NeuTtsPromptTest, ExtractCodes) {
    // Only ids from speech0 to speech0 + 65535 become codes; 65536, speech0 − 1 and the marker 103
    // are dropped.
    EXPECT_EQ(NeuTtsPrompt::extractCodes(full, {speech0, speech0 + 65535, speech0 + 65536, speech0 - 1, 103}),
              (Ids{0, 65535}));
    EXPECT_EQ(NeuTtsPrompt::extractCodes(full, {}), Ids{});
    const auto noSpeech = tokenizer(directory, {"<|speech_0|>"});
    // The missing speech_0 throws even though no id in the list is a code.
    EXPECT_EQ(failure<PromptError>([&] { NeuTtsPrompt::extractCodes(noSpeech, {1}); }),
              "Special token <|speech_0|> missing from tokenizer vocabulary");
}

TEST(NeuTtsSpeakerReferenceTest, DecodingRefusesWhatIsNotAReference) {
    // The extra "lang" key is ignored, and serialising and decoding again keeps the codes.
    const auto reference = Reference::decode(R"({"codes": [0, 65535, 7], "text": "Hello.", "lang": "en"})");
    EXPECT_EQ(reference.codes, (Ids{0, 65535, 7}));
    EXPECT_EQ(reference.text, "Hello.");
    EXPECT_EQ(Reference::decode(nlohmann::json(reference).dump()).codes, reference.codes);

    const struct {
        const char* json;
        bool outOfRange;  // else a type error
    } refused[] = {
        {R"({"codes": [1]})", true},
        {R"({"text": ""})", true},
        {R"({"codes": [65536], "text": ""})", true},
        {R"({"codes": [-1], "text": ""})", true},
        {R"({"codes": [18446744073709551615], "text": ""})", true},
        {R"({"codes": "1 2", "text": ""})", false},
        {R"({"codes": [1.5], "text": ""})", false},
        {R"({"codes": [1], "text": 3})", false},
    };
    for (const auto& c : refused) {
        if (c.outOfRange) {
            EXPECT_THROW(Reference::decode(c.json), nlohmann::json::out_of_range) << c.json;
        } else {
            EXPECT_THROW(Reference::decode(c.json), nlohmann::json::type_error) << c.json;
        }
    }
}

TEST(NeuTtsErrorsTest, Messages) {
    using SynthesisError = NeuTtsSynthesizer::SynthesisError;
    const std::pair<std::string, std::string> cases[] = {
        {PromptError::unknownSpeaker("bob").what(), "Unknown speaker 'bob'. Available: emily, paul, sophie, steven"},
        {PromptError::unknownEmotion("calm").what(),
         "Unknown emotion 'calm'. Available: angry, disgusted, fearful, happy, neutral, sad, surprised"},
        {PromptError::missingSpecialToken("models unavailable").what(),
         "Special token models unavailable missing from tokenizer vocabulary"},
        {PromptError::promptTooLong(769, 768).what(), "Prompt is 769 tokens; prefill window is 768. Use shorter text."},
        {SynthesisError::missingOutput("logits_last/kv_k/kv_v").what(),
         "Model output 'logits_last/kv_k/kv_v' missing or has unexpected type"},
        {SynthesisError::noSpeechGenerated().what(), "The language model produced no speech tokens"},
    };
    for (const auto& [message, expected] : cases) EXPECT_EQ(message, expected);
}

}  // namespace
}  // namespace tessaphone
