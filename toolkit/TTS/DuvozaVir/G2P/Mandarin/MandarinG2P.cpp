/*
 * Turns Mandarin text into the phoneme string. Numbers are spelled out and the text is normalized.
 * It is then split into Characters and cut into segments: literal text, punctuation, and
 * dictionary or lexicon readings. Characters with several dictionary readings are recorded as
 * targets, which g2pW may override when present. Runs of syllables then go through erhua merging,
 * tone sandhi and encoding, while literal and punctuation text is copied verbatim. The custom
 * lexicon is a shared_ptr guarded by a mutex: setCustomLexicon may replace it while other calls
 * keep their own snapshot.
 */
#include "toolkit/TTS/DuvozaVir/G2P/Mandarin/MandarinG2P.hpp"

#include <algorithm>
#include <exception>
#include <map>

#include "platform/text/CharacterProperties.hpp"
#include "platform/text/Graphemes.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/TTS/DuvozaVir/DuvozaVirError.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/Mandarin/MandarinNumberNormalizer.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/Mandarin/MandarinToneSandhi.hpp"

namespace tessaphone {

namespace {

using Segment = MandarinG2P::Segment;
using MandarinPinyinNormalizer::Syllable;

const AppLogger& logger() {
    static const AppLogger instance("MandarinG2P");
    return instance;
}

Segment textSegment(Segment::Kind kind, std::string text) {
    Segment segment;
    segment.kind = kind;
    segment.text = std::move(text);
    return segment;
}

Segment pinyinSegment(std::vector<std::string> readings, std::string word) {
    Segment segment;
    segment.kind = Segment::Kind::pinyin;
    segment.readings = std::move(readings);
    segment.text = std::move(word);
    return segment;
}

// Tokens keep their order. Consecutive pinyin tokens become one syllables segment, and consecutive
// "@" tokens are joined into one literal segment. For example, [zi4, ji3, @X] gives a syllables
// segment [zi4, ji3] followed by literal "X". Literal text is copied verbatim, so it escapes
// sandhi and erhua.
void emitLexiconHit(const std::vector<MandarinCustomLexicon::Token>& tokens, std::vector<Segment>& segments) {
    std::vector<Syllable> syllables;
    std::string bopomofo;
    const auto flushSyllables = [&] {
        if (syllables.empty()) return;
        Segment segment;
        segment.kind = Segment::Kind::syllables;
        segment.syllables = std::move(syllables);
        segments.push_back(std::move(segment));
        syllables.clear();
    };
    const auto flushBopomofo = [&] {
        if (bopomofo.empty()) return;
        segments.push_back(textSegment(Segment::Kind::literal, std::move(bopomofo)));
        bopomofo.clear();
    };
    for (const auto& token : tokens) {
        if (const auto* syllable = std::get_if<Syllable>(&token)) {
            flushBopomofo();
            syllables.push_back(*syllable);
        } else {
            flushSyllables();
            bopomofo += std::get<MandarinCustomLexicon::Bopomofo>(token).text;
        }
    }
    flushSyllables();
    flushBopomofo();
}

// Returns 0 for an empty Character. The result is the key for the single-character dictionary and
// the input to the ASCII test.
uint32_t firstScalar(std::string_view character) {
    return character.empty() ? 0 : static_cast<uint32_t>(platform::text::decodeScalar(character, 0).scalar);
}

}  // namespace

MandarinG2P::MandarinG2P(MandarinPinyinDict dict, std::optional<MandarinJiebaHmm> jiebaHmm,
                         std::shared_ptr<MandarinG2pwModel> g2pw)
    : dict_(std::move(dict)), jiebaHmm_(std::move(jiebaHmm)), g2pw_(std::move(g2pw)),
      customLexicon_(std::make_shared<const MandarinCustomLexicon>()) {}

// This form has no jieba HMM and no g2pW model, so each Hanzi run is split per Character and
// dictionary picks are never overridden.
MandarinG2P::MandarinG2P(MandarinPinyinDict dict, MandarinCustomLexicon customLexicon)
    : dict_(std::move(dict)),
      customLexicon_(std::make_shared<const MandarinCustomLexicon>(std::move(customLexicon))) {}

// The mutex is not copied. The lexicon pointer is read through customLexicon(), which takes the
// source object's lock.
MandarinG2P::MandarinG2P(const MandarinG2P& other)
    : dict_(other.dict_), jiebaHmm_(other.jiebaHmm_), g2pw_(other.g2pw_), customLexicon_(other.customLexicon()) {}

MandarinG2P& MandarinG2P::operator=(const MandarinG2P& other) {
    if (this == &other) return *this;
    dict_ = other.dict_;
    jiebaHmm_ = other.jiebaHmm_;
    g2pw_ = other.g2pw_;
    // The source's snapshot is taken before this object's lock, so the two mutexes are never held
    // at the same time.
    auto lexicon = other.customLexicon();
    std::lock_guard lock(customLexiconMutex_);
    customLexicon_ = std::move(lexicon);
    return *this;
}

std::shared_ptr<const MandarinCustomLexicon> MandarinG2P::customLexicon() const {
    std::lock_guard lock(customLexiconMutex_);
    return customLexicon_;
}

void MandarinG2P::setCustomLexicon(MandarinCustomLexicon lexicon) {
    auto published = std::make_shared<const MandarinCustomLexicon>(std::move(lexicon));
    std::lock_guard lock(customLexiconMutex_);
    customLexicon_.swap(published);
    // the replaced lexicon is released after the lock, by the last call still using it
}

// Returns true at the first scalar in any listed range, and false for empty text.
bool MandarinG2P::looksLikeHanzi(std::string_view text) {
    for (const char32_t c : platform::text::scalars(text)) {
        if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
            (c >= 0x20000 && c <= 0x2FA1F) || (c >= 0x30000 && c <= 0x3134F) || c == 0x3007) {
            return true;
        }
    }
    return false;
}

