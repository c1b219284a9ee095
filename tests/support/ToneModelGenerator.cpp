/*
 * Builds tone-coded test signals and matching hand-written MIL models. Each symbol of an alphabet
 * gets one tone on the peak of its own mel band, text is spelled into symbols, and synthesizeTones
 * renders bursts of those tones over a shared pilot level. The appendTone* functions emit three
 * pieces: an encoder that turns a band's rise above threshold into an onset, a linear head from
 * onsets to token logits, and a one-hot token embedding. The band plan is computed once and
 * shared, so symbol i always maps to plan entry i. Small helpers write the bundle marker, a
 * vocabulary file and the program wrapper.
 */
#include "tests/support/ToneModelGenerator.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numbers>
#include <set>
#include <stdexcept>

#include "toolkit/Shared/AudioMelSpectrogram.hpp"

namespace tessaphone::testing {

namespace {

// The front end every recognizer here uses: 16 kHz, 512-point DFT, 128 Slaney mel bands to 8 kHz.
constexpr int64_t frontEndFFT = 512;
constexpr int64_t frontEndMels = 128;
constexpr double frontEndRate = 16000;
constexpr int64_t firstBin = 10;    // 312.5 Hz
constexpr int64_t lastBin = 240;    // 7.5 kHz
constexpr int64_t minimumStep = 8;  // 250 Hz
/// Bins between a tone and the support of another tone's band filter: more than the Hann main
/// lobe of the 400-sample window (2.6 bins).
constexpr int64_t clearance = 4;
// Each encoder frame covers 8 mel frames; toneEncoderFrames rounds the count up.
constexpr int64_t melFramesPerEncoderFrame = 8;

// Encoder and head constants (see the header).
constexpr float onSharpness = 30;
constexpr float onThreshold = 1.5f;
// Head logits: a fresh onset scores 10 against the blank's 4. With the previous-frame half of the
// input also 1 for that symbol it scores 10 − 20 = −10 and the blank wins. Every class that is
// neither a token nor the blank sits at −100.
constexpr float tokenScale = 10;
constexpr float repeatPenalty = 20;
constexpr float blankLogit = 4;
constexpr float otherLogit = -100;

// Index of the band with the largest filter weight at `bin`; ties keep the lower band, and a bin
// no band covers returns 0.
int64_t peakBand(const std::vector<std::vector<float>>& filterbank, int64_t bin) {
    int64_t best = 0;
    for (int64_t band = 1; band < static_cast<int64_t>(filterbank.size()); ++band) {
        if (filterbank[band][bin] > filterbank[best][bin]) best = band;
    }
    return best;
}

std::string fp32Type(std::initializer_list<int64_t> shape) {
    return "tensor<fp32, " + toneShapeText(shape) + ">";
}

// %a prints the exact binary value as a hex float, e.g. 0.25 as 0x1p-2, so MIL literals carry the
// float without decimal rounding.
std::string floatText(float value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%a", static_cast<double>(value));
    return buffer;
}

/// `type name = const()[name = "name", val = <blob>];`
void appendBlobConstant(std::string& statements, MlBundleWriter& writer, const std::string& type,
                        const std::string& name, std::span<const float> values) {
    const auto offset = writer.addFloat32(values);
    statements += "        " + type + " " + name + " = const()[name = string(\"" + name +
                  "\"), val = " + MlBundleWriter::blobValue(type, offset) + "];\n";
}

bool startsWord(std::string_view piece) {
    return piece.starts_with(toneWordMarker);
}

// Adjacent equal symbols throw; [3, 4, 3] passes and [3, 3] does not.
void checkNoDirectRepeat(std::span<const size_t> symbols) {
    for (size_t i = 1; i < symbols.size(); ++i) {
        if (symbols[i] == symbols[i - 1])
            throw std::invalid_argument("tone sequence repeats a piece directly (symbol " +
                                        std::to_string(symbols[i]) + ")");
    }
}

/// 0 → 1 raised-cosine step over `length` samples, evaluated at `position` (clamped).
double smoothStep(double position, double length) {
    // Halfway through the step the value is 0.5; outside 0..length it holds at 0 or 1.
    if (position <= 0) return 0;
    if (position >= length) return 1;
    return 0.5 - 0.5 * std::cos(std::numbers::pi * position / length);
}

/// The pilot's level sign at `phase` samples into its period: +1 in the first half, -1 in the
/// second, with raised-cosine changes of `ramp` samples centred on 0 and `half`.
double pilotSign(double phase, double half, double ramp) {
    // With half 100 and ramp 20: phase 0 gives 0 (mid-ramp up), 50 gives 1, 100 gives 0 (mid-ramp
    // down), 150 gives −1, and 195 about −0.71.
    if (phase < half) {
        if (phase < ramp / 2) return -1 + 2 * smoothStep(phase + ramp / 2, ramp);
        if (phase > half - ramp / 2) return 1 - 2 * smoothStep(phase - (half - ramp / 2), ramp);
        return 1;
    }
    if (phase < half + ramp / 2) return 1 - 2 * smoothStep(phase - (half - ramp / 2), ramp);
    if (phase > 2 * half - ramp / 2) return -1 + 2 * smoothStep(phase - (2 * half - ramp / 2), ramp);
    return -1;
}

// Parallel lists: bins[i] is symbol i's DFT bin and bands[i] the mel band peaking there.
struct BandPlan {
    std::vector<int64_t> bins;
    std::vector<int64_t> bands;
};

/// The tone bins, lowest first: each on the peak of its own mel band, the next one at least
/// `minimumStep` bins higher and `clearance` bins clear of the previous band's filter (and the
/// previous tone as far from the next band's filter).
const BandPlan& bandPlan() {
    // A function-local static, so the filterbank scan runs once, on the first call, and every
    // alphabet shares the result.
    static const BandPlan plan = [] {
        const auto filterbank = AudioMelSpectrogram::createMelFilterbank(
            frontEndFFT, frontEndMels, static_cast<int64_t>(frontEndRate), 0, 8000);
        // First and last bin with positive weight in the band's filter; (−1, −1) if it has none.
        auto support = [&](int64_t band) {
            int64_t low = -1, high = -1;
            for (int64_t bin = 0; bin < static_cast<int64_t>(filterbank[band].size()); ++bin) {
                if (filterbank[band][bin] > 0) {
                    if (low < 0) low = bin;
                    high = bin;
                }
            }
            return std::pair{low, high};
        };
        BandPlan result;
        for (int64_t bin = firstBin; bin <= lastBin; ++bin) {
            const auto band = peakBand(filterbank, bin);
            if (!result.bins.empty()) {
                const auto previousBin = result.bins.back();
                const auto [previousLow, previousHigh] = support(result.bands.back());
                const auto [low, high] = support(band);
                (void)previousLow;
                (void)high;
                // Candidates go upward from bin 10 to 240. A bin is skipped when it is fewer than
                // 8 bins above the last kept tone, fewer than 4 bins above that tone's band
                // filter, or when its own band's filter starts fewer than 4 bins above the last
                // tone; otherwise it is kept.
                if (bin - previousBin < minimumStep || bin - previousHigh < clearance ||
                    low - previousBin < clearance)
                    continue;
            }
            result.bins.push_back(bin);
            result.bands.push_back(band);
        }
        return result;
    }();
    return plan;
}

}  // namespace

// Limited by the number of bins the plan could fit.
size_t ToneAlphabet::maximumSize() {
    return bandPlan().bins.size();
}

ToneAlphabet::ToneAlphabet(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {
    // Too many pieces, an empty piece, a bare word marker or a duplicate throws before any
    // frequency is assigned.
    if (pieces_.size() > maximumSize())
        throw std::invalid_argument("a tone alphabet holds at most " + std::to_string(maximumSize()) +
                                    " pieces");
    std::set<std::string> seen;
    for (const auto& piece : pieces_) {
        if (piece.empty() || piece == toneWordMarker) throw std::invalid_argument("a tone piece needs text");
        if (!seen.insert(piece).second) throw std::invalid_argument("duplicate tone piece \"" + piece + "\"");
    }
    const auto& plan = bandPlan();
    for (size_t i = 0; i < pieces_.size(); ++i) {
        // Bin times 16000 / 512 = 31.25 Hz, e.g. bin 10 gives 312.5 Hz; pieces take plan entries
        // in order.
        frequencies_.push_back(static_cast<double>(plan.bins[i]) * frontEndRate / frontEndFFT);
        melBands_.push_back(plan.bands[i]);
    }
}

// Every word becomes a word-initial piece by prefixing the word marker.
ToneAlphabet ToneAlphabet::ofWords(const std::vector<std::string>& words) {
    std::vector<std::string> pieces;
    pieces.reserve(words.size());
    for (const auto& word : words)
        pieces.push_back(std::string(toneWordMarker) + word);
    return ToneAlphabet(std::move(pieces));
}

// Linear search; the found index is the symbol.
std::optional<size_t> ToneAlphabet::symbolOf(std::string_view piece) const {
    const auto found = std::find(pieces_.begin(), pieces_.end(), piece);
    if (found == pieces_.end()) return std::nullopt;
    return static_cast<size_t>(found - pieces_.begin());
}

// Words are split on spaces only, and runs of spaces are skipped. Each word is spelled with the
// word marker put in front, so its first piece must be word-initial.
std::vector<size_t> ToneAlphabet::spell(std::string_view text, bool allowRepeats) const {
    std::vector<size_t> symbols;
    size_t position = 0;
    while (position < text.size()) {
        if (text[position] == ' ') {
            ++position;
            continue;
        }
        const auto wordEnd = std::min(text.find(' ', position), text.size());
        const std::string_view word = text.substr(position, wordEnd - position);
        std::string rest = std::string(toneWordMarker) + std::string(word);
        while (!rest.empty()) {
            std::optional<size_t> best;
            // Greedy: the longest piece matching the start of the rest wins (the lowest symbol
            // among equal lengths) and is never reconsidered; if none matches, the whole call
            // throws.
            for (size_t symbol = 0; symbol < pieces_.size(); ++symbol) {
                if (rest.starts_with(pieces_[symbol]) &&
                    (!best || pieces_[symbol].size() > pieces_[*best].size()))
                    best = symbol;
            }
            if (!best)
                throw std::invalid_argument("cannot spell \"" + std::string(word) +
                                            "\" with the tone pieces");
            symbols.push_back(*best);
            rest.erase(0, pieces_[*best].size());
        }
        position = wordEnd;
    }
    // Repeats are checked on the full symbol list, across word boundaries too.
    if (!allowRepeats) checkNoDirectRepeat(symbols);
    return symbols;
}

ToneRecording synthesizeTones(const ToneAlphabet& alphabet, std::span<const size_t> symbols,
                              const ToneTiming& timing) {
    // Validation happens before any sample is made; a symbol at or beyond alphabet.size() throws.
    if (!timing.allowRepeats) checkNoDirectRepeat(symbols);
    for (const auto symbol : symbols) {
        if (symbol >= alphabet.size()) throw std::invalid_argument("tone symbol outside the alphabet");
    }
    ToneRecording recording;
    recording.sampleRate = timing.sampleRate;
    double clock = timing.leadSeconds;
    for (size_t i = 0; i < symbols.size(); ++i) {
        // Between bursts the gap is the word gap when the next piece starts a word, otherwise the
        // piece gap: lead 0.1 s, bursts of 0.05 s and a word gap of 0.1 s place two words at
        // 0.10–0.15 s and 0.25–0.30 s.
        if (i > 0)
            clock += startsWord(alphabet.piece(symbols[i])) ? timing.wordGapSeconds : timing.pieceGapSeconds;
        const auto symbol = symbols[i];
        recording.events.push_back(
            {symbol, alphabet.tokenId(symbol), alphabet.piece(symbol), clock, clock + timing.burstSeconds});
        clock += timing.burstSeconds;
    }
    clock += timing.tailSeconds;

    // The total length is lead, bursts, gaps and tail, rounded to whole samples.
    const auto count = static_cast<size_t>(std::llround(clock * timing.sampleRate));
    recording.samples.assign(count, 0.0f);
    const double rate = timing.sampleRate;
    const double ramp = timing.rampSeconds * rate;
    const double halfPeriod = timing.pilotPeriodSeconds * rate / 2;
    // Pilot level changes take 10 ms, or a quarter period if that is shorter.
    const double pilotRamp = std::min(0.01 * rate, halfPeriod / 2);

    // Pilot level of every band: pilotAmplitude × (1 ± depth), the sign changing every half period.
    std::vector<double> pilot(count);
    for (size_t n = 0; n < count; ++n) {
        const double phase = std::fmod(static_cast<double>(n), 2 * halfPeriod);
        // E.g. pilotAmplitude 0.01 and depth 0.5 give 0.015 in the first half period and 0.005 in
        // the second.
        pilot[n] = timing.pilotAmplitude * (1 + timing.pilotDepth * pilotSign(phase, halfPeriod, pilotRamp));
    }

    std::vector<double> envelope(count);
    for (size_t symbol = 0; symbol < alphabet.size(); ++symbol) {
        // Every tone starts from the pilot level, so all tones sound even while their symbol is
        // idle; bursts add on top only for that symbol's own events.
        std::copy(pilot.begin(), pilot.end(), envelope.begin());
        for (const auto& event : recording.events) {
            if (event.symbol != symbol) continue;
            const double start = event.startSeconds * rate;
            const double end = event.endSeconds * rate;
            const auto first = static_cast<size_t>(std::max(0.0, std::floor(start)));
            // Clamped to the recording so a burst cannot write past the last sample.
            const auto last = std::min(count, static_cast<size_t>(std::ceil(end)));
            for (size_t n = first; n < last; ++n) {
                const double t = static_cast<double>(n);
                // The gain rises over `ramp` samples from the start and falls over the last `ramp`
                // before the end; a burst shorter than two ramps never reaches full amplitude.
                const double gain = std::min(smoothStep(t - start, ramp), smoothStep(end - t, ramp));
                envelope[n] += timing.burstAmplitude * gain;
            }
        }
        const double step = 2 * std::numbers::pi * alphabet.frequency(symbol) / rate;
        // Each tone's sine is added into the shared samples, so the output is the sum over the
        // whole alphabet.
        for (size_t n = 0; n < count; ++n)
            recording.samples[n] += static_cast<float>(envelope[n] * std::sin(step * static_cast<double>(n)));
    }
    return recording;
}

ToneRecording synthesizeTones(const ToneAlphabet& alphabet, std::string_view text, const ToneTiming& timing) {
    const auto symbols = alphabet.spell(text, timing.allowRepeats);
    return synthesizeTones(alphabet, symbols, timing);
}

std::string spokenWords(const ToneRecording& recording, double endSeconds) {
    std::string text;
    for (const auto& event : recording.events) {
        // Events are in time order, so the first one ending after endSeconds stops the scan; each
        // piece loses its marker-length prefix and words are joined by single spaces.
        if (event.endSeconds > endSeconds) break;
        text += (text.empty() ? "" : " ") + event.piece.substr(toneWordMarker.size());
    }
    return text;
}

std::string shuffledWords(const std::vector<std::string>& words, size_t count, uint32_t seed,
                          unsigned shift) {
    std::string sentence;
    size_t previous = words.size();
    for (size_t i = 0; i < count; ++i) {
        size_t next = 0;
        do {
            // A 32-bit linear congruential step; unsigned wrap-around gives the modulo 2^32, and
            // `shift` selects which higher bits pick the word.
            seed = seed * 1664525u + 1013904223u;
            next = (seed >> shift) % words.size();
        } while (next == previous);
        previous = next;
        sentence += (sentence.empty() ? "" : " ") + words[next];
    }
    return sentence;
}

int64_t toneEncoderFrames(int64_t melFrames) {
    // Rounds up: 100 mel frames give 13 encoder frames.
    return (melFrames + melFramesPerEncoderFrame - 1) / melFramesPerEncoderFrame;
}

void appendToneEncoder(std::string& statements, MlBundleWriter& writer, const ToneAlphabet& alphabet,
                       const ToneEncoderOptions& options, std::string_view melInput,
                       std::string_view outputName) {
    const auto d = static_cast<int64_t>(alphabet.size());
    const auto mels = options.melBands;
    const auto frames = toneEncoderFrames(options.melFrames);
    // Right padding that fills the last encoder frame: 13 × 8 − 100 = 4 frames.
    const auto padding = frames * melFramesPerEncoderFrame - options.melFrames;
    const std::string prefix = std::string(outputName) + "_";
    const auto k = melFramesPerEncoderFrame;

    // Averaging weights [D, mels, 8]: band melBand(i) of the frame's 8 mel frames, scaled by the
    // sharpness; the bias moves the threshold to 0.
    const float weight = onSharpness / static_cast<float>(k);
    const auto weightType = fp32Type({d, mels, k});
    const std::string weightName = prefix + "average_weight";
    // The int8 form stores 127 on the same positions with a per-symbol scale of 3.75 / 127 and
    // zero point 0, which dequantizes back to 3.75.
    if (options.int8Weights) {
        std::vector<int8_t> quantized(static_cast<size_t>(d * mels * k), 0);
        for (int64_t i = 0; i < d; ++i) {
            for (int64_t j = 0; j < k; ++j)
                quantized[static_cast<size_t>((i * mels + alphabet.melBand(static_cast<size_t>(i))) * k +
                                              j)] = 127;
        }
        const auto offset = writer.addInt8(quantized);
        std::string scales, zeros;
        for (int64_t i = 0; i < d; ++i) {
            scales += (i > 0 ? ", " : "") + floatText(weight / 127.0f);
            zeros += (i > 0 ? ", 0" : "0");
        }
        statements += "        " + weightType + " " + weightName +
                      " = constexpr_affine_dequantize()[axis = int32(0), name = string(\"" + weightName +
                      "\"), quantized_data = " +
                      MlBundleWriter::blobValue("tensor<int8, " + toneShapeText({d, mels, k}) + ">", offset) +
                      ", scale = " + fp32Type({d}) + "([" + scales + "]), zero_point = tensor<int8, " +
                      toneShapeText({d}) + ">([" + zeros + "])];\n";
    } else {
        std::vector<float> values(static_cast<size_t>(d * mels * k), 0.0f);
        for (int64_t i = 0; i < d; ++i) {
            for (int64_t j = 0; j < k; ++j)
                values[static_cast<size_t>((i * mels + alphabet.melBand(static_cast<size_t>(i))) * k + j)] =
                    weight;
        }
        appendBlobConstant(statements, writer, weightType, weightName, values);
    }
    const std::vector<float> bias(static_cast<size_t>(d), -onSharpness * onThreshold);
    appendBlobConstant(statements, writer, fp32Type({d}), prefix + "average_bias", bias);
    // Kernel (−1, 1) per symbol; with groups = D and one frame of left padding, rise[t] = on[t] −
    // on[t−1], the first frame compared with 0.
    std::vector<float> difference;
    for (int64_t i = 0; i < d; ++i) {
        difference.push_back(-1.0f);
        difference.push_back(1.0f);
    }
    appendBlobConstant(statements, writer, fp32Type({d, 1, 2}), prefix + "onset_weight", difference);

    const auto frameType = fp32Type({1, d, frames});
    statements += "        " + frameType + " " + prefix + "average = conv(bias = " + prefix +
                  "average_bias, dilations = tensor<int32, [1]>([1]), groups = int32(1), pad = tensor<int32, "
                  "[2]>([0, " +
                  std::to_string(padding) +
                  "]), pad_type = string(\"custom\"), strides = tensor<int32, [1]>([" + std::to_string(k) +
                  "]), weight = " + weightName + ", x = " + std::string(melInput) + ")[name = string(\"" +
                  prefix + "average\")];\n";
    statements += "        " + frameType + " " + prefix + "on = sigmoid(x = " + prefix +
                  "average)[name = string(\"" + prefix + "on\")];\n";
    statements +=
        "        " + frameType + " " + prefix +
        "rise = conv(dilations = tensor<int32, [1]>([1]), groups = int32(" + std::to_string(d) +
        "), pad = tensor<int32, [2]>([1, 0]), pad_type = string(\"custom\"), strides = tensor<int32, "
        "[1]>([1]), weight = " +
        prefix + "onset_weight, x = " + prefix + "on)[name = string(\"" + prefix + "rise\")];\n";
    // relu keeps rises only: on of 0, 1, 1, 0 gives rise 0, 1, 0, −1 and onsets 0, 1, 0, 0.
    statements += "        " + frameType + " " + std::string(outputName) + " = relu(x = " + prefix +
                  "rise)[name = string(\"" + std::string(outputName) + "\")];\n";
}

void appendToneHead(std::string& statements, MlBundleWriter& writer, const ToneAlphabet& alphabet,
                    const ToneHeadOptions& options, std::string_view input, std::string_view outputName) {
    const auto d = static_cast<int64_t>(alphabet.size());
    const auto c = options.classCount;
    // The blank must be a valid class and the alphabet no larger than the class count; a token
    // equal to the blank throws below.
    if (options.blankId < 0 || options.blankId >= c || d > c)
        throw std::invalid_argument("tone head: blank id and tokens must be below the class count");
    // With withPrevious the input is 2D wide: this frame's onsets, then a second block whose entry
    // for the same symbol subtracts 20.
    const int64_t width = options.withPrevious ? 2 * d : d;
    std::vector<float> weight(static_cast<size_t>(c * width), 0.0f);
    // Class rows start with bias −100; tokens get 0 and the blank 4, so without an onset the blank
    // leads.
    std::vector<float> bias(static_cast<size_t>(c), otherLogit);
    for (int64_t i = 0; i < d; ++i) {
        const auto token = alphabet.tokenId(static_cast<size_t>(i));
        if (token == options.blankId) throw std::invalid_argument("tone head: a token has the blank id");
        weight[static_cast<size_t>(token * width + i)] = tokenScale;
        if (options.withPrevious) weight[static_cast<size_t>(token * width + d + i)] = -repeatPenalty;
        bias[static_cast<size_t>(token)] = 0;
    }
    bias[static_cast<size_t>(options.blankId)] = blankLogit;
    const std::string prefix = std::string(outputName) + "_";
    appendBlobConstant(statements, writer, fp32Type({c, width}), prefix + "weight", weight);
    appendBlobConstant(statements, writer, fp32Type({c}), prefix + "bias", bias);
    // linear gives x × weightᵀ + bias, [rows, classCount]; the input must be [rows, width].
    statements += "        " + fp32Type({options.rows, c}) + " " + std::string(outputName) +
                  " = linear(bias = " + prefix + "bias, weight = " + prefix +
                  "weight, x = " + std::string(input) + ")[name = string(\"" + std::string(outputName) +
                  "\")];\n";
}

void appendToneTokenEmbedding(std::string& statements, MlBundleWriter& writer, const ToneAlphabet& alphabet,
                              int64_t classCount, std::string_view indices, std::string_view outputName) {
    const auto d = static_cast<int64_t>(alphabet.size());
    // One-hot table: row tokenId(i) has 1 in column i, and every other row, including the blank's,
    // is zero, so gathering class indices gives each token's symbol vector.
    std::vector<float> table(static_cast<size_t>(classCount * d), 0.0f);
    for (int64_t i = 0; i < d; ++i)
        table[static_cast<size_t>(alphabet.tokenId(static_cast<size_t>(i)) * d + i)] = 1.0f;
    const std::string tableName = std::string(outputName) + "_table";
    appendBlobConstant(statements, writer, fp32Type({classCount, d}), tableName, table);
    statements += "        tensor<fp32, [?, " + std::to_string(d) + "]> " + std::string(outputName) +
                  " = gather(axis = int32(0), indices = " + std::string(indices) + ", x = " + tableName +
                  ")[name = string(\"" + std::string(outputName) + "\")];\n";
}

void writeToneBundleMarker(const std::filesystem::path& bundle) {
    std::filesystem::create_directories(bundle);
    // The marker file holds only the text "tone model"; the directory is created if needed.
    std::ofstream(bundle / "coremldata.bin", std::ios::binary) << "tone model";
}

void writeToneVocabulary(const std::filesystem::path& path, const ToneAlphabet& alphabet) {
    // Keys are token ids as strings and values the pieces, in symbol order, written with a
    // two-space indent after the parent folder is created.
    nlohmann::ordered_json vocabulary = nlohmann::ordered_json::object();
    for (size_t symbol = 0; symbol < alphabet.size(); ++symbol)
        vocabulary[std::to_string(alphabet.tokenId(symbol))] = alphabet.piece(symbol);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << vocabulary.dump(2);
}

// Prints sizes as given, e.g. {1, 128, 8} as "[1, 128, 8]".
std::string toneShapeText(std::initializer_list<int64_t> shape) {
    std::string text = "[";
    bool first = true;
    for (const auto size : shape) {
        text += (first ? "" : ", ") + std::to_string(size);
        first = false;
    }
    return text + "]";
}

// Wraps the statements in a program(1.3) with a single main function for iOS 17 that returns the
// comma-separated results.
std::string toneProgram(std::string_view parameters, std::string_view statements, std::string_view results) {
    return "program(1.3)\n{\n    func main<ios17>(" + std::string(parameters) + ") {\n" +
           std::string(statements) + "    } -> (" + std::string(results) + ");\n}\n";
}

}  // namespace tessaphone::testing
