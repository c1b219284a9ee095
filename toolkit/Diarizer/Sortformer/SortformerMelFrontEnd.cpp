#include "toolkit/Diarizer/Sortformer/SortformerMelFrontEnd.hpp"

namespace tessaphone {

AudioMelSpectrogram makeSortformerMelFrontEnd() {
    // 128 bands of the usual 16 kHz front end (25 ms windows, 10 ms hop, 0 to 8 kHz).
    return AudioMelSpectrogram(AudioMelSpectrogram::Settings{.nMels = 128});
}

}  // namespace tessaphone
