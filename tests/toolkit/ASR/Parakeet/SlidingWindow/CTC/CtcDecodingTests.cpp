/*
 * Tests CTC decoding: token ids to text, greedy decoding over nested vectors and over MLMultiArray
 * input of several layouts and element types, and prefix beam search with an optional ARPA bigram
 * model. The helpers build frames of natural-log probabilities and pack them into [1, T, V]
 * arrays. referenceBeams is a direct version of the search that keys beams by their whole prefix;
 * the random test compares ctcPrefixBeams with it bit for bit, beam by beam and in order, so any
 * change to scoring, merging, tie-breaking or pruning in the decoder must be made in the reference
 * too.
 */
#include <bit>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CTC/CtcDecoding.hpp"

namespace tessaphone {
namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Ids: 0 blank, 1 "▁the", 2 "▁cat", 3 "▁cap", 4 "s", 5 "▁hel", 6 "lo", 7 "▁world".
const TokenVocabulary& vocabulary() {
    // The marker is written as its own literal before "cat" and "cap" because a hex escape keeps
    // reading hex digits, and c and a would be swallowed.
    static const TokenVocabulary pieces{{0, "<blank>"}, {1, "\xE2\x96\x81the"}, {2, "\xE2\x96\x81" "cat"},
                                        {3, "\xE2\x96\x81" "cap"}, {4, "s"}, {5, "\xE2\x96\x81hel"},
                                        {6, "lo"}, {7, "\xE2\x96\x81world"}};
    return pieces;
}

/// A frame of 8 natural-log probabilities: `best` gets `p`, the rest share what is left.
std::vector<float> frame(std::vector<std::pair<int, float>> probabilities) {
    // Ids that are not listed get a fixed floor of log 1e-6, so a frame need not sum to one.
    std::vector<float> values(8, std::log(1e-6f));
    for (const auto& [id, p] : probabilities)
        values[static_cast<size_t>(id)] = std::log(p);
    return values;
}

// The frames become a row-major [1, T, V] array whose width comes from the first frame, so frames
// must be non-empty and all the same width.
std::shared_ptr<MLMultiArray> array(const std::vector<std::vector<float>>& frames, MLMultiArrayDataType type) {
    const auto width = static_cast<int64_t>(frames.front().size());
    auto result = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, static_cast<int64_t>(frames.size()), width}, type);
    for (size_t t = 0; t < frames.size(); ++t)
        for (int64_t v = 0; v < width; ++v)
            result->setValue(static_cast<int64_t>(t) * width + v, frames[t][static_cast<size_t>(v)]);
    return result;
}


