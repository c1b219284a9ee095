#pragma once

// Sortformer diarizers: the streaming and offline model sets (ToneModelGenerator+Sortformer.cpp).
//
// Speakers 0-3 are four pure tones and band 4 is the offline model's "key"; each tone sits on the
// peak of one mel band of the shared 16 kHz front end (`sortformerToneMelBand`), far apart from the
// others. Bursts have no ramps and silence is digital zero, so a burst that starts and ends on 80 ms
// boundaries fills exactly its model frames. Both networks measure each band's activity per model
// frame (8 mel frames) as
//     a_k = sigmoid(mean log-mel of band k over the frame's 8 mel frames - theta_k),
// theta_k midway between silence (ln 2^-24) and a burst's level; mel frames past the valid length
// count as silence. So a_k is about 1 in a burst's frames and about 0 elsewhere.
//   streaming ("chunk" [1, C, 128], "chunk_lengths", "spkcache" [1, S, 512], "spkcache_lengths",
//     "fifo" [1, F, 512], "fifo_lengths"; C = (chunk + left + right) x 8): the embedding of chunk
//     frame j holds a_0 ... a_3 in dims 0-3 and zeros elsewhere ("chunk_pre_encoder_embs_out"
//     [1, C / 8, 512]); "chunk_pre_encoder_lengths_out" = ceil(chunk_lengths / 8);
//     "speaker_preds_out" [1, S + F + C / 8, 4] packs the valid cache rows, the valid FIFO rows, then
//     the chunk rows, each row's predictions being dims 0-3 of its embedding. Slot k is speaker k
//     throughout, and the cache compression can be followed by hand. The metadata carries the
//     geometry ("chunk_len" ... "spkcache_len").
//   offline ("mel" [1, 128, 3072], "mel_length" -> "speaker_preds" [1, 384, 4]): the same
//     activities, except that when the key band sounds in the window's first frame the slot order is
//     reversed (slot k holds speaker 3 - k).

#include "tests/support/ToneModelGenerator.hpp"

namespace tessaphone::testing {

/// The key band of the offline model.
inline constexpr size_t sortformerToneKeyBand = 4;

/// The tone of speaker 0-3 or of the key (4), in Hz.
double sortformerToneFrequency(size_t band);
/// The mel band (of 128) that tone peaks in.
int64_t sortformerToneMelBand(size_t band);

struct SortformerToneBurst {
    /// 0-3, or `sortformerToneKeyBand`.
    size_t speaker = 0;
    double startSeconds = 0;
    double endSeconds = 0;
};

/// `totalSeconds` of audio at `sampleRate`: zeros, with each burst's tone at `amplitude` (no ramps).
std::vector<float> synthesizeSortformerBursts(const std::vector<SortformerToneBurst>& bursts, double totalSeconds,
                                              double sampleRate = 16000, float amplitude = 0.2f);

struct SortformerToneModelOptions {
    int64_t chunkLen = 6;
    int64_t chunkLeftContext = 1;
    int64_t chunkRightContext = 7;
    int64_t fifoLen = 40;
    int64_t spkcacheLen = 188;
    /// The metadata's values, as text, in the order "chunk_len", "chunk_left_context",
    /// "chunk_right_context", "fifo_len", "spkcache_len"; empty writes the geometry above, and a
    /// value of "<missing>" leaves its key out.
    std::vector<std::string> metadata;
    /// Names the outputs without the "_out" suffix.
    bool unsuffixedOutputs = false;
    /// Gives the embeddings as float16 ("chunk_pre_encoder_embs_out").
    bool float16Embeddings = false;
    /// A "chunk_pre_encoder_lengths_out" of this constant instead of ceil(chunk_lengths / 8).
    std::optional<int32_t> fixedChunkLength;
    /// Outputs left out of the program's results (by name).
    std::vector<std::string> omittedOutputs;
};

/// Writes the streaming tone bundle.
void writeSortformerToneModel(const std::filesystem::path& bundle, const SortformerToneModelOptions& options = {});
/// Writes the offline tone bundle.
void writeOfflineSortformerToneModel(const std::filesystem::path& bundle);
/// The repository's layout: "v3/fp16/Sortformer_v2.1.mlmodelc" and
/// "v3/fp16/SortformerOffline_v2.1.mlmodelc".
void writeSortformerToneModelSet(const std::filesystem::path& folder);

/// Benchmark stand-ins with the real input and output names and shapes and random weights: a
/// pre-encoder (8 mel frames of 128 to 512) and 18 transformer layers of width 512 (one attention
/// head, feed-forward 2048, one weight set shared by the layers, which costs the same) over the
/// packed frames (cache, FIFO and chunk: 242 rows for `fastV2_1`), then a sigmoid head of 4.
void writeSortformerStandInModel(const std::filesystem::path& bundle, const SortformerToneModelOptions& options,
                                 uint32_t seed = 1);
/// The offline stand-in: the same layers over the window's 384 frames.
void writeOfflineSortformerStandInModel(const std::filesystem::path& bundle, uint32_t seed = 1);

}  // namespace tessaphone::testing
