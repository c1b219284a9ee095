/*
 * Reads, checks and writes the LS-EEND model's size metadata as JSON. `from_json` first rewrites
 * snake-case keys to camel case, then reads each field through the `integer` and `real` helpers,
 * which throw the JSON library's own errors. `validate` must be called separately after reading.
 * It checks every field's range, then uses `SizeCheck` to bound each tensor size built from the
 * fields. The derived sizes (`melFrames`, `nFFT`, `headDim`) compute without checks, so callers
 * rely on `validate` having passed first.
 */
#include "toolkit/Diarizer/LS-EEND/LSEENDMetadata.hpp"

#include <cctype>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "toolkit/Diarizer/LS-EEND/LSEENDError.hpp"

namespace tessaphone {

namespace {

/// "max_speakers" -> "maxSpeakers"; keys without underscores stay as they are.
std::string camelCased(const std::string& key) {
    // Each underscore is dropped and only the next character is upper-cased: "max_speakers"
    // becomes "maxSpeakers", "a__b" becomes "aB", "_x" becomes "X", and a trailing underscore just
    // disappears. The cast to unsigned char keeps `toupper` defined for non-ASCII bytes.
    std::string result;
    result.reserve(key.size());
    bool upper = false;
    for (char c : key) {
        if (c == '_') {
            upper = true;
            continue;
        }
        result += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return result;
}

const nlohmann::json& required(const nlohmann::json& object, const char* key) {
    // `at` throws the library's out_of_range error for an absent key, which is how every missing
    // field fails.
    return object.at(key);
}

int64_t integer(const nlohmann::json& object, const char* key) {
    const auto& value = required(object, key);
    // A value such as 3.0 is refused rather than truncated. The error is built as the library's
    // type_error 302, so callers catch one exception type for every mismatch.
    if (!value.is_number_integer())
        throw nlohmann::json::type_error::create(302, std::string("type must be an integer for key \"") + key +
                                                          "\", but is " + value.type_name(),
                                                 &value);
    return value.get<int64_t>();
}

float real(const nlohmann::json& object, const char* key) {
    const auto& value = required(object, key);
    // `is_number` also accepts integers, so "frameDurationSeconds": 1 reads as 1.0f.
    if (!value.is_number())
        throw nlohmann::json::type_error::create(302, std::string("type must be number for key \"") + key +
                                                          "\", but is " + value.type_name(),
                                                 &value);
    return value.get<float>();
}

template <class Json>
void write(Json& json, const LSEENDMetadata& m) {
    // Assigning a fresh object drops any earlier content. With ordered_json the keys keep this
    // order; plain json stores them sorted.
    json = Json::object();
    json["chunkSize"] = m.chunkSize;
    json["frameDurationSeconds"] = m.frameDurationSeconds;
    json["maxSpeakers"] = m.maxSpeakers;
    json["sampleRate"] = m.sampleRate;
    json["maxNspks"] = m.maxNspks;
    json["hopLength"] = m.hopLength;
    json["winLength"] = m.winLength;
    json["nMels"] = m.nMels;
    json["contextSize"] = m.contextSize;
    json["subsampling"] = m.subsampling;
    json["convDelay"] = m.convDelay;
    json["nUnits"] = m.nUnits;
    json["nHeads"] = m.nHeads;
    json["encNLayers"] = m.encNLayers;
    json["decNLayers"] = m.decNLayers;
    json["convKernelSize"] = m.convKernelSize;
}

/// Products of sizes, refused past this many elements (far beyond any real model, far inside 64 bits).
constexpr int64_t sizeLimit = int64_t{1} << 40;

// Failure propagates: `sum` fails on any failed term, and nested products in `validate` pass
// `value_or(sizeLimit + 1)`, so a failed inner step makes the outer product exceed the limit too.
class SizeCheck {
public:
    /// a × b, or nothing once any step overflowed or passed the limit.
    std::optional<int64_t> product(std::initializer_list<int64_t> factors) const {
        int64_t result = 1;
        for (int64_t f : factors) {
            // The limit is tested after every factor, so {2^41, 0} is refused even though it ends
            // at 0. Factors are non-negative because `validate` checks signs before building any
            // product.
            if (__builtin_mul_overflow(result, f, &result) || result > sizeLimit) return std::nullopt;
        }
        return result;
    }
    std::optional<int64_t> sum(std::initializer_list<std::optional<int64_t>> terms) const {
        int64_t result = 0;
        for (const auto& t : terms) {
            // A nullopt term, meaning an inner product that already failed, fails the whole sum.
            if (!t || __builtin_add_overflow(result, *t, &result) || result > sizeLimit) return std::nullopt;
        }
        return result;
    }
};

// Every validation failure goes through here, so each carries the same prefix and the
// initializationFailed kind.
[[noreturn]] void refuse(const std::string& what) {
    throw LSEENDError::initializationFailed("Unusable LS-EEND model metadata: " + what);
}

}  // namespace

int64_t LSEENDMetadata::melFrames() const {
    // Example: chunkSize 10, subsampling 10, contextSize 7 gives 9 × 10 + 14 + 1 = 105. The
    // arithmetic is unchecked here; `validate` bounds this same expression.
    return (chunkSize - 1) * subsampling + 2 * contextSize + 1;
}

int64_t LSEENDMetadata::nFFT() const {
    // Doubles from 1: winLength 400 gives 512, 512 stays 512, and winLength ≤ 1 gives 1. The 2^62
    // cap ends the loop before a shift could overflow int64.
    int64_t n = 1;
    while (n < winLength && n < (int64_t{1} << 62))
        n <<= 1;
    return n;
}

int64_t LSEENDMetadata::headDim() const {
    // Returns 0 instead of dividing by zero for metadata that has not been validated. Otherwise it
    // truncates, e.g. 256 / 4 = 64.
    return nHeads == 0 ? 0 : nUnits / nHeads;
}

LSEENDMetadata LSEENDMetadata::fromJSONText(std::string_view text) {
    // Malformed text throws the parser's error. The conversion runs `from_json` below and does not
    // validate.
    return nlohmann::json::parse(text).get<LSEENDMetadata>();
}

void LSEENDMetadata::validate() const {
    // These are checked first, so the modulo and division by nHeads below never divide by zero. It
    // also keeps every product factor non-negative; chunkSize − 1 is then at least 0.
    const std::pair<const char*, int64_t> positive[] = {
        {"chunkSize", chunkSize},     {"maxSpeakers", maxSpeakers}, {"sampleRate", sampleRate},
        {"maxNspks", maxNspks},       {"hopLength", hopLength},     {"winLength", winLength},
        {"nMels", nMels},             {"contextSize", contextSize}, {"subsampling", subsampling},
        {"nUnits", nUnits},           {"nHeads", nHeads},           {"encNLayers", encNLayers},
        {"decNLayers", decNLayers},   {"convKernelSize", convKernelSize}};
    for (const auto& [name, value] : positive) {
        if (value < 1) refuse(std::string(name) + " is " + std::to_string(value) + ", expected at least 1");
    }
    if (convDelay < 0) refuse("convDelay is " + std::to_string(convDelay) + ", expected at least 0");
    // E.g. nUnits 256 with nHeads 3 is refused. Passing this guarantees nHeads × headDim equals
    // nUnits exactly.
    if (nUnits % nHeads != 0)
        refuse("nUnits (" + std::to_string(nUnits) + ") is not a multiple of nHeads (" + std::to_string(nHeads) + ")");
    // The mel chunk's right context is contextSize - subsampling + 1 frames and may be negative (the
    // model then sees fewer frames past its chunk than before it); what must hold is that a chunk with
    // its context is not shorter than the step between chunks, or frames would be skipped.
    if (2 * contextSize - subsampling + 1 < 0)
        refuse("contextSize (" + std::to_string(contextSize) + ") leaves a negative context for subsampling " +
               std::to_string(subsampling));
    // NaN and infinity both fail `isfinite`, and the second test refuses 0 and negatives.
    if (!std::isfinite(frameDurationSeconds) || frameDurationSeconds <= 0)
        refuse("frameDurationSeconds is not a positive number");
    // Bounding winLength keeps nFFT at most 2^40, so sums that include it stay within the limit's
    // reach.
    if (winLength > sizeLimit) refuse("winLength is too large");
    const SizeCheck c;
    const int64_t head = nUnits / nHeads;
    const int64_t fft = nFFT();
    // In order, the entries are: mel frames, mel chunk elements, encoder and decoder kv states,
    // conv cache, cnn window, probabilities, audio chunk samples, that plus the FFT size,
    // hopLength × (contextSize + convDelay × subsampling) + FFT size, and (contextSize +
    // subsampling) × nMels.
    const std::optional<int64_t> sizes[] = {
        c.sum({c.product({chunkSize - 1, subsampling}), c.product({2, contextSize}), 1}),
        c.product({c.sum({c.product({chunkSize - 1, subsampling}), c.product({2, contextSize}), 1}).value_or(
                       sizeLimit + 1),
                   nMels}),
        c.product({encNLayers, nHeads, head, head}),
        c.product({decNLayers, maxNspks, nHeads, head, head}),
        c.product({encNLayers, convKernelSize, nUnits}),
        c.product({nUnits, 2, convDelay}),
        c.product({chunkSize, maxSpeakers}),
        c.product({chunkSize, subsampling, hopLength}),
        c.sum({c.product({chunkSize, subsampling, hopLength}), fft}),
        c.sum({c.product({hopLength, c.sum({contextSize, c.product({convDelay, subsampling})}).value_or(sizeLimit + 1)}),
               fft}),
        c.product({contextSize + subsampling, nMels}),
    };
    // Any entry that failed refuses the metadata without naming which size was too large.
    for (const auto& size : sizes) {
        if (!size) refuse("its sizes are too large");
    }
}

void to_json(nlohmann::json& json, const LSEENDMetadata& metadata) {
    // Both overloads share the `write` template, so the two JSON flavours get identical keys.
    write(json, metadata);
}

void to_json(nlohmann::ordered_json& json, const LSEENDMetadata& metadata) {
    write(json, metadata);
}

void from_json(const nlohmann::json& json, LSEENDMetadata& m) {
    // An array or string is refused before any key lookup.
    if (!json.is_object())
        throw nlohmann::json::type_error::create(302, std::string("type must be object, but is ") + json.type_name(),
                                                 &json);
    // Keys are rewritten into a copy. If two keys map to one name, e.g. "max_speakers" and
    // "maxSpeakers", the one iterated later overwrites the other.
    nlohmann::json o = nlohmann::json::object();
    for (auto it = json.begin(); it != json.end(); ++it)
        o[camelCased(it.key())] = it.value();
    // Reads stop at the first missing or mistyped field. On a throw, `m` keeps the fields already
    // assigned.
    m.chunkSize = integer(o, "chunkSize");
    m.frameDurationSeconds = real(o, "frameDurationSeconds");
    m.maxSpeakers = integer(o, "maxSpeakers");
    m.sampleRate = integer(o, "sampleRate");
    m.maxNspks = integer(o, "maxNspks");
    m.hopLength = integer(o, "hopLength");
    m.winLength = integer(o, "winLength");
    m.nMels = integer(o, "nMels");
    m.contextSize = integer(o, "contextSize");
    m.subsampling = integer(o, "subsampling");
    m.convDelay = integer(o, "convDelay");
    m.nUnits = integer(o, "nUnits");
    m.nHeads = integer(o, "nHeads");
    m.encNLayers = integer(o, "encNLayers");
    m.decNLayers = integer(o, "decNLayers");
    m.convKernelSize = integer(o, "convKernelSize");
}

}  // namespace tessaphone
