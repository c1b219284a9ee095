#pragma once

// The Paraformer family (ToneModelGenerator+Paraformer.cpp).
//
// Piece i has vocabulary id 3 + i ("vocab.json" in array form: "<blank>", "<s>", "</s>", then the
// pieces); a piece may end in "@@" to continue into the next one.
//   "ParaformerPreprocessor.mlmodelc": the SenseVoice tone front end ("waveform" [1, N] ->
//     "features" [1, N / 960, 560]: channel i holds tone i's log power per 60 ms frame).
//   "ParaformerEncoder[_int8].mlmodelc": "speech" [1, B, 560] (B enumerated: 128, 256, 512, 1024,
//     1800), "speech_lengths" -> "enc_out" [1, B, 512]: channel i the level of tone i (a sigmoid of
//     its log power, on during a burst), channel A + i its onset (the rise of the level).
//   "ParaformerCifAlphas.mlmodelc": "enc_out" -> "alphas" [1, B]: 1 exactly on the frame where a
//     piece's onset first exceeds 0.4, 0 elsewhere; so integrate-and-fire fires once per burst, on its
//     frame, with that frame's encoder row as the embedding.
//   "ParaformerDecoder[_int8].mlmodelc": "enc" [1, 512, 512], "elen", "ac" [1, 128, 512], "tn" ->
//     "logits" [1, 128, 3 + A]: at position p, 10 × onset of piece i (from "ac" row p) for id 3 + i,
//     4 for the blank, -100 for "<s>" and "</s>".
// Designed faults: outputs one frame (or position) short of what the recognizer reads.

#include "tests/support/ToneModelGenerator.hpp"

namespace tessaphone::testing {

struct ParaformerToneModelSetOptions {
    bool encoderFrameShort = false;   ///< "enc_out" [1, speech_lengths - 1, 512]
    bool alphasFrameShort = false;    ///< "alphas" [1, speech_lengths - 1]
    bool logitsPositionShort = false; ///< "logits" [1, tn - 1, V]
    bool float16EncoderOutput = false; ///< "enc_out" in float16 instead of float32
};

int64_t paraformerTonePieceId(size_t symbol);

/// Writes the four bundles of both precisions and "vocab.json" into `folder`.
void writeParaformerToneModelSet(const std::filesystem::path& folder, const ToneAlphabet& alphabet,
                                 const ParaformerToneModelSetOptions& options = {});

}  // namespace tessaphone::testing
