/*
 * Wraps a libsoxr engine for planar float resampling and keeps its own frame counts, so that a
 * signal's total output can be fixed by the rate ratio. The constructor picks the quality recipe
 * and creates the engine. process feeds input and adds what libsoxr used and produced to the
 * running totals. flush drains libsoxr at end of input, trimming or zero-padding to outputLength
 * of all input fed. Once flush begins, process refuses until reset clears the engine, every
 * counter and every flag.
 */
#include "platform/audio/AudioResampler.hpp"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::audio {

// Owns the libsoxr handle so it is deleted once, also when the constructor throws after engine_
// was made.
struct AudioResampler::Engine {
    soxr_t soxr = nullptr;
    ~Engine() {
        if (soxr != nullptr) soxr_delete(soxr);
    }
};

namespace {

bool validRate(double rate) {
    return std::isfinite(rate) && rate > 0;
}

}  // namespace

AudioResampler::AudioResampler(double inputRate, double outputRate, uint32_t channelCount, Quality recipe)
    : engine_(std::make_unique<Engine>()),
      inputRate_(inputRate),
      outputRate_(outputRate),
      channelCount_(channelCount) {
    if (!validRate(inputRate) || !validRate(outputRate) || channelCount == 0) {
        throw std::invalid_argument("AudioResampler needs positive finite rates and at least one channel");
    }
    // lowLatency keeps the high-quality recipe unchanged; veryHigh widens its pass band to 0.97
    // and starts the stop band at 1.0.
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, SOXR_LINEAR_PHASE);
    if (recipe == Quality::veryHigh) {
        quality = soxr_quality_spec(SOXR_VHQ, SOXR_LINEAR_PHASE);
        quality.passband_end = 0.97;
        quality.stopband_begin = 1.0;
    }
    // Split float32 on both sides matches the planar pointer arrays of process and flush; the
    // runtime spec asks for one thread.
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    engine_->soxr = soxr_create(inputRate, outputRate, channelCount, &error, &io, &quality, &runtime);
    // When it fails, libsoxr returns no engine and sets error.
    if (engine_->soxr == nullptr || error != nullptr) {
        throw std::runtime_error(std::string("Cannot create the resampler: ") + soxr_strerror(error));
    }
}

AudioResampler::AudioResampler(AudioResampler&& other) noexcept = default;
AudioResampler& AudioResampler::operator=(AudioResampler&& other) noexcept = default;
AudioResampler::~AudioResampler() = default;

int64_t AudioResampler::outputLength(int64_t inputFrames, double inputRate, double outputRate) {
    // llround rounds half away from zero: 1000 frames at 48 kHz to 16 kHz give 333.33, so 333; one
    // frame at 22050 Hz to 16 kHz gives 0.73, so 1.
    return std::llround(static_cast<double>(inputFrames) * outputRate / inputRate);
}

AudioResampler::Progress AudioResampler::process(const float* const* input, size_t inputFrames,
                                                 float* const* output, size_t outputCapacity) {
    if (flushing_) throw std::logic_error("AudioResampler::process after flush");
    Progress progress;
    // With nothing to feed and nowhere to write, libsoxr is not called and the totals stay as they
    // are.
    if (inputFrames == 0 && outputCapacity == 0) return progress;
    // A null input means "end of input" to libsoxr: an empty feed still passes channel pointers.
    static const float nothing = 0;
    std::vector<const float*> empty;
    // Every channel points at the same static zero, but with a count of 0 nothing is read from it.
    if (input == nullptr) {
        empty.assign(channelCount_, &nothing);
        input = empty.data();
        inputFrames = 0;
    }
    // libsoxr takes the pointer arrays as mutable; it does not write through them.
    soxr_error_t error =
        soxr_process(engine_->soxr, const_cast<const float**>(input), inputFrames, &progress.inputFramesUsed,
                     const_cast<float**>(output), outputCapacity, &progress.outputFramesWritten);
    if (error != nullptr) throw std::runtime_error(std::string("Resampling failed: ") + error);
    // The totals count what libsoxr actually took and gave, so flush can compute its target from
    // all the input fed.
    totalInput_ += static_cast<int64_t>(progress.inputFramesUsed);
    totalOutput_ += static_cast<int64_t>(progress.outputFramesWritten);
    return progress;
}

size_t AudioResampler::flush(float* const* output, size_t outputCapacity) {
    // This is set before anything else, so process refuses even after a flush that wrote nothing.
    flushing_ = true;
    if (finished_) return 0;
    // wanted is the number of frames still owed: with 1000 input frames at 48 kHz to 16 kHz the
    // target is 333; after 300 from process, 33 remain, and an output capacity of 20 makes room 20
    // on this call and 13 on the next. If libsoxr already gave more than the target, the clamp
    // makes wanted 0.
    const int64_t target = outputLength(totalInput_, inputRate_, outputRate_);
    const size_t wanted = static_cast<size_t>(std::clamp<int64_t>(target - totalOutput_, 0, INT64_MAX));
    const size_t room = std::min(outputCapacity, wanted);
    size_t written = 0;
    std::vector<float*> at(channelCount_);
    // Null input tells libsoxr the signal has ended; each pass writes after what earlier passes
    // wrote, and a pass that produces nothing marks libsoxr as empty.
    while (written < room && !drained_) {
        for (uint32_t channel = 0; channel < channelCount_; ++channel)
            at[channel] = output[channel] + written;
        size_t produced = 0;
        soxr_error_t error =
            soxr_process(engine_->soxr, nullptr, 0, nullptr, at.data(), room - written, &produced);
        if (error != nullptr) throw std::runtime_error(std::string("Resampling failed: ") + error);
        if (produced == 0) drained_ = true;
        written += produced;
    }
    // Once libsoxr is empty but frames are still owed, the rest of room is filled with silence so
    // the total reaches the target.
    if (drained_ && written < room) {
        for (uint32_t channel = 0; channel < channelCount_; ++channel) {
            std::fill(output[channel] + written, output[channel] + room, 0.0f);
        }
        written = room;
    }
    totalOutput_ += static_cast<int64_t>(written);
    // Only reaching the target finishes the signal; a call limited by a small capacity leaves
    // finished_ false for the next call.
    if (totalOutput_ >= target) finished_ = true;
    return written;
}

void AudioResampler::reset() {
    // soxr_clear readies the engine for a new signal, and clearing the counters and flags lets
    // process run again.
    soxr_clear(engine_->soxr);
    totalInput_ = 0;
    totalOutput_ = 0;
    flushing_ = false;
    drained_ = false;
    finished_ = false;
}

}  // namespace platform::audio