/// The prefix beam search written the plain way: every beam holds its whole prefix, and the beams of a
/// frame are found by that prefix. The decoder must give the same beams, scores and order.
std::vector<CtcBeam> referenceBeams(const std::vector<std::vector<float>>& logProbs, const TokenVocabulary& vocabulary,
                                    const ARPALanguageModel* lm, int64_t beamWidth, float lmWeight, float wordBonus,
                                    int64_t blankId, int64_t tokenCandidates) {
    const std::string marker = "\xE2\x96\x81";
    // NaN ranks after every number and two NaNs tie, so the stable sorts keep NaN entries in their
    // earlier order.
    const auto ranksBefore = [](float a, float b) {
        if (std::isnan(a)) return false;
        if (std::isnan(b)) return true;
        return a > b;
    };
    const auto join = [](const std::vector<std::string>& pieces) {
        std::string word;
        for (const auto& piece : pieces) word += piece;
        return word;
    };
    // No frames or an empty first frame give no beams; later frames are cut or padded with -inf to
    // the first frame's width.
    if (logProbs.empty() || logProbs.front().empty()) return {};
    const auto width = static_cast<int64_t>(logProbs.front().size());
    // The search starts from one beam with the empty prefix and no non-blank mass.
    std::vector<CtcBeam> beams(1);
    beams.front().pNonBlank = -inf;
    for (const auto& values : logProbs) {
        std::vector<float> frame(static_cast<size_t>(width), -inf);
        std::copy_n(values.begin(), std::min(values.size(), frame.size()), frame.begin());
        // A blank id outside the frame scores -inf, so no beam can stay where it is by emitting a
        // blank.
        const float blank = blankId >= 0 && blankId < width ? frame[static_cast<size_t>(blankId)] : -inf;
        std::vector<int64_t> candidates;
        // Every id but the blank is a candidate; the stable sort ranks them by score with ties in
        // id order, and a negative count keeps none.
        for (int64_t v = 0; v < width; ++v)
            if (v != blankId) candidates.push_back(v);
        std::stable_sort(candidates.begin(), candidates.end(), [&](int64_t a, int64_t b) {
            return ranksBefore(frame[static_cast<size_t>(a)], frame[static_cast<size_t>(b)]);
        });
        candidates.resize(std::min(candidates.size(), static_cast<size_t>(std::max<int64_t>(tokenCandidates, 0))));

        std::vector<CtcBeam> next;
        // Maps each prefix to its place in next, so paths reaching the same prefix merge; next
        // keeps first-insertion order, which later decides ties.
        std::map<std::vector<int64_t>, size_t> index;
        const auto entry = [&](const std::vector<int64_t>& prefix, const CtcBeam& from, float lmScore,
                               const std::vector<std::string>& pieces,
                               const std::optional<std::string>& previous) -> CtcBeam& {
            // Only the first path that creates a prefix sets its language model score, word pieces
            // and previous word; later paths only add probability.
            const auto [found, inserted] = index.try_emplace(prefix, next.size());
            if (inserted) {
                CtcBeam made;
                made.prefix = prefix;
                made.pBlank = made.pNonBlank = -inf;
                made.lmScore = lmScore;
                made.wordPieces = pieces;
                made.prevWord = previous;
                next.push_back(made);
            }
            (void)from;
            return next[found->second];
        };
        for (const auto& beam : beams) {
            const float acoustic = beam.totalAcoustic();
            auto& same = entry(beam.prefix, beam, beam.lmScore, beam.wordPieces, beam.prevWord);
            // Emitting the blank keeps the prefix and collects the beam's whole acoustic mass.
            same.pBlank = logAddExp(same.pBlank, blank + acoustic);
            for (const auto c : candidates) {
                const float p = frame[static_cast<size_t>(c)];
                float delta = 0;
                std::vector<std::string> pieces = beam.wordPieces;
                std::optional<std::string> previous = beam.prevWord;
                // Word bookkeeping runs only with a model: a piece starting with the marker closes
                // the word built so far and scores it as wordBonus + lmWeight * score(word,
                // prevWord), and an id missing from the vocabulary gives an empty piece.
                if (lm) {
                    const auto found = vocabulary.find(c);
                    const std::string piece = found == vocabulary.end() ? std::string() : found->second;
                    if (piece.starts_with(marker)) {
                        const std::string word = join(beam.wordPieces);
                        if (!word.empty()) {
                            delta = wordBonus + lmWeight * lm->score(word, beam.prevWord);
                            previous = word;
                        }
                        pieces.clear();
                        // A bare marker starts a new word with no pieces yet.
                        if (piece.size() > marker.size()) pieces.push_back(piece.substr(marker.size()));
                    } else {
                        pieces.push_back(piece);
                    }
                }
                auto extension = beam.prefix;
                extension.push_back(c);
                // Repeating the last token: from the non-blank mass it collapses into the same
                // prefix, and only the blank-ending mass starts a second copy; for prefix [2] and
                // c = 2, [2] gains pNonBlank + p and [2, 2] gains pBlank + p.
                if (beam.lastToken() == c) {
                    auto& repeat = entry(beam.prefix, beam, beam.lmScore, beam.wordPieces, beam.prevWord);
                    repeat.pNonBlank = logAddExp(repeat.pNonBlank, beam.pNonBlank + p);
                    auto& extended = entry(extension, beam, beam.lmScore + delta, pieces, previous);
                    extended.pNonBlank = logAddExp(extended.pNonBlank, beam.pBlank + p);
                } else {
                    auto& extended = entry(extension, beam, beam.lmScore + delta, pieces, previous);
                    extended.pNonBlank = logAddExp(extended.pNonBlank, acoustic + p);
                }
            }
        }
        // The beams are ranked by total, best first with ties in insertion order, and cut to
        // beamWidth, where a negative width keeps none.
        std::stable_sort(next.begin(), next.end(),
                         [&](const CtcBeam& a, const CtcBeam& b) { return ranksBefore(a.total(), b.total()); });
        next.resize(std::min(next.size(), static_cast<size_t>(std::max<int64_t>(beamWidth, 0))));
        beams = std::move(next);
    }
    // After the last frame the unfinished word of each beam is scored once, with no re-sort.
    if (lm) {
        for (auto& beam : beams) {
            const std::string word = join(beam.wordPieces);
            if (!word.empty()) beam.lmScore += wordBonus + lmWeight * lm->score(word, beam.prevWord);
        }
    }
    return beams;
}