// Folds full-width punctuation to the forms in allowedPunctuation and collapses each white-space
// run to one space. Leading and trailing white space is dropped. For example, "  你好，  世界 " becomes
// "你好, 世界".
std::string MandarinG2P::normalizeText(std::string_view text) {
    static const std::map<std::string, std::string, std::less<>> folding = {
        {"，", ","}, {"、", ","}, {"。", "."}, {"！", "!"}, {"？", "?"}, {"；", ";"}, {"：", ":"},
        {"（", "("}, {"）", ")"}, {"／", "/"}, {"「", "\u201C"}, {"『", "\u201C"}, {"」", "\u201D"}, {"』", "\u201D"},
    };
    std::string out;
    bool inSpace = false;
    for (const std::string_view character : platform::text::characters(text)) {
        if (platform::text::isWhitespace(character)) {
            if (!inSpace && !out.empty()) out += ' ';
            inSpace = true;
            continue;
        }
        inSpace = false;
        const auto found = folding.find(character);
        out += found == folding.end() ? std::string(character) : found->second;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

MandarinG2P::SegmentResult MandarinG2P::segment(const std::vector<std::string>& chars) const {
    const auto lexicon = customLexicon();  // one snapshot for the whole call
    SegmentResult result;
    auto& segments = result.segments;
    std::string literal;
    std::vector<std::string> run;
    size_t runStart = 0;
    // A floor of 2 keeps the phrase loop meaningful, since phrases are at least 2 Characters long.
    const size_t maxPhrase = static_cast<size_t>(std::max<int64_t>(dict_.maxPhraseCharCount(), 2));
    const auto flushLiteral = [&] {
        if (literal.empty()) return;
        segments.push_back(textSegment(Segment::Kind::literal, std::move(literal)));
        literal.clear();
    };
    const auto flushHanziRun = [&] {
        if (run.empty()) return;
        flushLiteral();
        std::vector<std::string> words;
        // With an HMM the run is cut into words. Without one, each Character is its own word and
        // only single readings apply.
        if (jiebaHmm_) {
            std::vector<std::string_view> views(run.begin(), run.end());
            words = jiebaHmm_->segment(views);
        } else {
            words = run;
        }
        size_t offset = 0;
        for (const auto& word : words) {
            const auto wordChars = platform::text::characterStrings(word);
            // A one-Character word skips the phrase table and goes straight to the single
            // readings.
            const auto phrase = wordChars.size() > 1 ? dict_.phrases().find(word) : dict_.phrases().end();
            if (phrase != dict_.phrases().end()) {
                segments.push_back(pinyinSegment(phrase->second, word));
            } else {
                for (size_t j = 0; j < wordChars.size(); ++j) {
                    const auto single = dict_.singles().find(firstScalar(wordChars[j]));
                    if (single != dict_.singles().end() && !single->second.empty()) {
                        // A Character with more than one reading gets the first reading for now.
                        // It is also recorded as a target, with the index of the segment about to
                        // be pushed and its absolute position in chars, so g2pW can replace that
                        // exact segment.
                        if (single->second.size() > 1) {
                            result.targets.push_back({static_cast<int64_t>(segments.size()),
                                                      static_cast<int64_t>(runStart + offset + j)});
                        }
                        segments.push_back(pinyinSegment({single->second.front()}, wordChars[j]));
                    } else {
                        // A Character with no reading becomes its own literal segment at once,
                        // which keeps it in place between the pinyin segments around it.
                        literal += wordChars[j];
                        flushLiteral();
                    }
                }
            }
            offset += wordChars.size();
        }
        run.clear();
    };

    size_t i = 0;
    while (i < chars.size()) {
        const std::string& c = chars[i];
        const bool punctuation = MandarinBopomofoMap::allowedPunctuation().contains(c);
        // Punctuation and ASCII end the current Hanzi run. Consecutive ASCII Characters accumulate
        // into one literal, and each punctuation mark is its own segment.
        if (punctuation || firstScalar(c) < 0x80) {
            flushHanziRun();
            if (punctuation) {
                flushLiteral();
                segments.push_back(textSegment(Segment::Kind::punctuation, c));
            } else {
                literal += c;
            }
            ++i;
            continue;
        }
        // The custom lexicon is tried before the dictionary, so a user's entry overrides
        // dictionary phrases starting at the same Character.
        if (const auto match = lexicon->longestMatch(chars, i)) {
            flushHanziRun();
            flushLiteral();
            emitLexiconHit(match->tokens, segments);
            i += static_cast<size_t>(match->length);
            continue;
        }
        bool matched = false;
        // The longest dictionary phrase of 2 or more Characters starting here wins. Shorter
        // lengths are tried only while nothing has matched.
        if (chars.size() - i >= 2 && !dict_.phrases().empty()) {
            for (size_t length = std::min(chars.size() - i, maxPhrase); length >= 2 && !matched; --length) {
                std::string key;
                for (size_t k = i; k < i + length; ++k) key += chars[k];
                if (const auto found = dict_.phrases().find(key); found != dict_.phrases().end()) {
                    flushHanziRun();
                    flushLiteral();
                    segments.push_back(pinyinSegment(found->second, std::move(key)));
                    i += length;
                    matched = true;
                }
            }
        }
        if (matched) continue;
        // runStart is the chars index of the run's first Character, so target positions computed
        // in flushHanziRun are absolute.
        if (run.empty()) runStart = i;
        run.push_back(c);
        ++i;
    }
    flushHanziRun();
    flushLiteral();
    return result;
}

std::string MandarinG2P::phonemize(std::string_view text) const {
    const std::string normalized = normalizeText(MandarinNumberNormalizer::normalize(text));
    if (normalized.empty()) throw DuvozaVirError::inputProcessingFailed("(empty input)");
    const auto chars = platform::text::characterStrings(normalized);
    auto [segments, targets] = segment(chars);

    // g2pW runs only when a model is present and at least one Character had several readings.
    if (g2pw_ && !targets.empty()) {
        std::vector<int64_t> positions;
        for (const auto& target : targets) positions.push_back(target.charPos);
        std::map<int64_t, std::string> labels;
        bool failed = false;
        try {
            labels = g2pw_->disambiguate(chars, positions);
        } catch (const std::exception& error) {
            logger().warning(std::string("g2pW disambiguation failed (") + error.what() +
                             ") \u2014 falling back to dict pick");
            failed = true;
        }
        for (const auto& target : targets) {
            if (failed) break;
            const auto label = labels.find(target.charPos);
            // A position g2pW gives no label for keeps its dictionary pick.
            if (label == labels.end()) continue;
            const std::string& hanzi = chars[static_cast<size_t>(target.charPos)];
            if (const auto syllable = MandarinBopomofoMap::decode(label->second)) {
                Segment segment;
                segment.kind = Segment::Kind::disambiguated;
                segment.syllables = {*syllable};
                segment.text = hanzi;
                // Replaces the placeholder pinyin segment in place, so segment order and the
                // indices of other targets stay valid.
                segments[static_cast<size_t>(target.segmentIdx)] = std::move(segment);
            } else {
                logger().warning("g2pW label '" + label->second + "' for '" + hanzi +
                                 "' is not a known syllable \u2014 keeping dict pick");
            }
        }
    }

    std::string output;
    std::vector<Syllable> pending;
    std::vector<std::string> pendingChars;
    // Erhua merging and tone sandhi work across the whole pending run, so they can affect
    // syllables from neighbouring segments up to the next literal or punctuation. Syllables that
    // do not encode are dropped with a warning, and the remaining ones are still output.
    const auto flushPending = [&] {
        if (!pending.empty()) {
            MandarinErhua::merge(pending);
            MandarinToneSandhi::apply(pending);
            for (const auto& syllable : pending) {
                if (const auto encoded = MandarinBopomofoMap::encode(syllable.base, syllable.tone, syllable.erhua)) {
                    output += *encoded;
                } else {
                    logger().warning("Mandarin G2P dropped untranslatable syllable '" + syllable.base +
                                     std::to_string(syllable.tone) + "'");
                }
            }
            pending.clear();
        }
        // Cleared even when no syllables are pending, so a literal or punctuation break always
        // resets the erhua context.
        pendingChars.clear();
    };
    for (auto& segment : segments) {
        switch (segment.kind) {
            case Segment::Kind::pinyin: {
                std::vector<Syllable> syllables;
                for (const auto& reading : segment.readings) syllables.push_back(MandarinPinyinNormalizer::normalize(reading));
                const auto wordChars = platform::text::characterStrings(segment.text);
                // An "er" is marked as a possible suffix only when each Character has exactly one
                // reading, so the last reading belongs to the last Character.
                if (!syllables.empty() && wordChars.size() == syllables.size() && syllables.back().base == "er" &&
                    MandarinErhua::isSuffix(wordChars, pendingChars)) {
                    syllables.back().isErhuaSuffix = true;
                }
                pending.insert(pending.end(), syllables.begin(), syllables.end());
                pendingChars.insert(pendingChars.end(), wordChars.begin(), wordChars.end());
                break;
            }
            case Segment::Kind::syllables:
                pending.insert(pending.end(), segment.syllables.begin(), segment.syllables.end());
                // Lexicon syllables come without their Characters, so the Character context is
                // reset and a following "er" is judged without them.
                pendingChars.clear();
                break;
            case Segment::Kind::punctuation:
            case Segment::Kind::literal:
                // Pending syllables are encoded first, so the literal or punctuation text lands
                // after them in output order.
                flushPending();
                output += segment.text;
                break;
            case Segment::Kind::disambiguated: {
                Syllable syllable = segment.syllables.front();
                // A g2pW reading of "er" gets the same suffix test as a dictionary reading, using
                // its single Character.
                if (syllable.base == "er" &&
                    (syllable.isErhuaSuffix || MandarinErhua::isSuffix({segment.text}, pendingChars))) {
                    syllable.isErhuaSuffix = true;
                }
                pending.push_back(syllable);
                pendingChars.push_back(segment.text);
                break;
            }
        }
    }
    flushPending();
    // Output can be empty only when no literal or punctuation text was copied and every syllable
    // was dropped.
    if (output.empty()) {
        throw DuvozaVirError::inputProcessingFailed("Mandarin G2P produced no phonemes for input '" +
                                                    std::string(text) + "'");
    }
    return output;
}

}  // namespace tessaphone
