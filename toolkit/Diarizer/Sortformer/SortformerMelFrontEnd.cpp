#include "toolkit/Diarizer/Sortformer/SortformerMelFrontEnd.hpp"

namespace tessaphone {

AudioMelSpectrogram makeSortformerMelFrontEnd() {
    return AudioMelSpectrogram({.sampleRate = 16000,
                                .nMels = 128,
                                .nFFT = 512,
                                .hopLength = 160,
                                .winLength = 400,
                                .preemph = 0.97f,
                                .padTo = 1,
                                .logFloor = 0x1p-24f,
                                .logFloorMode = AudioMelSpectrogram::LogFloorMode::additive,
                                .windowPeriodic = false,
                                .fMin = 0,
                                .fMax = 8000.0f,
                                .padValue = 0});
}

}  // namespace tessaphone
