#pragma once

// The long-window CTC family, Nemotron Transcribe Lite (ToneModelGenerator+TranscribeLite.cpp).
//
// "assets/mel_window.bin": a symmetric 400-point Hann window; "assets/mel_filterbank.bin": 128 × 257,
// row melBand(i) holding 1 at tone i's FFT bin, everything else 0; "assets/vocab.json": the pieces
// (id i = piece i), then fillers "<filler_i>" up to 23,862 entries.
// Encoder "coreml/lite_encoder_w48.mlmodelc": "mel" fp32 [1, 128, 4800], "enc_len" int32 [1]
// (ignored) -> "states" [1, 1280, 600] (fp32, or fp16 with `float16States`): the tone encoder's
// onsets in channels 0 ... D − 1, zeros in the rest.
// CTC head "coreml/lite_ctc_head_w48.mlmodelc": "states" fp32 [1, 1280, 600], "enc_len" int32 [1]
// (ignored) -> "token_ids" int32 [1, 1200]: the tone head's choice (piece i, or the blank 23862) of
// each frame, twice.

#include "tests/support/ToneModelGenerator.hpp"

namespace tessaphone::testing {

struct TranscribeLiteToneModelSetOptions {
    bool float16States = false;
};

void writeTranscribeLiteToneModelSet(const std::filesystem::path& folder, const ToneAlphabet& alphabet,
                                     const TranscribeLiteToneModelSetOptions& options = {});

}  // namespace tessaphone::testing