/// Bit patterns, so that NaN equals NaN and 0 differs from −0.
uint32_t bits(float value) {
    // Compares raw bits, so NaN matches NaN and 0 is told from -0.
    return std::bit_cast<uint32_t>(value);
}

TEST(CtcDecodingTest, TokenIdsToText) {
    const struct {
        std::vector<int64_t> ids;
        const char* text;
    } cases[] = {
        {{5, 6, 7}, "hello world"},
        {{1}, "the"},
        {{99, 1, 42}, "the"},
        {{}, ""},
        {{2, 4}, "cats"},
    };
    // Unknown ids such as 99 and 42 are skipped, and a piece without the marker, like "s", joins
    // the word before it.
    for (const auto& c : cases)
        EXPECT_EQ(decodeCtcTokenIds(c.ids, vocabulary()), c.text);
    // Each marker becomes a space while tabs, spaces and line feeds inside the pieces come through
    // as written.
    EXPECT_EQ(decodeCtcTokenIds({0, 1}, {{0, "a\t"}, {1, "\xE2\x96\x81\xE2\x96\x81 b \n"}}), "a\t   b \n");
}

// Greedy decoding takes the best id of each frame, merges runs of the same id and drops the blank:
// 2, 4, 2 gives "cats cat", and an empty frame between two "cat" frames does not break the run.
TEST(CtcDecodingTest, GreedyCollapsesRepeatsAndDropsBlanks) {
    const auto a = frame({{2, 0.9f}}), blank = frame({{0, 0.9f}}), b = frame({{4, 0.9f}});
    const struct {
        const char* name;
        std::vector<std::vector<float>> frames;
        const char* text;
    } cases[] = {
        {"a a blank a", {a, a, blank, a}, "cat cat"},
        {"a a a", {a, a, a}, "cat"},
        {"blanks only", {blank, blank}, ""},
        {"a b a", {a, b, a}, "cats cat"},
        {"empty frame between repeats", {a, {}, a}, "cat"},
        {"ties take the lowest id", {std::vector<float>(8, 0.0f)}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ctcGreedyDecode(c.frames, vocabulary(), 0), c.text) << c.name;
        // An array must be rectangular, so cases with an empty frame are decoded from vectors
        // only.
        if (std::none_of(c.frames.begin(), c.frames.end(), [](const auto& f) { return f.empty(); })) {
            for (const auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float16})
                EXPECT_EQ(ctcGreedyDecode(*array(c.frames, type), vocabulary(), 0), c.text) << c.name;
        }
    }
    // Frames of −∞ and NaN give id 0 in the array form (here not the blank).
    EXPECT_EQ(ctcGreedyDecode(*array({std::vector<float>(8, -inf), std::vector<float>(8, nan)}, MLMultiArrayDataType::float32),
                              vocabulary(), 3),
              "<blank>");
}

// Strides {30, 10, 1} start frame t at value t * 10; value 8 of each row is padding at 100, which
// would win every frame if it were read.
TEST(CtcDecodingTest, ArraysOfOtherLayoutsAreReadThroughTheirStridesOrRefused) {
    const std::vector<std::vector<float>> frames{frame({{5, 0.9f}}), frame({{6, 0.9f}}), frame({{7, 0.9f}})};
    // The frames [1, 3, 8] inside a padded storage of 10 values per frame.
    std::vector<float> storage(30, -100.0f);
    for (size_t t = 0; t < 3; ++t)
        std::copy(frames[t].begin(), frames[t].end(), storage.begin() + static_cast<std::ptrdiff_t>(t * 10));
    storage[8] = storage[18] = storage[28] = 100.0f;  // padding that must never be read
    MLMultiArray padded(storage.data(), {1, 3, 8}, MLMultiArrayDataType::float32, {30, 10, 1});
    EXPECT_EQ(ctcGreedyDecode(padded, vocabulary(), 0), "hello world");
    EXPECT_EQ(ctcBeamSearch(padded, vocabulary(), nullptr, 4, 0, 0, 0, 3), "hello world");

    // A rank-2 array and an int32 array give empty text, while a float16 array decodes like
    // float32.
    MLMultiArray flat({3, 8}, MLMultiArrayDataType::float32);
    EXPECT_EQ(ctcGreedyDecode(flat, vocabulary(), 0), "");
    EXPECT_EQ(ctcBeamSearch(flat, vocabulary(), nullptr, 4, 0, 0, 0, 3), "");
    MLMultiArray integers({1, 3, 8}, MLMultiArrayDataType::int32);
    EXPECT_EQ(ctcGreedyDecode(integers, vocabulary(), 0), "");
    EXPECT_EQ(ctcBeamSearch(*array(frames, MLMultiArrayDataType::float16), vocabulary(), nullptr, 4, 0, 0, 0, 3),
              "hello world");
}

