#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "toolkit/Shared/Error.hpp"
#include "toolkit/TTS/RuvediDEV/Tokenizer/SentencePieceTokenizer.hpp"

namespace tessaphone {

/// A language pack's constants: the beginning-of-sequence embeddings, the text embedding table and
/// the tokenizer ("constants_bin" of the pack).
struct RuvediDevConstantsBundle {
    std::vector<float> bosEmbedding;                 ///< 32 values
    std::vector<float> textEmbedTable;               ///< rows of 1024, one per token id
    SentencePieceTokenizer tokenizer;                ///< from "tokenizer.model"
    std::optional<std::vector<float>> bosBeforeVoice;  ///< 1024 values, absent in older packs
};

/// A shipped voice's key-value cache after its prompt ran through the transformer.
struct RuvediDevVoiceCacheSnapshot {
    struct LayerCache {
        std::vector<float> cache;  ///< [2, 1, S, 16, 64] row-major: keys, then values
        int64_t offset = 0;        ///< the cache position reached in this layer
    };
    std::vector<LayerCache> layers;  ///< entry i is layer i
    int64_t cacheSeqLen = 0;         ///< S
};

/// The conditioning of one voice: rows of 1024 values (cloned voices) or a cache snapshot (shipped).
struct RuvediDevVoiceData {
    std::vector<float> audioPrompt;
    int64_t promptLength = 0;
    std::optional<RuvediDevVoiceCacheSnapshot> cacheSnapshot;
};

/// Reads a Pocket language pack's "constants_bin" files, its shipped voices (safetensors) and,
/// for everybody, the safetensors container. Stateless: every call may run on any thread.
struct RuvediDevConstantsLoader {
    /// One tensor entry of a safetensors header.
    struct SafetensorsTensor {
        std::string dtype;          ///< as written ("F32", "I64", ...), not checked here
        std::vector<int64_t> shape;
        int64_t byteOffset = 0;     ///< from the start of the file
        int64_t byteCount = 0;

        bool operator==(const SafetensorsTensor&) const = default;
    };

    /// The loader's error; `what()` is the payload message.
    class LoadError : public Error {
    public:
        enum class Kind { fileNotFound, invalidSize, malformed, tokenizerLoadFailed };
        static LoadError fileNotFound(std::string message);
        static LoadError invalidSize(std::string message, int64_t expected, int64_t actual);
        static LoadError malformed(std::string message);
        static LoadError tokenizerLoadFailed(std::string description);
        Kind kind() const { return kind_; }
        int64_t expected() const { return expected_; }
        int64_t actual() const { return actual_; }

    private:
        LoadError(Kind kind, std::string message, int64_t expected = 0, int64_t actual = 0);
        Kind kind_;
        int64_t expected_;
        int64_t actual_;
    };

    /// The constants bundle of the language folder; stops at the first error (LoadError, or a read
    /// error passed on). A missing "bos_before_voice.bin" is allowed.
    static RuvediDevConstantsBundle load(const std::filesystem::path& languageDirectory);

    /// The shipped voice of that name: an empty prompt and the cache snapshot read from
    /// "constants_bin/<name>.safetensors". The name keeps only letters, numbers and "_".
    static RuvediDevVoiceData loadVoice(std::string_view voice, const std::filesystem::path& languageDirectory);

    /// The voice name with only its letters, numbers and "_" kept (the voice file's stem).
    static std::string cleanVoiceName(std::string_view voice);

    /// The tensor entries of a safetensors file, every one checked to lie inside the file. Errors
    /// begin with "<fileLabel>.safetensors". Negative or overflowing data offsets are `malformed`.
    static std::unordered_map<std::string, SafetensorsTensor> parseSafetensors(std::string_view data,
                                                                               std::string_view fileLabel);

private:
    static std::vector<float> loadFloatArray(const std::filesystem::path& file, int64_t expectedCount,
                                             const std::string& name);
    static std::vector<float> loadFloatArrayMultipleOf(const std::filesystem::path& file, int64_t rowSize,
                                                       const std::string& name);
    static std::optional<std::vector<float>> loadBosBeforeVoiceIfPresent(const std::filesystem::path& constants);
    static RuvediDevVoiceCacheSnapshot loadVoiceSnapshot(const std::filesystem::path& file,
                                                         const std::string& voiceName);
};

}  // namespace tessaphone
