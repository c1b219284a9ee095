// The Canary family's tone model set.

#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/support/ToneModelBuilder.hpp"
#include "tests/support/ToneModelGenerator.hpp"

using namespace tessaphone::testing::tonebuild;

namespace tessaphone::testing {

namespace {

// The front end is built for windows of this many samples; the encoder below declares its
// "features" input as [1, melBands, melFrames], so these three constants have to agree with what
// the front end produces.
constexpr int64_t windowSamples = 240000;
constexpr int64_t melBands = 128;
constexpr int64_t melFrames = 1501;
// Encoder frames per window: 1501 mel frames at a stride of 8 round up to 188, the same rounding
// that "encoder_length" computes, since (1501 + 7) floor-divided by 8 is 188.
constexpr int64_t frames = 188;
// Channel width of the encoder and decoder outputs and of the projection input. The pads below add
// hidden − A and hidden − 2A zero channels, so they are only non-negative for alphabets of at most
// 512 pieces.
constexpr int64_t hidden = 1024;
constexpr int64_t vocabularySize = 16384;
// Piece i gets id 1000 + i and its partner gets 1000 + A + i. The decoder's "table_ids" and the
// projection's placement of logits both use this one block of 2A ids.
constexpr int64_t firstPieceId = 1000;
// Has to match the "<|en|>" entry written to vocab.json, because the decoder compares
// "input_ids"[5] with it.
constexpr int64_t englishToken = 64;
constexpr int64_t lastPromptToken = 13;
// Position promptLength − 1 = 9 must be fed 13. From there, position j carries event j − 8 counted
// from one, so rows 0..8 never hold a state.
constexpr int64_t promptLength = 10;

// Builds one encoder bundle. It holds the tone encoder's per-piece onsets, zero-padded to 1024
// channels and optionally shortened or cast to float16, together with the length in encoder
// frames. int8Weights is only forwarded to appendToneEncoder.
void writeEncoder(const std::filesystem::path& bundle, const ToneAlphabet& alphabet,
                  const CanaryToneModelSetOptions& options, bool int8Weights) {
    const auto tones = static_cast<int64_t>(alphabet.size());
    // With encoderFrameShort, the slice drops the last frame, and both the program and the
    // metadata then declare [1, 1024, 187].
    const int64_t outputFrames = options.encoderFrameShort ? frames - 1 : frames;
    MlBundleWriter writer(bundle);
    std::string s;
    appendToneEncoder(s, writer, alphabet, {.melBands = melBands, .melFrames = melFrames, .int8Weights = int8Weights},
                      "features", "onset");
    // Pad values are (before, after) pairs per axis. Only the channel axis grows, from A to 1024,
    // and channels A..1023 are zero.
    statement(s, fp32({1, hidden, frames}), "padded",
              "pad(constant_val = fp32(0), mode = string(\"constant\"), pad = tensor<int32, [6]>([0, 0, 0, " +
                  std::to_string(hidden - tones) + ", 0, 0]), x = onset)");
    // With float16Outputs, the float32 slice takes a temporary name so that the cast can produce
    // the name "encoder", which is the name the program returns and the metadata lists.
    const std::string encoderName = options.float16Outputs ? "encoder_f32" : "encoder";
    statement(s, fp32({1, hidden, outputFrames}), encoderName, sliceOf({0, 0, 0}, {1, hidden, outputFrames}, "padded"));
    if (options.float16Outputs)
        statement(s, "tensor<fp16, " + toneShapeText({1, hidden, outputFrames}) + ">", "encoder",
                  "cast(dtype = string(\"fp16\"), x = encoder_f32)");
    // Ceiling division by 8 written as floor((len + 7) / 8). For example, 1501 gives 188, 8 gives
    // 1 and 9 gives 2.
    statement(s, "tensor<int32, [1]>", "length_plus", "add(x = features_length, y = int32(7))");
    statement(s, "tensor<int32, [1]>", "encoder_length", "floor_div(x = length_plus, y = int32(8))");
    // The result names here have to agree with the metadata outputs built just below. Both lists
    // drop "encoder_length" together.
    const std::string results = options.withoutEncoderLength ? "encoder" : "encoder, encoder_length";
    writer.write(toneProgram("tensor<fp32, " + toneShapeText({1, melBands, melFrames}) +
                                 "> features, tensor<int32, [1]> features_length",
                             s, results));
    std::vector<MlFeature> outputs{{"encoder", options.float16Outputs ? "Float16" : "Float32", {1, hidden, outputFrames}}};
    if (!options.withoutEncoderLength) outputs.push_back({"encoder_length", "Int32", {1}});
    writeMinimalMlMetadata(bundle, {{"features", "Float32", {1, melBands, melFrames}}, {"features_length", "Int32", {1}}},
                           outputs);
    writeToneBundleMarker(bundle);
}

// Builds the decoder. It finds rising onset edges (events) in time order and gives event n to
// position n + 8. It picks the piece channel or the partner channel from the target-language
// token, and keeps a position's state only when both the fed token and the mask agree.
void writeDecoder(const std::filesystem::path& bundle, const ToneAlphabet& alphabet,
                  const CanaryToneModelSetOptions& options) {
    const auto A = static_cast<int64_t>(alphabet.size());
    const int64_t L = options.decoderLength;
    const int64_t outputPositions = options.decoderPositionShort ? L - 1 : L;
    MlBundleWriter writer(bundle);
    std::string s;

    // Which event each position stands for (j - 8 counted from one), the ids of the two tables and
    // the prompt's last token at position 9.
    std::vector<float> targets, expectedPrompt(static_cast<size_t>(L), 0.0f), ids;
    // Position j looks for event j − 8, so j = 9 seeks the first event and j = 10 the second. Rows
    // 0..8 get targets of 0 or less, which never select a frame that has an event.
    for (int64_t j = 0; j < L; ++j)
        targets.push_back(static_cast<float>(j - (promptLength - 2)));
    // The guard keeps a decoder length of 9 or less from indexing past the vector; in that case no
    // prompt entry is written.
    if (L > promptLength - 1) expectedPrompt[promptLength - 1] = static_cast<float>(lastPromptToken);
    // Multiplying a one-hot table row by "table_ids" (1000 .. 1000 + 2A − 1) yields that channel's
    // vocabulary id. A zero row yields 0.
    for (int64_t c = 0; c < 2 * A; ++c)
        ids.push_back(static_cast<float>(firstPieceId + c));
    constant(s, writer, fp32({L, 1}), "event_targets", targets);
    constant(s, writer, fp32({L, 1}), "prompt_expected", expectedPrompt);
    constant(s, writer, fp32({2 * A, 1}), "table_ids", ids);

    // Events: the frame where a piece's onset first exceeds 0.4, within the encoder mask.
    statement(s, fp32({1, frames, A}), "onsets", sliceOf({0, 0, 0}, {1, frames, A}, "encoder_embeddings"));
    statement(s, fp32({frames, A}), "onset_rows", "reshape(shape = tensor<int32, [2]>(" + toneShapeText({frames, A}) + "), x = onsets)");
    statement(s, "tensor<bool, " + toneShapeText({frames, A}) + ">", "high_flags", "greater(x = onset_rows, y = fp32(0.4))");
    statement(s, fp32({frames, A}), "high", "cast(dtype = string(\"fp32\"), x = high_flags)");
    // Prepending a zero row and then dropping the last row gives "high at the previous frame". So
    // rising means high now and not high before: for example, high 0,1,1,0,1 gives rising
    // 0,1,0,0,1. A piece that is already high at frame 0 counts as rising there.
    statement(s, fp32({frames + 1, A}), "high_shifted",
              "pad(constant_val = fp32(0), mode = string(\"constant\"), pad = tensor<int32, [4]>([1, 0, 0, 0]), x = high)");
    statement(s, fp32({frames, A}), "high_before", sliceOf({0, 0}, {frames, A}, "high_shifted"));
    statement(s, fp32({frames, A}), "not_before", "sub(x = fp32(1), y = high_before)");
    statement(s, fp32({frames, A}), "rising", "mul(x = high, y = not_before)");
    statement(s, fp32({frames, 1}), "mask_column",
              "reshape(shape = tensor<int32, [2]>(" + toneShapeText({frames, 1}) + "), x = encoder_mask)");
    // The mask is applied after edge detection. A piece that rises inside a masked frame therefore
    // yields no event later on while it stays high.
    statement(s, fp32({frames, A}), "events", "mul(x = rising, y = mask_column)");
    statement(s, fp32({frames}), "event_frames", "reduce_sum(axes = tensor<int32, [1]>([1]), keep_dims = bool(false), x = events)");
    statement(s, fp32({1, frames}), "event_row", "reshape(shape = tensor<int32, [2]>(" + toneShapeText({1, frames}) + "), x = event_frames)");
    // Inclusive running count of events over frames 0..f. For example, events at frames 5 and 12
    // give a count of 0 before frame 5, 1 on frames 5..11 and 2 from frame 12.
    statement(s, fp32({1, frames}), "event_count", "cumsum(axis = int32(1), exclusive = bool(false), reverse = bool(false), x = event_row)");
    // Broadcasting [1, frames] against [L, 1] compares every frame's count with every position's
    // target.
    statement(s, "tensor<bool, " + toneShapeText({L, frames}) + ">", "select_flags", "equal(x = event_count, y = event_targets)");
    statement(s, fp32({L, frames}), "select_counted", "cast(dtype = string(\"fp32\"), x = select_flags)");
    // Multiplying by event_row keeps only the frame where the count reaches the target and an
    // event happens. In the example, target 1 matches frames 5..11, but only frame 5 survives.
    statement(s, fp32({L, frames}), "select", "mul(x = select_counted, y = event_row)");
    // Row j is the events row of the chosen frame, which is the one-hot of that event's piece when
    // the frame holds a single event.
    statement(s, fp32({L, A}), "pieces",
              "matmul(transpose_x = bool(false), transpose_y = bool(false), x = select, y = events)");

    // The table: the piece itself for an English target, its partner otherwise.
    statement(s, "tensor<int32, [1, 1]>", "target_token", sliceOf({0, 5}, {1, 6}, "input_ids"));
    // Position 5 of "input_ids" holds the target-language token.
    statement(s, "tensor<bool, [1, 1]>", "english_flag", "equal(x = target_token, y = int32(" + std::to_string(englishToken) + "))");
    statement(s, fp32({1, 1}), "english", "cast(dtype = string(\"fp32\"), x = english_flag)");
    // english is 1 or 0 and other is its complement, so only one half of the table is non-zero:
    // channels 0..A−1 for English, and A..2A−1 otherwise.
    statement(s, fp32({1, 1}), "other", "sub(x = fp32(1), y = english)");
    statement(s, fp32({L, A}), "pieces_english", "mul(x = pieces, y = english)");
    statement(s, fp32({L, A}), "pieces_other", "mul(x = pieces, y = other)");
    statement(s, fp32({L, 2 * A}), "table", "concat(axis = int32(1), interleave = bool(false), values = (pieces_english, pieces_other))");

    // The id each position must hold: the previous position's token (13 after the prompt).
    statement(s, fp32({L, 1}), "table_token",
              "matmul(transpose_x = bool(false), transpose_y = bool(false), x = table, y = table_ids)");
    // Shifts down one row, so token_before[j] is table_token[j − 1] and token_before[0] is 0.
    statement(s, fp32({L + 1, 1}), "token_shifted",
              "pad(constant_val = fp32(0), mode = string(\"constant\"), pad = tensor<int32, [4]>([1, 0, 0, 0]), x = table_token)");
    statement(s, fp32({L, 1}), "token_before", sliceOf({0, 0}, {L, 1}, "token_shifted"));
    // At j = 9, table_token[8] is 0 because row 8 never holds an event, so the expected value is
    // 13. At j = 10, it is the id of event 1 in the same table.
    statement(s, fp32({L, 1}), "expected", "add(x = token_before, y = prompt_expected)");
    statement(s, fp32({1, L}), "fed_ids", "cast(dtype = string(\"fp32\"), x = input_ids)");
    statement(s, fp32({L, 1}), "fed_column", "reshape(shape = tensor<int32, [2]>(" + toneShapeText({L, 1}) + "), x = fed_ids)");
    statement(s, "tensor<bool, " + toneShapeText({L, 1}) + ">", "fed_flags", "equal(x = fed_column, y = expected)");
    statement(s, fp32({L, 1}), "fed_right", "cast(dtype = string(\"fp32\"), x = fed_flags)");
    statement(s, fp32({L, 1}), "mask_rows", "reshape(shape = tensor<int32, [2]>(" + toneShapeText({L, 1}) + "), x = decoder_mask)");
    // With a 0/1 mask, a row survives only when the fed id is exactly the expected one and the
    // position is unmasked. Otherwise the whole row of the table becomes zero.
    statement(s, fp32({L, 1}), "valid", "mul(x = fed_right, y = mask_rows)");
    statement(s, fp32({L, 2 * A}), "state", "mul(x = table, y = valid)");
    // Fills channels 2A..1023 with zeros.
    statement(s, fp32({L, hidden}), "state_padded",
              "pad(constant_val = fp32(0), mode = string(\"constant\"), pad = tensor<int32, [4]>([0, 0, 0, " +
                  std::to_string(hidden - 2 * A) + "]), x = state)");
    statement(s, fp32({1, L, hidden}), "state_3d", "reshape(shape = tensor<int32, [3]>(" + toneShapeText({1, L, hidden}) + "), x = state_padded)");
    const std::string decoderName = options.float16Outputs ? "decoder_f32" : "decoder";
    // With decoderPositionShort, the last position is dropped and [1, L − 1, 1024] is declared.
    statement(s, fp32({1, outputPositions, hidden}), decoderName, sliceOf({0, 0, 0}, {1, outputPositions, hidden}, "state_3d"));
    if (options.float16Outputs)
        statement(s, "tensor<fp16, " + toneShapeText({1, outputPositions, hidden}) + ">", "decoder",
                  "cast(dtype = string(\"fp16\"), x = decoder_f32)");
    writer.write(toneProgram("tensor<int32, " + toneShapeText({1, L}) + "> input_ids, tensor<fp32, " + toneShapeText({1, L}) +
                                 "> decoder_mask, tensor<fp32, " + toneShapeText({1, frames, hidden}) +
                                 "> encoder_embeddings, tensor<fp32, " + toneShapeText({1, frames}) + "> encoder_mask",
                             s, "decoder"));
    writeMinimalMlMetadata(bundle,
                           {{"input_ids", "Int32", {1, L}},
                            {"decoder_mask", "Float32", {1, L}},
                            {"encoder_embeddings", "Float32", {1, frames, hidden}},
                            {"encoder_mask", "Float32", {1, frames}}},
                           {{"decoder", options.float16Outputs ? "Float16" : "Float32", {1, outputPositions, hidden}}});
    writeToneBundleMarker(bundle);
}

// Builds the projection. The logits are 10 × hidden channel c at id 1000 + c, plus a bias of −100
// everywhere, 0 on the 2A piece ids and 4 on id 3. A one-hot state scores its id at 10 against 4
// for id 3, while a zero state leaves id 3 highest.
void writeProjection(const std::filesystem::path& bundle, const ToneAlphabet& alphabet) {
    const auto A = static_cast<int64_t>(alphabet.size());
    std::vector<float> bias(static_cast<size_t>(vocabularySize), -100.0f);
    bias[3] = 4.0f;
    for (int64_t c = 0; c < 2 * A; ++c)
        bias[static_cast<size_t>(firstPieceId + c)] = 0.0f;
    MlBundleWriter writer(bundle);
    std::string s;
    constant(s, writer, fp32({1, vocabularySize}), "logit_bias", bias);
    statement(s, fp32({1, 2 * A}), "table", sliceOf({0, 0}, {1, 2 * A}, "hidden"));
    statement(s, fp32({1, 2 * A}), "scaled", "mul(x = table, y = fp32(10))");
    // Pads with 1000 zeros before and 16384 − 1000 − 2A zeros after. For A = 5 that is 1000 + 10 +
    // 15374 = 16384.
    statement(s, fp32({1, vocabularySize}), "placed",
              "pad(constant_val = fp32(0), mode = string(\"constant\"), pad = tensor<int32, [4]>([0, 0, " +
                  std::to_string(firstPieceId) + ", " + std::to_string(vocabularySize - firstPieceId - 2 * A) +
                  "]), x = scaled)");
    statement(s, fp32({1, vocabularySize}), "logits", "add(x = placed, y = logit_bias)");
    writer.write(toneProgram("tensor<fp32, " + toneShapeText({1, hidden}) + "> hidden", s, "logits"));
    writeMinimalMlMetadata(bundle, {{"hidden", "Float32", {1, hidden}}}, {{"logits", "Float32", {1, vocabularySize}}});
    writeToneBundleMarker(bundle);
}

// .at throws std::out_of_range when a non-empty partners list is shorter than the alphabet.
std::string partner(const ToneAlphabet& alphabet, const CanaryToneModelSetOptions& options, size_t symbol) {
    return options.partners.empty() ? alphabet.piece(symbol) + "_de" : options.partners.at(symbol);
}

}  // namespace

int64_t canaryTonePieceId(size_t symbol) { return firstPieceId + static_cast<int64_t>(symbol); }

// For example, with A = 5, symbol 2's partner has id 1000 + 5 + 2 = 1007.
int64_t canaryTonePartnerId(const ToneAlphabet& alphabet, size_t symbol) {
    return firstPieceId + static_cast<int64_t>(alphabet.size() + symbol);
}

// Writes the front end, three encoder/decoder pairs, the projection and a vocab.json that maps
// every id the projection can emit to its text.
void writeCanaryToneModelSet(const std::filesystem::path& folder, const ToneAlphabet& alphabet,
                             const CanaryToneModelSetOptions& options) {
    std::filesystem::create_directories(folder);
    writeToneMelFrontEnd(folder / "Preprocessor.mlmodelc", alphabet, windowSamples,
                         {.audio = "audio_signal", .audioLength = "audio_length", .features = "processed",
                          .featuresLength = "processed_length"});
    writeToneBundleMarker(folder / "Preprocessor.mlmodelc");
    // Both the "Int4" and the "Int8" encoders take int8 weights. The three decoders are identical.
    for (const auto& [suffix, int8Weights] : std::vector<std::pair<std::string, bool>>{{"", false}, {"Int4", true}, {"Int8", true}}) {
        writeEncoder(folder / ("Encoder" + suffix + ".mlmodelc"), alphabet, options, int8Weights);
        writeDecoder(folder / ("Decoder" + suffix + ".mlmodelc"), alphabet, options);
    }
    writeProjection(folder / "Projection.mlmodelc", alphabet);
    // ordered_json keeps insertion order. Keys are decimal id strings, and the piece ids from 1000
    // upward do not collide with the special tokens listed here.
    nlohmann::ordered_json vocabulary = {{"0", "<unk>"},     {"2", "<pad>"},
                                         {"3", "<|endoftext|>"}, {"4", "<|startoftranscript|>"},
                                         {"64", "<|en|>"},   {"78", "<|de|>"}};
    for (size_t i = 0; i < alphabet.size(); ++i) {
        vocabulary[std::to_string(canaryTonePieceId(i))] = alphabet.piece(i);
        vocabulary[std::to_string(canaryTonePartnerId(alphabet, i))] = partner(alphabet, options, i);
    }
    // Written as compact JSON through a temporary stream.
    std::ofstream(folder / "vocab.json") << vocabulary.dump();
}

}  // namespace tessaphone::testing