TEST(CtcDecodingTest, BeamSearchSumsPathsAndHandlesOddInput) {
    // logAddExp(log 0.25, log 0.5) is log 0.75, and -inf on either side leaves the other value.
    EXPECT_NEAR(logAddExp(std::log(0.25f), std::log(0.5f)), std::log(0.75f), 1e-6);
    EXPECT_EQ(logAddExp(-inf, 2.0f), 2.0f);
    EXPECT_EQ(logAddExp(2.0f, -inf), 2.0f);

    // Greedy says blank for both frames; summed over its paths "cat" is likelier (0.36+0.24+0.24 > 0.16).
    const std::vector<std::vector<float>> split{frame({{0, 0.4f}, {2, 0.3f}, {3, 0.3f}}),
                                                frame({{0, 0.4f}, {2, 0.3f}, {3, 0.3f}})};
    EXPECT_EQ(ctcGreedyDecode(split, vocabulary(), 0), "");
    // Width 8 and 7 candidates keep every non-blank id of the 8-wide frame in play, so the summed
    // paths are not pruned.
    EXPECT_EQ(ctcBeamSearch(split, vocabulary(), nullptr, 8, 0, 0, 0, 7), "cat");

    const auto good = frame({{2, 0.9f}});
    // With blank 99 nothing can stay on blank, yet two "cat" frames still merge into one "cat"; a
    // one-value frame leaves every id but the blank at -inf.
    const struct {
        const char* name;
        std::vector<std::vector<float>> frames;
        int64_t beamWidth, blankId, candidates;
        const char* text;
    } cases[] = {
        {"no frames", {}, 4, 0, 3, ""},
        {"empty first frame", {{}, good}, 4, 0, 3, ""},
        {"beam width 0", {good}, 0, 0, 3, ""},
        {"negative beam width", {good}, -3, 0, 3, ""},
        {"no candidates", {good}, 4, 0, 0, ""},
        {"negative candidates", {good}, 4, 0, -1, ""},
        {"blank outside the frame", {good, good}, 4, 99, 3, "cat"},
        {"a short frame reads its missing values as impossible", {good, {0.0f}}, 4, 0, 3, "cat"},
        {"more candidates than ids", {good}, 4, 0, 1000, "cat"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ctcBeamSearch(c.frames, vocabulary(), nullptr, c.beamWidth, 0, 0, c.blankId, c.candidates), c.text)
            << c.name;

    // A NaN score makes its extension's total NaN, which ranks after every number and is cut.
    auto withNaN = frame({{0, 0.1f}, {3, 0.8f}});
    // The frame has blank 0.1, "cap" 0.8 and a NaN for "cat"; width 2 keeps [3] and the empty
    // prefix and cuts the NaN "cat" beam.
    withNaN[2] = nan;
    EXPECT_EQ(ctcBeamSearch({withNaN}, vocabulary(), nullptr, 2, 0, 0, 0, 7), "cap");
    // All totals NaN: still an answer, the same every time.
    const std::vector<std::vector<float>> allNaN{good, std::vector<float>(8, nan), good};
    // Two runs over the same input must agree, so the ordering of NaN totals has to be
    // deterministic.
    EXPECT_EQ(ctcBeamSearch(allNaN, vocabulary(), nullptr, 4, 0, 0, 0, 3),
              ctcBeamSearch(allNaN, vocabulary(), nullptr, 4, 0, 0, 0, 3));
}

// With weight 1, "cat" after "the" gets the bigram's -0.1 * ln 10 while "cap" gets back-off plus
// unigram, -2 * ln 10; that gap of about 4.4 nats outweighs the acoustic lead of ln(0.5 / 0.45),
// about 0.1.
TEST(CtcDecodingTest, TheBigramModelFlipsANearTie) {
    testing::TemporaryDirectory directory;
    const auto file = directory.path() / "lm.arpa";
    std::ofstream(file) << "\\data\\\nngram 1=3\nngram 2=1\n\n\\1-grams:\n-1.0\tthe\t-1.0\n-1.0\tcat\n-1.0\tcap\n"
                           "\\2-grams:\n-0.1\tthe cat\n\\end\\\n";
    const auto lm = ARPALanguageModel::load(file);
    // "the", then "cap" a little likelier than "cat".
    const std::vector<std::vector<float>> frames{frame({{1, 0.9f}}), frame({{0, 0.9f}}),
                                                 frame({{3, 0.5f}, {2, 0.45f}}), frame({{0, 0.9f}})};
    EXPECT_EQ(ctcBeamSearch(frames, vocabulary(), nullptr, 8, 1.0f, 0, 0, 4), "the cap");
    EXPECT_EQ(ctcBeamSearch(frames, vocabulary(), &lm, 8, 1.0f, 0, 0, 4), "the cat");
    // A single word is scored in the final step: the known word wins over the unknown one.
    const std::vector<std::vector<float>> single{frame({{7, 0.5f}, {2, 0.45f}})};
    // "world" is not in the model and gets unkLogProb, "cat" gets -1 * ln 10; with weight 0 both
    // get the same bonus of 5, so the acoustic lead of "world" decides again.
    EXPECT_EQ(ctcBeamSearch(single, vocabulary(), nullptr, 8, 1.0f, 0, 0, 4), "world");
    EXPECT_EQ(ctcBeamSearch(single, vocabulary(), &lm, 8, 1.0f, 0, 0, 4), "cat");
    EXPECT_EQ(ctcBeamSearch(single, vocabulary(), &lm, 8, 0.0f, 5.0f, 0, 4), "world");
}


// Blank id 3 equals the width, so all three ids are candidates; "cat" scores about ln 0.25 - 0.5 *
// ln 10 = -2.54 against about -12.4 for "x", but with two candidates "cat" is never tried and "x"
// beats "y" on acoustics alone.
TEST(CtcDecodingTest, EveryIdIsACandidateWhenTheBlankLiesOutsideTheFrame) {
    // Three ids and the blank beyond them: all three are tried. The model prefers the third-ranked word.
    const TokenVocabulary pieces{{0, "\xE2\x96\x81x"}, {1, "\xE2\x96\x81y"}, {2, "\xE2\x96\x81" "cat"}};
    ARPALanguageModel lm;
    lm.unigrams = {{"x", {-5.0f * ARPALanguageModel::log10ToNat, 0}},
                   {"y", {-5.0f * ARPALanguageModel::log10ToNat, 0}},
                   {"cat", {-0.5f * ARPALanguageModel::log10ToNat, 0}}};
    const std::vector<std::vector<float>> frames{{std::log(0.4f), std::log(0.35f), std::log(0.25f)}};
    EXPECT_EQ(ctcBeamSearch(frames, pieces, &lm, 4, 1.0f, 0, 3, 3), "cat");
    EXPECT_EQ(ctcBeamSearch(frames, pieces, &lm, 4, 1.0f, 0, 3, 2), "x");
    // Without the model: each id is a beam, the empty prefix (no blank to stay on) last.
    std::vector<std::vector<int64_t>> prefixes;
    for (const auto& beam : ctcPrefixBeams(frames, pieces, nullptr, 8, 0, 0, 3, 3)) prefixes.push_back(beam.prefix);
    // The empty prefix has no blank to stay on, so its total is -inf and it sorts behind the three
    // ids, which rank by probability.
    EXPECT_EQ(prefixes, (std::vector<std::vector<int64_t>>{{0}, {1}, {2}, {}}));
}

// A fixed seed keeps every round reproducible; rounds 0, 100, 200 and 300 are long, width 6 and
// 400 to 600 frames.
TEST(CtcDecodingTest, PrefixBeamsMatchThePlainSearchOnRandomInput) {
    std::mt19937 random(20261215);
    const auto uniform = [&](int64_t low, int64_t high) { return std::uniform_int_distribution<int64_t>(low, high)(random); };
    const auto chance = [&](double p) { return std::bernoulli_distribution(p)(random); };
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        const int64_t width = round % 100 == 0 ? 6 : uniform(1, 9);
        // A few long recordings, so that prefixes grow long and the search prunes its prefix tree.
        const int64_t frameCount = round % 100 == 0 ? uniform(400, 600) : uniform(0, 40);
        TokenVocabulary vocabulary;
        for (int64_t id = 0; id < width; ++id) {
            // About one id in ten is left out of the vocabulary, and some pieces are a bare
            // marker, which starts a word with no text.
            if (chance(0.1)) continue;
            const auto name = std::string(1, static_cast<char>('a' + uniform(0, 3)));
            vocabulary[id] = chance(0.5) ? "\xE2\x96\x81" + (chance(0.2) ? std::string() : name) : name;
        }
        ARPALanguageModel lm;
        for (const char* word : {"a", "b", "ab", "ba", "aa", "cd"}) {
            if (chance(0.7))
                lm.unigrams[word] = {static_cast<float>(uniform(-40, 0)) / 10, static_cast<float>(uniform(-10, 0)) / 10};
        }
        for (int i = 0; i < 6; ++i)
            lm.bigrams[std::string(1, static_cast<char>('a' + uniform(0, 2)))][std::string(1, static_cast<char>('a' + uniform(0, 2)))] = {
                static_cast<float>(uniform(-20, 0)) / 10, 0};
        const bool long_ = frameCount > 100;
        std::vector<std::vector<float>> frames;
        // The blank is -1, 0 (twice as likely), a random id inside the frame, or width or width +
        // 2 outside it.
        const int64_t blankId = std::vector<int64_t>{-1, 0, 0, uniform(0, width - 1), width, width + 2}[static_cast<size_t>(uniform(0, 5))];
        for (int64_t t = 0; t < frameCount; ++t) {
            std::vector<float> frame(static_cast<size_t>(width));
            for (auto& value : frame) {
                // Coarse values make ties common; now and then an impossible or undefined one.
                value = static_cast<float>(uniform(-12, 0)) / 4;
                if (!long_ && chance(0.03)) value = -inf;
                if (!long_ && chance(0.01)) value = nan;
            }
            // Long recordings peak like a model's output: one id (often the blank) far above the rest.
            if (long_) frame[static_cast<size_t>(chance(0.3) && blankId >= 0 && blankId < width ? blankId : uniform(0, width - 1))] = -0.25f;
            // Any frame but the first may be cut short, because the first sets the width and the
            // rest are cut or padded to it.
            if (!long_ && t > 0 && chance(0.05)) frame.resize(static_cast<size_t>(uniform(0, width)));
            frames.push_back(std::move(frame));
        }
        // Short rounds draw widths and candidate counts from -1 up to past the number of ids,
        // covering the negative and oversized cases.
        const int64_t beamWidth = long_ ? 8 : uniform(-1, 8);
        const int64_t candidates = long_ ? 4 : uniform(-1, width + 2);
        const ARPALanguageModel* model = chance(0.5) ? &lm : nullptr;
        const float lmWeight = static_cast<float>(uniform(0, 20)) / 10, wordBonus = static_cast<float>(uniform(-10, 10)) / 10;

        const auto expected = referenceBeams(frames, vocabulary, model, beamWidth, lmWeight, wordBonus, blankId, candidates);
        const auto actual = ctcPrefixBeams(frames, vocabulary, model, beamWidth, lmWeight, wordBonus, blankId, candidates);
        ASSERT_EQ(actual.size(), expected.size());
        for (size_t i = 0; i < actual.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(actual[i].prefix, expected[i].prefix);
            // Bitwise equality requires the decoder to do the same float operations in the same
            // order as the reference, not merely to come close.
            EXPECT_EQ(bits(actual[i].pBlank), bits(expected[i].pBlank));
            EXPECT_EQ(bits(actual[i].pNonBlank), bits(expected[i].pNonBlank));
            EXPECT_EQ(bits(actual[i].lmScore), bits(expected[i].lmScore));
            EXPECT_EQ(actual[i].wordPieces, expected[i].wordPieces);
            EXPECT_EQ(actual[i].prevWord, expected[i].prevWord);
            // Stops at the first failing beam so that one mismatch does not flood the output.
            if (::testing::Test::HasFailure()) break;
        }
        if (::testing::Test::HasFailure()) break;
    }
}

}  // namespace
}  // namespace tessaphone
