/*
 * Reads a language pack's "constants_bin" folder into a bundle and turns shipped voice files into
 * per-layer cache snapshots. `load` reads, in order, a 32-float array, a text embedding table that
 * must be a whole number of 1024-float rows, the SentencePiece tokenizer and an optional
 * 1024-float "bos_before_voice" array, and stops at the first failure. Voice files go through
 * `parseSafetensors`, which decodes the 8-byte length prefix and the JSON header into tensor
 * entries checked to lie inside the file. `loadVoiceSnapshot` then pairs
 * "transformer.layers.<i>.self_attn/cache" entries with their "/offset" entries. Every failure is
 * a `LoadError` whose kind says what went wrong, and the functions share no state beyond the
 * logger.
 */
#include "toolkit/TTS/RuvediDEV/Assets/RuvediDevConstantsLoader.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "platform/sys/AtomicFile.hpp"
#include "platform/text/CharacterProperties.hpp"
#include "platform/text/Graphemes.hpp"
#include "toolkit/Shared/AppLogger.hpp"

namespace tessaphone {

namespace {

using LoadError = RuvediDevConstantsLoader::LoadError;

// Built once on first use; a function-local static is initialized thread-safely, so concurrent
// loads share one logger.
const AppLogger& logger() {
    static const AppLogger instance("RuvediDevConstantsLoader");
    return instance;
}

// Copies the first count*4 bytes as floats in the host's byte order, so the caller must pass at
// least that many bytes. With count 0 the copy is skipped and the result is empty.
std::vector<float> floatsFrom(std::string_view bytes, std::size_t count) {
    std::vector<float> values(count);
    if (count > 0) std::memcpy(values.data(), bytes.data(), count * sizeof(float));
    return values;
}

template <typename List>
std::string listText(const List& values) {
    // Formats values for error messages, e.g. {2, 1, 7} becomes "[2, 1, 7]".
    std::string text = "[";
    bool first = true;
    for (const auto value : values) {
        if (!first) text += ", ";
        text += std::to_string(value);
        first = false;
    }
    return text + "]";
}

/// A JSON number as an integer, a fraction truncated; nothing when it is no number or does not fit.
std::optional<int64_t> integerOf(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<uint64_t>();
        // Unsigned values above the int64 maximum cannot be represented and are rejected.
        if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<int64_t>();
    if (value.is_number_float()) {
        // Truncates toward zero: 3.9 gives 3 and -2.5 gives -2. The bounds of ±9.2e18 sit inside
        // the int64 range, so the cast is defined. NaN fails both comparisons and is rejected by
        // the negated test.
        const double number = std::trunc(value.get<double>());
        if (!(number >= -9.2e18 && number <= 9.2e18)) return std::nullopt;
        return static_cast<int64_t>(number);
    }
    return std::nullopt;
}

// substr clamps to the text's length, so a prefix longer than the text compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

// `expected` and `actual` default to 0 for the kinds that carry no sizes.
RuvediDevConstantsLoader::LoadError::LoadError(Kind kind, std::string message, int64_t expected, int64_t actual)
    : Error(std::move(message)), kind_(kind), expected_(expected), actual_(actual) {}

LoadError RuvediDevConstantsLoader::LoadError::fileNotFound(std::string message) {
    return {Kind::fileNotFound, std::move(message)};
}
LoadError RuvediDevConstantsLoader::LoadError::invalidSize(std::string message, int64_t expected, int64_t actual) {
    return {Kind::invalidSize, std::move(message), expected, actual};
}
LoadError RuvediDevConstantsLoader::LoadError::malformed(std::string message) {
    return {Kind::malformed, std::move(message)};
}
LoadError RuvediDevConstantsLoader::LoadError::tokenizerLoadFailed(std::string description) {
    return {Kind::tokenizerLoadFailed, std::move(description)};
}

std::vector<float> RuvediDevConstantsLoader::loadFloatArray(const std::filesystem::path& file, int64_t expectedCount,
                                                            const std::string& name) {
    if (!std::filesystem::exists(file)) throw LoadError::fileNotFound(name);
    const std::string bytes = platform::sys::readFile(file);
    // The count is bytes/4, so 1 to 3 trailing bytes are dropped: a 130-byte file counts as 32
    // floats and passes the bos_emb check.
    const auto actual = static_cast<int64_t>(bytes.size() / 4);
    if (actual != expectedCount) throw LoadError::invalidSize(name, expectedCount, actual);
    return floatsFrom(bytes, static_cast<std::size_t>(actual));
}

std::vector<float> RuvediDevConstantsLoader::loadFloatArrayMultipleOf(const std::filesystem::path& file,
                                                                      int64_t rowSize, const std::string& name) {
    if (!std::filesystem::exists(file)) throw LoadError::fileNotFound(name);
    const std::string bytes = platform::sys::readFile(file);
    // Without this check an empty file would give count 0, which divides evenly and would pass.
    // Here `expected` is the row size, not a count.
    if (bytes.size() < 4) throw LoadError::invalidSize(name, rowSize, 0);
    const auto count = static_cast<int64_t>(bytes.size() / 4);
    // E.g. 8192 bytes give 2048 floats, which is two rows and passes. 4100 bytes give 1025 floats
    // and fail with actual 1025.
    if (count % rowSize != 0) throw LoadError::invalidSize(name, rowSize, count);
    return floatsFrom(bytes, static_cast<std::size_t>(count));
}

std::optional<std::vector<float>> RuvediDevConstantsLoader::loadBosBeforeVoiceIfPresent(
    const std::filesystem::path& constants) {
    const auto file = constants / "bos_before_voice.bin";
    // A present file must hold exactly 1024 floats. A wrong size throws; it is not treated as
    // absent.
    if (std::filesystem::exists(file)) return loadFloatArray(file, 1024, "bos_before_voice");
    logger().debug(
        "RuvediDEV constants_bin/bos_before_voice.bin not present; cloned-voice v1 prefill will fail until the "
        "language pack is updated");
    return std::nullopt;
}

RuvediDevConstantsBundle RuvediDevConstantsLoader::load(const std::filesystem::path& languageDirectory) {
    const auto constants = languageDirectory / "constants_bin";
    // The order is bos_emb, text table, tokenizer, then bos_before_voice, and the first failure
    // ends the load.
    auto bosEmbedding = loadFloatArray(constants / "bos_emb.bin", 32, "bos_emb");
    auto textEmbedTable = loadFloatArrayMultipleOf(constants / "text_embed_table.bin", 1024, "text_embed_table");
    const auto tokenizerFile = constants / "tokenizer.model";
    if (!std::filesystem::exists(tokenizerFile)) throw LoadError::fileNotFound("tokenizer.model");
    const std::string tokenizerBytes = platform::sys::readFile(tokenizerFile);
    std::optional<SentencePieceTokenizer> tokenizer;
    try {
        // The optional lets the tokenizer be built inside the try and moved out afterwards. Only
        // `Error` exceptions are rewrapped as tokenizerLoadFailed; other exception types pass
        // through unchanged.
        tokenizer.emplace(std::span(reinterpret_cast<const uint8_t*>(tokenizerBytes.data()), tokenizerBytes.size()));
    } catch (const Error& error) {
        throw LoadError::tokenizerLoadFailed(error.what());
    }
    auto bosBeforeVoice = loadBosBeforeVoiceIfPresent(constants);
    logger().info("Loaded RuvediDEV constants from " + languageDirectory.filename().string());
    // The optional always holds a value here, because emplace either succeeded or its catch threw.
    return {std::move(bosEmbedding), std::move(textEmbedTable), std::move(*tokenizer), std::move(bosBeforeVoice)};
}

std::unordered_map<std::string, RuvediDevConstantsLoader::SafetensorsTensor>
RuvediDevConstantsLoader::parseSafetensors(std::string_view data, std::string_view fileLabel) {
    const std::string label = std::string(fileLabel) + ".safetensors: ";
    const auto size = static_cast<int64_t>(data.size());
    if (data.size() < 8) throw LoadError::invalidSize(label + "too small", 8, size);
    uint64_t headerLength = 0;
    // The first 8 bytes are a little-endian length. The loop shifts in byte 7 first, so byte 0
    // ends up lowest: bytes 10 01 00 00 00 00 00 00 give 0x110 = 272.
    for (int i = 7; i >= 0; --i) headerLength = (headerLength << 8) | static_cast<uint8_t>(data[static_cast<std::size_t>(i)]);
    // The value must fit int64 before the signed size arithmetic below.
    if (headerLength > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        throw LoadError::invalidSize(label + "header length " + std::to_string(headerLength) + " exceeds Int.max",
                                     std::numeric_limits<int64_t>::max(), size);
    }
    const auto n = static_cast<int64_t>(headerLength);
    // The file must hold the prefix plus the header. size is at least 8 here, so size - 8 cannot
    // go negative: a 100-byte file with n = 95 fails because 92 < 95.
    if (size - 8 < n) throw LoadError::invalidSize(label + "header overflow", size, n);

    nlohmann::json header;
    try {
        header = nlohmann::json::parse(data.substr(8, static_cast<std::size_t>(n)));
    } catch (const nlohmann::json::exception& error) {
        throw LoadError::malformed(label + "header JSON parse failed: " + error.what());
    }
    if (!header.is_object()) throw LoadError::malformed(label + "header is not a JSON object");

    std::unordered_map<std::string, SafetensorsTensor> tensors;
    // Tensor data offsets in the header count from the first byte after the header.
    const int64_t dataStart = 8 + n;
    for (const auto& [key, entry] : header.items()) {
        // "__metadata__" and non-object values are skipped. Every other entry must have a string
        // dtype, a shape array and a two-element data_offsets array, or the whole parse fails.
        if (key == "__metadata__" || !entry.is_object()) continue;
        const auto dtype = entry.find("dtype");
        const auto shape = entry.find("shape");
        const auto offsets = entry.find("data_offsets");
        if (entry.empty() || dtype == entry.end() || !dtype->is_string() || shape == entry.end() ||
            !shape->is_array() || offsets == entry.end() || !offsets->is_array() || offsets->size() != 2) {
            throw LoadError::malformed(label + "malformed entry '" + key + "'");
        }
        SafetensorsTensor tensor;
        tensor.dtype = dtype->get<std::string>();
        for (const auto& dimension : *shape) {
            const auto value = integerOf(dimension);
            if (!value) throw LoadError::malformed(label + "bad shape for '" + key + "'");
            tensor.shape.push_back(*value);
        }
        const auto begin = integerOf((*offsets)[0]);
        const auto end = integerOf((*offsets)[1]);
        if (!begin || !end) throw LoadError::malformed(label + "bad offsets for '" + key + "'");
        // Offsets below zero or past any file would address memory outside the data area.
        if (*begin < 0 || *end < 0 || *end > std::numeric_limits<int64_t>::max() - dataStart) {
            throw LoadError::malformed(label + "bad offsets for '" + key + "'");
        }
        if (*end < *begin) throw LoadError::invalidSize(label + "negative span for '" + key + "'", *begin, *end);
        // This cannot overflow, because the check above bounds end by max - dataStart. Example:
        // with dataStart 280 and offsets [0, 4096], the tensor spans bytes 280..4376 and needs a
        // file of at least 4376 bytes.
        const int64_t absoluteEnd = dataStart + *end;
        if (absoluteEnd > size) {
            throw LoadError::invalidSize(label + "tensor '" + key + "' overflows file", size, absoluteEnd);
        }
        tensor.byteOffset = dataStart + *begin;
        tensor.byteCount = *end - *begin;
        tensors.emplace(key, std::move(tensor));
    }
    return tensors;
}

std::string RuvediDevConstantsLoader::cleanVoiceName(std::string_view voice) {
    std::string cleaned;
    // Iterates whole characters from the platform text library, so a multi-byte letter is kept or
    // dropped as a unit: "my voice-1" becomes "myvoice1".
    for (const auto character : platform::text::characters(voice)) {
        if (character == "_" || platform::text::isLetter(character) || platform::text::isNumber(character)) {
            cleaned += character;
        }
    }
    return cleaned;
}

RuvediDevVoiceData RuvediDevConstantsLoader::loadVoice(std::string_view voice,
                                                       const std::filesystem::path& languageDirectory) {
    const std::string cleaned = cleanVoiceName(voice);
    // A name with nothing left after cleaning is reported as fileNotFound rather than malformed.
    if (cleaned.empty()) throw LoadError::fileNotFound("invalid voice name: " + std::string(voice));
    const auto file = languageDirectory / "constants_bin" / (cleaned + ".safetensors");
    if (!std::filesystem::exists(file)) throw LoadError::fileNotFound(cleaned + ".safetensors");
    auto snapshot = loadVoiceSnapshot(file, cleaned);
    logger().info("Loaded RuvediDEV voice '" + cleaned + "' from safetensors (" +
                  std::to_string(snapshot.layers.size()) + " layers, seq=" + std::to_string(snapshot.cacheSeqLen) +
                  ")");
    // Shipped voices carry no audio prompt: the prompt is empty, its length is 0, and only the
    // snapshot is set.
    return {{}, 0, std::move(snapshot)};
}

RuvediDevVoiceCacheSnapshot RuvediDevConstantsLoader::loadVoiceSnapshot(const std::filesystem::path& file,
                                                                        const std::string& voiceName) {
    // The tensor entries are offsets into `data`, so `data` must stay alive until every layer has
    // been copied out.
    const std::string data = platform::sys::readFile(file);
    const auto tensors = parseSafetensors(data, voiceName);
    const std::string label = voiceName + ".safetensors: ";
    constexpr std::string_view prefix = "transformer.layers.";
    // std::map keeps layer indices sorted, so the checks and the copy loop below walk layers in
    // ascending order.
    std::map<int64_t, const SafetensorsTensor*> caches;
    std::map<int64_t, const SafetensorsTensor*> offsets;
    for (const auto& [name, tensor] : tensors) {
        if (!startsWith(name, prefix)) continue;
        const std::string_view rest = std::string_view(name).substr(prefix.size());
        const auto dot = rest.find('.');
        // A dot at position 0 means there are no digits. Capping the digits at 18 keeps stoll
        // below the int64 maximum of about 9.22e18.
        if (dot == std::string_view::npos || dot == 0 || dot > 18) continue;
        const std::string_view digits = rest.substr(0, dot);
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        const int64_t index = std::stoll(std::string(digits));
        // For "transformer.layers.3.self_attn/cache" the index is 3 and the suffix is
        // ".self_attn/cache". Any other suffix is ignored.
        const std::string_view suffix = rest.substr(dot);
        if (suffix == ".self_attn/cache") {
            caches[index] = &tensor;
        } else if (suffix == ".self_attn/offset") {
            offsets[index] = &tensor;
        }
    }
    if (caches.empty()) {
        throw LoadError::invalidSize(label + "no transformer.layers.*.self_attn/cache entries", 1, 0);
    }
    std::vector<int64_t> cacheIndices;
    std::vector<int64_t> offsetIndices;
    for (const auto& entry : caches) cacheIndices.push_back(entry.first);
    for (const auto& entry : offsets) offsetIndices.push_back(entry.first);
    // Caches and offsets must name the same layers: caches [0, 1, 2] with offsets [0, 2] is
    // malformed.
    if (cacheIndices != offsetIndices) {
        throw LoadError::malformed(label + "cache/offset layer indices differ (caches: " + listText(cacheIndices) +
                                   ", offsets: " + listText(offsetIndices) + ")");
    }
    for (std::size_t j = 0; j < cacheIndices.size(); ++j) {
        // The sorted indices must be 0..n-1: [0, 1, 3] fails at j = 2 with expected 2 and actual
        // 3.
        if (cacheIndices[j] != static_cast<int64_t>(j)) {
            throw LoadError::invalidSize(label + "layer indices not contiguous (gap at " + std::to_string(j) + ")",
                                         static_cast<int64_t>(j), cacheIndices[j]);
        }
    }
    // Layer 0 is guaranteed to exist because the indices are non-empty and start at 0. Only
    // dimension 2, the sequence length S, may vary.
    const auto& firstShape = caches.at(0)->shape;
    if (firstShape.size() != 5 || firstShape[0] != 2 || firstShape[1] != 1 || firstShape[3] != 16 ||
        firstShape[4] != 64) {
        throw LoadError::malformed(label + "unexpected cache shape " + listText(firstShape));
    }
    RuvediDevVoiceCacheSnapshot snapshot;
    snapshot.cacheSeqLen = firstShape[2];
    for (const auto& [index, cache] : caches) {
        // Every layer must match layer 0's shape, so all layers share one S.
        if (cache->shape != firstShape) {
            throw LoadError::malformed(label + "cache shape mismatch at layer " + std::to_string(index) + " (" +
                                       listText(cache->shape) + " vs " + listText(firstShape) + ")");
        }
        if (cache->dtype != "F32") {
            throw LoadError::malformed(label + "layer " + std::to_string(index) + " cache dtype " + cache->dtype +
                                       " (want F32)");
        }
        RuvediDevVoiceCacheSnapshot::LayerCache layer;
        // Copies byteCount/4 floats starting at the tensor's absolute offset; parseSafetensors
        // already confirmed that span lies inside the file.
        layer.cache = floatsFrom(std::string_view(data).substr(static_cast<std::size_t>(cache->byteOffset)),
                                 static_cast<std::size_t>(cache->byteCount / 4));
        // This lookup always succeeds because the offset indices were checked equal to the cache
        // indices.
        const SafetensorsTensor* offset = offsets.at(index);
        if (offset->dtype != "I64" || offset->shape != std::vector<int64_t>{1}) {
            throw LoadError::malformed(label + "layer " + std::to_string(index) + " offset shape/dtype unexpected (" +
                                       listText(offset->shape) + ", " + offset->dtype + ")");
        }
        if (offset->byteCount < 8) {
            throw LoadError::malformed(label + "layer " + std::to_string(index) + " offset holds " +
                                       std::to_string(offset->byteCount) + " bytes (want 8)");
        }
        uint64_t bits = 0;
        // Reads the 8-byte value little-endian, like the header length. The cast back to int64
        // keeps the two's-complement bits.
        for (int i = 7; i >= 0; --i) {
            bits = (bits << 8) | static_cast<uint8_t>(data[static_cast<std::size_t>(offset->byteOffset + i)]);
        }
        layer.offset = static_cast<int64_t>(bits);
        snapshot.layers.push_back(std::move(layer));
    }
    return snapshot;
}

}  // namespace tessaphone
