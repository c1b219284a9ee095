#pragma once

#include "toolkit/Shared/AudioMelSpectrogram.hpp"

namespace tessaphone {

/// The log-mel front end every Sortformer model was trained with: 16 kHz, 512-point DFT, hop 160,
/// symmetric Hann window of 400, 128 Slaney bands over 0 to 8000 Hz, pre-emphasis 0.97, additive
/// log floor 2^-24, pad value 0. These are fixed; they are not read from a configuration.
AudioMelSpectrogram makeSortformerMelFrontEnd();

}  // namespace tessaphone
