// Mandarin and Japanese grapheme-to-phoneme on one sentence, over dictionaries of real size:
// Mandarin dictionary-only with 20,000 single characters and 400,000 phrases of up to 8 characters;
// Japanese with 400,000 lexicon keys and a 1316 x 1316 connection matrix. And one polyphone target
// through a g2pW classifier of BERT-base shape run by our interpreter (see BM_G2pwTarget). And the
// Mandarin number rules over a megabyte: one run of a million digits, and ordinary text with numbers.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/Figures.hpp"
#include "bench/tts/TtsFigures.hpp"
#include "platform/text/Unicode.hpp"
#include "tests/support/MecabDictionaryWriter.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/Japanese/JapaneseG2P.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/Mandarin/MandarinG2P.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/Mandarin/MandarinNumberNormalizer.hpp"

namespace {

using tessaphone::bench::Figure;
using tessaphone::bench::Measurements;

std::string hanzi(size_t index) { return platform::text::fromScalar(static_cast<char32_t>(0x4E00 + index)); }

const char* const kPinyin[] = {"zhōng", "guó", "rén", "hǎo", "xíng", "tiān", "shì", "yī", "bù", "lǜ"};

tessaphone::MandarinG2P& mandarin() {
    static tessaphone::MandarinG2P g2p = [] {
        std::mt19937 random(1);
        tessaphone::MandarinPinyinDict::Singles singles;
        for (size_t i = 0; i < 20000; ++i) {
            singles[0x4E00 + static_cast<uint32_t>(i)] = {kPinyin[i % 10], kPinyin[(i + 3) % 10]};
        }
        tessaphone::MandarinPinyinDict::Phrases phrases;
        while (phrases.size() < 400000) {
            const size_t length = 2 + random() % 7;
            std::string phrase;
            std::vector<std::string> readings;
            for (size_t k = 0; k < length; ++k) {
                const size_t index = random() % 20000;
                phrase += hanzi(index);
                readings.push_back(kPinyin[index % 10]);
            }
            phrases.emplace(std::move(phrase), std::move(readings));
        }
        return tessaphone::MandarinG2P(tessaphone::MandarinPinyinDict(std::move(phrases), std::move(singles)),
                                       tessaphone::MandarinCustomLexicon());
    }();
    return g2p;
}

void BM_MandarinSentence(benchmark::State& state) {
    auto& g2p = mandarin();
    std::string sentence;
    for (size_t i = 0; i < 20; ++i) sentence += hanzi((i * 7919) % 20000);
    for (auto _ : state) {
        auto phonemes = g2p.phonemize(sentence);
        benchmark::DoNotOptimize(phonemes);
    }
}
BENCHMARK(BM_MandarinSentence)->Unit(benchmark::kMicrosecond);

constexpr size_t kJapaneseKeys = 400000;

struct JapaneseAssets {
    tessaphone::testing::TemporaryDirectory dir;
    std::unique_ptr<tessaphone::JapaneseG2P> g2p;
    std::string sentence;
};

JapaneseAssets& japanese() {
    static JapaneseAssets assets;
    static const bool built = [] {
        JapaneseAssets& a = assets;
        std::mt19937 random(2);
        // Keys of 1 to 4 characters from 2,000 kanji and the hiragana.
        std::vector<std::string> characters;
        for (char32_t c = 0x3041; c <= 0x3093; ++c) characters.push_back(platform::text::fromScalar(c));
        for (size_t i = 0; i < 2000; ++i) characters.push_back(hanzi(i));
        std::vector<tessaphone::testing::MecabWord> words;
        std::set<std::string> seen;
        while (words.size() < kJapaneseKeys) {
            std::string surface;
            const size_t length = 1 + random() % 4;
            for (size_t k = 0; k < length; ++k) surface += characters[random() % characters.size()];
            if (!seen.insert(surface).second) continue;
            words.push_back({surface, static_cast<uint16_t>(random() % 1316), static_cast<uint16_t>(random() % 1316),
                             static_cast<int16_t>(random() % 4000), "名詞,カナ,カナ"});
        }
        for (size_t i = 0; i < 20; ++i) a.sentence += words[(i * 104729) % words.size()].surface;
        namespace t = tessaphone::testing;
        t::writeBytes(a.dir / "sys.dic", t::mecabLexiconBytes(words, 1316, 1316));
        t::writeBytes(a.dir / "unk.dic", t::mecabLexiconBytes({{"DEFAULT", 0, 0, 5000, "記号,*,*"}}, 1316, 1316));
        t::writeBytes(a.dir / "char.bin",
                      t::mecabCharBytes({"DEFAULT", "SPACE", "KANJI", "SYMBOL", "NUMERIC", "ALPHA", "HIRAGANA", "KATAKANA"},
                                        [](char32_t) { return t::mecabCharInfo(1, 0, 1, false, false); }));
        t::writeBytes(a.dir / "matrix.bin", t::mecabMatrixBytes(1316, 1316, [](int right, int left) {
                          return static_cast<int16_t>((right * 31 + left * 17) % 2000 - 1000);
                      }));
        t::writeBytes(a.dir / "ja_words.txt", "東京\n");
        a.g2p = std::make_unique<tessaphone::JapaneseG2P>(a.dir.path());
        return true;
    }();
    (void)built;
    return assets;
}

void BM_JapaneseSentence(benchmark::State& state) {
    auto& assets = japanese();
    for (auto _ : state) {
        auto phonemes = assets.g2p->phonemize(assets.sentence);
        benchmark::DoNotOptimize(phonemes);
    }
}
BENCHMARK(BM_JapaneseSentence)->Unit(benchmark::kMicrosecond);

// The polyphone model: a stand-in of BERT-base shape with random fp32 weights (12 layers of width
// 768, 12 heads of 64, feed-forward 3072, over "input_ids" [1, 512]; a token table of 2,000 rows,
// since the lookup costs the same whatever the row count; 800 reading labels, "probs" [1, 800]),
// written once per run (about 350 MB) and run by our interpreter on the CPU. One iteration is one
// target of a 20-character sentence: the whole front-end call, padded to 512 tokens as the model
// declares.
const std::filesystem::path& g2pwFolder() {
    static tessaphone::testing::TemporaryDirectory dir;
    static const bool written = [] {
        tessaphone::testing::writeG2pwBertStandIn(dir.path());
        return true;
    }();
    (void)written;
    return dir.path();
}

void BM_G2pwTarget(benchmark::State& state) {
    const auto model = tessaphone::MandarinG2pwModel::load(g2pwFolder());
    std::vector<std::string> chars;
    for (size_t i = 0; i < 20; ++i)
        chars.push_back(hanzi((i * 97) % 1996));
    chars[5] = hanzi(3);  // four readings in the catalog
    if (model->disambiguate(chars, {5}).size() != 1) state.SkipWithError("the target was not resolved");
    for (auto _ : state) {
        auto chosen = model->disambiguate(chars, {5});
        benchmark::DoNotOptimize(chosen);
    }
}
BENCHMARK(BM_G2pwTarget)->Unit(benchmark::kMillisecond)->Iterations(5);

/// Four targets of one 20-character sentence in one front-end call, a new sentence at every iteration
/// (the model sees the sentence's tokens four times, with another target each time).
constexpr int64_t g2pwTargetsPerSentence = 4;

void BM_G2pwSentenceTargets(benchmark::State& state) {
    const auto model = tessaphone::MandarinG2pwModel::load(g2pwFolder());
    std::vector<std::string> chars;
    for (size_t i = 0; i < 20; ++i)
        chars.push_back(hanzi((i * 97) % 1996));
    const std::vector<int64_t> targets{2, 6, 11, 15};
    for (size_t t = 0; t < targets.size(); ++t)
        chars[static_cast<size_t>(targets[t])] = hanzi(3 + t * 5);  // four readings each
    int64_t sentence = 0;
    const auto nextSentence = [&] { chars[19] = hanzi(static_cast<size_t>(1000 + sentence++ % 900)); };
    nextSentence();
    if (model->disambiguate(chars, targets).size() != targets.size()) state.SkipWithError("a target was not resolved");
    for (auto _ : state) {
        nextSentence();
        auto chosen = model->disambiguate(chars, targets);
        benchmark::DoNotOptimize(chosen);
    }
}
BENCHMARK(BM_G2pwSentenceTargets)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MandarinNumbersMegabyte(benchmark::State& state) {
    std::string text;
    if (state.range(0) == 0) {
        text.assign(1'000'000, '7');
    } else {
        while (text.size() < 1'000'000) text += "我有3个苹果，价格是¥12.50，占50%。";
    }
    for (auto _ : state) {
        auto normalized = tessaphone::MandarinNumberNormalizer::normalize(text);
        benchmark::DoNotOptimize(normalized);
    }
}
BENCHMARK(BM_MandarinNumbersMegabyte)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

const bool numbersRegistered = [] {
    for (const auto& [benchmarkName, figure] :
         {std::pair<const char*, const char*>{"BM_MandarinNumbersMegabyte/0/iterations:3", "zh_numbers_1mb_digit_run_ms"},
          {"BM_MandarinNumbersMegabyte/1/iterations:3", "zh_numbers_1mb_text_ms"}}) {
        tessaphone::bench::addFigure([benchmarkName, figure](const Measurements& m) -> std::optional<Figure> {
            const auto run = tessaphone::bench::find(m, benchmarkName);
            if (!run) return std::nullopt;
            return Figure{figure, run->realSecondsPerIteration * 1e3, "ms"};
        });
    }
    return true;
}();

const bool g2pwRegistered = tessaphone::bench::addRunFigure(
    "g2pw_target_ms", "BM_G2pwTarget/iterations:5", "ms", tessaphone::bench::realMilliseconds);

const bool g2pwSentenceRegistered = tessaphone::bench::addRunFigure(
    "g2pw_sentence_target_ms", "BM_G2pwSentenceTargets/iterations:3", "ms",
    [](const tessaphone::bench::Measurement& run) {
        return run.realSecondsPerIteration * 1e3 / g2pwTargetsPerSentence;
    });

const bool zhRegistered = tessaphone::bench::addRunFigure(
    "g2p_zh_sentence_us", "BM_MandarinSentence", "us", tessaphone::bench::realMicroseconds);

const bool jaRegistered = tessaphone::bench::addRunFigure(
    "g2p_ja_sentence_us", "BM_JapaneseSentence", "us", tessaphone::bench::realMicroseconds);

}  // namespace
