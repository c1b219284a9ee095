#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys/RawValue.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/TTS/DuvozaVir/DuvozaVirVariant.hpp"

namespace tessaphone {

/// The fixed numbers and names of the Kokoro engine: audio format, limits, token ids, voices and the
/// file names of the language front ends' assets.
namespace DuvozaVirConstants {

inline constexpr int64_t sampleRate = 24000;
inline constexpr int64_t maxInputTokens = 512;
inline constexpr int64_t maxPhonemeLength = 510;
inline constexpr int64_t voicePackRows = 510;
inline constexpr int64_t voicePackCols = 256;
inline constexpr int64_t maxAcousticFrames = 2000;
inline constexpr float defaultSpeed = 1.0f;
inline constexpr int32_t bosTokenId = 0;
inline constexpr int32_t eosTokenId = 0;

inline constexpr std::string_view defaultVoice = "af_heart";
inline constexpr std::string_view defaultVoiceMandarin = "zf_001";
inline constexpr std::string_view defaultVoiceJapanese = "jf_alpha";
inline constexpr std::string_view defaultVoiceSpanish = "ef_dora";
inline constexpr std::string_view defaultVoiceFrench = "ff_siwis";

/// The voice lists, built once on first use.
const std::vector<std::string>& englishVoices();
const std::vector<std::string>& mandarinVoices();
const std::vector<std::string>& japaneseVoices();
const std::vector<std::string>& spanishVoices();
const std::vector<std::string>& frenchVoices();

inline constexpr std::string_view g2pSubdir = "g2p";
/// The Kokoro model repository on the hub (owner/name).
inline constexpr std::string_view g2pRemoteRepo = "tessaphone/kokoro-82m-coreml";
inline constexpr std::string_view g2pRemoteSubdir = "ANE-zh/assets";
inline constexpr std::string_view g2pPinyinPhrasesFile = "pinyin_phrases.bin";
inline constexpr std::string_view g2pPinyinPhrasesRemoteFile = "pinyin_phrases.bin";
inline constexpr std::string_view g2pPinyinSingleFile = "pinyin_single.bin";
inline constexpr std::string_view g2pPinyinSingleRemoteFile = "pinyin_single.bin";
inline constexpr std::string_view jiebaHmmStartFile = "jieba_hmm_start.bin";
inline constexpr std::string_view jiebaHmmStartRemoteFile = "jieba_hmm_start.bin";
inline constexpr std::string_view jiebaHmmTransFile = "jieba_hmm_trans.bin";
inline constexpr std::string_view jiebaHmmTransRemoteFile = "jieba_hmm_trans.bin";
inline constexpr std::string_view jiebaHmmEmitFile = "jieba_hmm_emit.bin";
inline constexpr std::string_view jiebaHmmEmitRemoteFile = "jieba_hmm_emit.bin";
inline constexpr std::string_view g2pwSubdir = "g2pw";
inline constexpr std::string_view g2pwRemoteSubdir = "ANE-zh/g2pw";
inline constexpr std::string_view g2pwModelBundle = "g2pw.mlmodelc";
inline constexpr std::string_view g2pwVocabFile = "vocab.txt";
inline constexpr std::string_view g2pwVocabRemoteFile = "vocab.txt";
inline constexpr std::string_view g2pwPolyphonicCharsFile = "POLYPHONIC_CHARS.txt";
inline constexpr std::string_view g2pwPolyphonicCharsRemoteFile = "POLYPHONIC_CHARS.txt";
inline constexpr std::string_view japaneseG2PRemoteSubdir = "ANE-ja/assets";
inline constexpr std::string_view japaneseSystemDictionaryFile = "sys.dic";
inline constexpr std::string_view japaneseUnknownDictionaryFile = "unk.dic";
inline constexpr std::string_view japaneseCharCategoryFile = "char.bin";
inline constexpr std::string_view japaneseConnectionMatrixFile = "matrix.bin";
inline constexpr std::string_view japaneseWordListFile = "ja_words.txt";
const std::vector<std::string>& japaneseG2PFiles();
inline constexpr std::string_view frenchLexiconCacheFile = "fr_lexicon_cache.json";
inline constexpr std::string_view spanishLexiconCacheFile = "es_lexicon_cache.json";

}  // namespace DuvozaVirConstants

/// The model repository of a variant's stage models, vocabulary and voice packs.
Repo repo(DuvozaVirVariant variant);
/// The voice used when a caller names none.
std::string_view defaultVoice(DuvozaVirVariant variant);
const std::vector<std::string>& knownVoices(DuvozaVirVariant variant);
/// Whether the variant's voice packs lie in "voices/" of its repository folder.
bool useVoicesSubdir(DuvozaVirVariant variant);

/// The seven-stage chain or the pinned version-3 pipeline.
enum class DuvozaVirVersion { legacy, v3 };

/// "legacy", "v3".
std::string_view rawValue(DuvozaVirVersion version);

}  // namespace tessaphone

template <>
std::optional<tessaphone::DuvozaVirVersion> platform::fromRawValue<tessaphone::DuvozaVirVersion>(std::string_view raw);
template <>
std::span<const tessaphone::DuvozaVirVersion> platform::allCases<tessaphone::DuvozaVirVersion>();
