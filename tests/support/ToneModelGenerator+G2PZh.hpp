#pragma once

// The Mandarin polyphone model (ToneModelGenerator+G2PZh.cpp).
//
// A g2pW folder whose classifier's choice is known: "probs" = "phoneme_mask" x (the row of a
// [vocab, labels] table picked by the token that follows the target, the id at "position_ids" + 1).
// So the next character picks the reading: 行 before 业 reads ㄏㄤˊ, otherwise ㄒㄧㄥˊ; 为 before 了
// reads ㄨㄟˋ, otherwise ㄨㄟˊ; 了 has a single label ㄅ that does not decode into a syllable.
//
// Files: "vocab.txt" ([PAD] [UNK] [CLS] [SEP], then g2pwToneCharacters()), "POLYPHONIC_CHARS.txt"
// and "g2pw.mlmodelc".

#include "tests/support/ToneModelGenerator.hpp"

namespace tessaphone::testing {

struct G2pwToneModelOptions {
    /// The length of "input_ids" and the other sentence inputs.
    int64_t inputLength = 32;
    /// Whether the metadata declares the sentence inputs' shape (else the model keeps the length it is
    /// given).
    bool declareInputShape = true;
    /// The label count "probs" declares; 0 for the catalog's.
    int64_t declaredLabels = 0;
    /// Name the output "scores" instead of "probs" (a model the front end must refuse).
    bool withoutProbs = false;
};

/// The characters of the vocabulary after the four special tokens (ids 4, 5, ...).
const std::vector<std::string>& g2pwToneCharacters();
/// The text of the designed "POLYPHONIC_CHARS.txt".
std::string g2pwTonePolyphonicChars();
void writeG2pwToneModel(const std::filesystem::path& bundle, const G2pwToneModelOptions& options = {});
/// vocab.txt, POLYPHONIC_CHARS.txt and g2pw.mlmodelc in `folder`.
void writeG2pwToneModelSet(const std::filesystem::path& folder, const G2pwToneModelOptions& options = {});

/// The designed Mandarin dictionaries in `folder`: "pinyin_single.bin" (你 nǐ, 好 hǎo/hào, 行 xíng/háng,
/// 为 wéi/wèi, 了 le/liǎo, 一, 不, 个, 业, 天, 花, 儿, 重 zhòng/chóng, 庆, 点, 人, 们 and the number
/// hanzi), "pinyin_phrases.bin" (你好, 银行, 一点儿) and the three "jieba_hmm_*.bin" tables, under
/// which a run of known characters is cut into pairs.
void writeMandarinToneDictionaries(const std::filesystem::path& folder);

/// The Mandarin and Japanese front-end assets where the Kokoro repository keeps them, below `folder`
/// (the repository's root): "ANE-zh/assets/" (writeMandarinToneDictionaries), "ANE-zh/g2pw/"
/// (writeG2pwToneModelSet: "vocab.txt", "POLYPHONIC_CHARS.txt" and the "g2pw.mlmodelc" bundle that
/// comes with the Mandarin models) and "ANE-ja/assets/" (writeJapaneseToneAssets).
void writeKokoroCjkG2PRepository(const std::filesystem::path& folder);

/// The shape of a g2pW classifier written for speed measurements.
struct G2pwBertShape {
    int64_t layers = 12;
    int64_t width = 768;
    int64_t heads = 12;
    int64_t feedForward = 3072;
    /// Tokens of "input_ids" and the other sentence inputs (declared, so the front end uses it).
    int64_t length = 512;
    /// Rows of the token table: [PAD] [UNK] [CLS] [SEP] and hanzi from U+4E00 on.
    int64_t vocab = 2000;
    /// Reading labels of the catalog, four to a character from U+4E00 on.
    int64_t labels = 800;
};

/// A g2pW folder ("vocab.txt", "POLYPHONIC_CHARS.txt", "g2pw.mlmodelc") whose model is a BERT
/// encoder of `shape` with random weights (fp32, from a fixed seed): token, token-type and position
/// embeddings with layer_norm; `layers` post-norm blocks of multi-head self-attention (the attention
/// mask as an additive bias) and a gelu feed-forward; then the hidden state at "position_ids" through
/// a linear classifier, softmax and "phoneme_mask" to "probs". Its choices mean nothing; only its
/// cost does.
void writeG2pwBertStandIn(const std::filesystem::path& folder, const G2pwBertShape& shape = {});

}  // namespace tessaphone::testing
