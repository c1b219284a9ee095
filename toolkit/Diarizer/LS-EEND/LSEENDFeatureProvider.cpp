/*
 * Turns streamed or whole-file audio into model steps. Samples are resampled into audioQueue_,
 * popped in whole chunks by processAudioQueue, turned into log-mel frames, mean-normalised and
 * pushed into melQueue_. From there emitNextChunk copies one chunk at a time into the shared
 * LSEENDInput. Every public method except readAudioFile takes lock_, and processAudioQueue relies
 * on its callers holding it. cmnMean_, cmnCount_ and decoderMaskEnd_ carry the progress that reset
 * clears and rollback restores.
 */
#include "toolkit/Diarizer/LS-EEND/LSEENDFeatureProvider.hpp"

#include <algorithm>

#include "toolkit/Diarizer/LS-EEND/LSEENDError.hpp"

namespace tessaphone {

namespace {

AudioMelSpectrogram makeMel(const LSEENDMetadata& m) {
    return AudioMelSpectrogram({.sampleRate = m.sampleRate,
                                .nMels = m.nMels,
                                .nFFT = m.nFFT(),
                                .hopLength = m.hopLength,
                                .winLength = m.winLength,
                                .preemph = 0,
                                .padTo = 1,
                                .logFloor = 1e-10f,
                                .logFloorMode = AudioMelSpectrogram::LogFloorMode::clamped,
                                .windowPeriodic = true});
}

// Mel chunks advance by subsampling × chunkSize frames per step; the third argument is the same
// right context as melRightContextFrames_, which drainRightContextWithSilence pads for.
StreamingChunkQueue freshMelQueue(const LSEENDMetadata& m) {
    return StreamingChunkQueue(m.subsampling * m.chunkSize, m.contextSize, m.contextSize - m.subsampling + 1, m.nMels);
}

// One audio chunk of chunkSize × subsampling × hop samples yields exactly one mel stride, e.g. hop
// 160, subsampling 10, chunkSize 1 gives 1600 samples for 10 frames.
StreamingChunkQueue freshAudioQueue(const LSEENDMetadata& m) {
    return StreamingChunkQueue(m.chunkSize * m.subsampling * m.hopLength, m.nFFT() / 2, m.nFFT() / 2 - m.hopLength, 1);
}

}  // namespace

// Restoring takes queues, running mean and mask position from the snapshot, but stream_ starts
// fresh. flushSampleCount_ example: hop 160, contextSize 7, convDelay 2, subsampling 10, nFFT 512
// give 160 × 27 + 256 = 4576 samples.
LSEENDFeatureProvider::LSEENDFeatureProvider(const LSEENDMetadata& m, std::optional<Snapshot> snapshot)
    : melSpectrogram_(makeMel(m)),
      converter_(static_cast<double>(m.sampleRate)),
      stream_(static_cast<double>(m.sampleRate)),
      melQueue_(snapshot ? std::move(snapshot->melQueue) : freshMelQueue(m)),
      audioQueue_(snapshot ? std::move(snapshot->audioQueue) : freshAudioQueue(m)),
      cmnMean_(snapshot ? std::move(snapshot->cmnMean) : std::vector<float>(static_cast<size_t>(m.nMels), 0.0f)),
      cmnCount_(snapshot ? snapshot->cmnCount : 0),
      decoderMaskEnd_(snapshot ? snapshot->decoderMaskEnd : 0),
      flushSampleCount_(m.hopLength * (m.contextSize + m.convDelay * m.subsampling) + m.nFFT() / 2),
      chunkFrames_(m.chunkSize),
      nMels_(m.nMels),
      melRightContextFrames_(m.contextSize - m.subsampling + 1),
      sampleRate_(static_cast<double>(m.sampleRate)) {
    // emitNextChunk slides a chunkSize window over this mask, so only the first steps after a
    // reset see the convDelay zeros.
    decoderMask_.assign(static_cast<size_t>(m.convDelay), 0.0f);
    decoderMask_.resize(static_cast<size_t>(m.convDelay + m.chunkSize), 1.0f);
    input_ = std::make_shared<LSEENDInput>(
        m, snapshot ? std::optional<LSEENDState>(std::move(snapshot->state)) : std::nullopt);
}

void LSEENDFeatureProvider::enqueueAudio(std::span<const float> samples, std::optional<double> withSampleRate,
                                         bool eagerPreprocessing) {
    std::lock_guard guard(lock_);
    audioQueue_.append(stream_.convert(samples, withSampleRate));
    // Without eagerPreprocessing the audio waits in the queue until emitNextChunk processes it.
    if (eagerPreprocessing) processAudioQueue();
}

void LSEENDFeatureProvider::finishStream() {
    std::lock_guard guard(lock_);
    audioQueue_.append(stream_.finish());
}

std::vector<float> LSEENDFeatureProvider::readAudioFile(const std::filesystem::path& url) const {
    return converter_.resampleAudioFile(url);
}

void LSEENDFeatureProvider::appendConverted(std::span<const float> samples) {
    std::lock_guard guard(lock_);
    audioQueue_.append(samples);
    processAudioQueue();
}

int64_t LSEENDFeatureProvider::enqueueAudioFile(const std::filesystem::path& url) {
    // Decoding and resampling happen before appendConverted takes the lock, so a long read never
    // holds lock_.
    const auto samples = readAudioFile(url);
    appendConverted(samples);
    return static_cast<int64_t>(samples.size());
}

void LSEENDFeatureProvider::drainRightContextWithSilence(bool flush) {
    std::lock_guard guard(lock_);
    audioQueue_.append(stream_.finish());
    audioQueue_.appendZeros(flushSampleCount_);
    const int64_t chunk = audioQueue_.chunkFloats;
    if (chunk > 0) {
        // Pads the unread audio beyond the context up to a whole chunk: chunk 1600, context 200,
        // 2000 unread gives r 200 and 1400 zeros, leaving 3200, two chunks; r 0 adds nothing.
        const int64_t r = std::max<int64_t>(0, audioQueue_.unreadFloats() - audioQueue_.contextFloats) % chunk;
        audioQueue_.appendZeros((chunk - r) % chunk);
        // Every audio chunk gives exactly one mel chunk of frames, but a mel chunk is ready only with
        // its right context from the next one: with a right context the last chunk of the stream
        // would wait forever and its frames (real audio and the delayed outputs) never reach the
        // model. One more chunk of silence lets it through.
        if (melRightContextFrames_ > 0) audioQueue_.appendZeros(chunk);
    }
    if (flush) processAudioQueue();
}

// Callers must hold lock_; with no whole audio chunk ready nothing changes.
void LSEENDFeatureProvider::processAudioQueue() {
    const auto slice = audioQueue_.popAllChunks();
    if (!slice) return;
    auto result = melSpectrogram_.computeFlatTransposed(*slice, 0.0f, AudioMelSpectrogram::PaddingMode::prePadded);
    if (result.melLength <= 0) return;
    const auto bands = static_cast<size_t>(nMels_);
    auto& mel = result.mel;
    mel.resize(static_cast<size_t>(result.melLength) * bands);
    for (size_t f = 0; f < static_cast<size_t>(result.melLength); ++f) {
        float* frame = mel.data() + f * bands;
        // The running mean is updated before subtracting, so it includes the current frame; the
        // first frame after a reset equals the mean and becomes all zeros.
        ++cmnCount_;
        const float inverse = 1.0f / static_cast<float>(cmnCount_);
        for (size_t b = 0; b < bands; ++b) {
            const float value = frame[b] * log10Scale_;
            cmnMean_[b] += (value - cmnMean_[b]) * inverse;
            frame[b] = value - cmnMean_[b];
        }
    }
    melQueue_.append(mel);
}

// Returns the same shared input every call, so its model step must finish first. With convDelay 2
// and chunkSize 4 (mask 0,0,1,1,1,1) the first call copies 0,0,1,1 with warm-up 2, then 1,1,1,1
// with warm-up 0 from then on.
std::shared_ptr<LSEENDInput> LSEENDFeatureProvider::emitNextChunk() {
    std::lock_guard guard(lock_);
    processAudioQueue();
    const auto chunk = melQueue_.popNextChunk();
    if (!chunk) return nullptr;
    const auto maskLength = static_cast<int64_t>(decoderMask_.size());
    const int64_t end = std::min(maskLength, decoderMaskEnd_ + chunkFrames_);
    decoderMaskEnd_ = end;
    const int64_t begin = std::max<int64_t>(0, end - chunkFrames_);
    copyExactly(std::span<const float>(decoderMask_).subspan(static_cast<size_t>(begin), static_cast<size_t>(end - begin)),
                *input_->decoderMask());
    copyExactly(*chunk, *input_->melFeatures());
    input_->setWarmupFrames(std::min(chunkFrames_, maskLength - end));
    return input_;
}

int64_t LSEENDFeatureProvider::readyChunks() const {
    std::lock_guard guard(lock_);
    return melQueue_.readyChunks();
}

LSEENDFeatureProvider::Snapshot LSEENDFeatureProvider::takeSnapshot() const {
    std::lock_guard guard(lock_);
    return Snapshot{input_->state().copy(), melQueue_, audioQueue_, cmnMean_, cmnCount_, decoderMaskEnd_};
}

// stream_ is reset because a snapshot holds no resampler state; with keepingState the model state
// stays where the later steps left it.
void LSEENDFeatureProvider::rollback(Snapshot snapshot, bool keepingState) {
    std::lock_guard guard(lock_);
    if (!keepingState) input_->setState(std::move(snapshot.state));
    stream_.reset();
    melQueue_ = std::move(snapshot.melQueue);
    audioQueue_ = std::move(snapshot.audioQueue);
    cmnMean_ = std::move(snapshot.cmnMean);
    cmnCount_ = snapshot.cmnCount;
    decoderMaskEnd_ = snapshot.decoderMaskEnd;
}

void LSEENDFeatureProvider::reset() {
    std::lock_guard guard(lock_);
    std::fill(cmnMean_.begin(), cmnMean_.end(), 0.0f);
    cmnCount_ = 0;
    decoderMaskEnd_ = 0;
    melQueue_.reset();
    audioQueue_.reset();
    stream_.reset();
    // Zeroes the state arrays in place, so the input's output backings stay valid.
    input_->resetState();
}

}  // namespace tessaphone
