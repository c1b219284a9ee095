// Blank-span rescue and partial transcript publication: spans of speech-level audio in which the
// decoder emitted no word are decoded again from fresh state and spliced in; partials hold back what
// such a re-decode could still change.

#include <cstdio>

#include "platform/text/CharacterSet.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager+Internal.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

namespace tessaphone {

using namespace nemotron_multilingual;

namespace {

// Spans are tracked one encoder frame of samples at a time.
constexpr size_t window = samplesPerEncoderFrame;
// The most quiet audio, in samples, kept just before speech as a span's pre-roll.
constexpr size_t preRollCap = 3840;
// A span whose gathered audio grows past this many samples is marked overflowed, its audio is
// dropped, and it is never rescued.
constexpr size_t spanAudioCap = 240000;

std::string twoDecimals(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

/// Index in `ids` of the first non-tag id with exactly `keep` non-tag ids before it (the count when none).
size_t cutIndex(const std::vector<int64_t>& ids, const std::set<int64_t>& tags, size_t keep) {
    // Tag ids are skipped without counting. Example: ids [T, a, b, T, c] with T a tag and keep 2
    // returns 4, the index of c. With keep 0 it returns 1, so leading tags stay in the kept
    // prefix.
    size_t nonTags = 0;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (tags.contains(ids[i])) continue;
        if (nonTags == keep) return i;
        ++nonTags;
    }
    return ids.size();
}

size_t firstTimingAfter(const std::vector<TokenTiming>& timings, double time) {
    // Returns the first timing, in vector order, that starts strictly after time. When start times
    // ascend, this equals the number of timings at or before time.
    for (size_t i = 0; i < timings.size(); ++i)
        if (timings[i].startTime > time) return i;
    return timings.size();
}

}  // namespace

// Pure helpers ----------------------------------------------------------------------------------------------

bool StreamingNemotronMultilingualAsrManager::containsLexicalContent(std::string_view text) {
    const auto& alphanumerics = platform::text::CharacterSet::alphanumerics();
    // Any alphanumeric scalar counts. Punctuation, spaces and empty text do not.
    for (const char32_t scalar : platform::text::scalars(text))
        if (alphanumerics.contains(scalar)) return true;
    return false;
}

bool StreamingNemotronMultilingualAsrManager::spanEmittedLexicalToken(const std::vector<TokenTiming>& timings,
                                                                     int64_t startFrame, int64_t lastSpeechFrame) {
    // The window opens one frame before the span start and closes five frames after its last
    // speech, inclusive. For startFrame 10 and lastSpeechFrame 20 it covers the times of frames 9
    // through 25.
    const double from = static_cast<double>(startFrame - 1) * secondsPerEncoderFrame;
    const double to = static_cast<double>(lastSpeechFrame + 5) * secondsPerEncoderFrame;
    for (const auto& timing : timings)
        if (timing.startTime >= from && timing.startTime <= to && containsLexicalContent(timing.token)) return true;
    return false;
}

std::vector<int64_t> StreamingNemotronMultilingualAsrManager::partialPublicationTokenIds(
    const std::vector<int64_t>& liveIds, const std::vector<TokenTiming>& liveTimings, const std::set<int64_t>& langTagTokenIds,
    const std::optional<OpenSpan>& openSpan, int64_t nextSpanStartFrame) {
    // With no span open, tokens after the point where a future span's pre-roll could begin are
    // held back. The caller passes the cursor minus the pre-roll frames.
    int64_t cutoff = nextSpanStartFrame;
    if (openSpan) {
        // An overflowed span, or one that already emitted a word, will never be rescued, so
        // nothing needs holding back.
        if (openSpan->overflowed || spanEmittedLexicalToken(liveTimings, openSpan->startFrame, openSpan->lastSpeechFrame))
            return liveIds;
        // A blank open span holds back everything from the start of its pre-roll, because that is
        // where a rescue would splice.
        cutoff = openSpan->startFrame - openSpan->preRollFrames;
    }
    // A negative cutoff is clamped to frame 0.
    const double cutoffTime = static_cast<double>(std::max<int64_t>(cutoff, 0)) * secondsPerEncoderFrame;
    const size_t keep = firstTimingAfter(liveTimings, cutoffTime);
    // Timings are counted, and then the ids are cut with language tags uncounted, so the k-th
    // timing lines up with the k-th non-tag id.
    return {liveIds.begin(), liveIds.begin() + static_cast<std::ptrdiff_t>(cutIndex(liveIds, langTagTokenIds, keep))};
}

// Publication -----------------------------------------------------------------------------------------------

void StreamingNemotronMultilingualAsrManager::publishPartialTranscript(bool isFinal) {
    TextCallback callback;
    std::string text;
    {
        std::lock_guard lock(stateMutex_);
        // Publication is skipped while a tracked chunk or a rescue is running, and when there is
        // no callback or tokenizer.
        if (partialPublicationSuppressionDepth_ != 0 || inBlankRescue_ || !partialCallback_ || !models_.tokenizer) return;
        callback = partialCallback_;
        // With rescue off, the whole transcript is sent every time and repeats are not filtered
        // out.
        if (!processSettings().rescueOn()) {
            text = models_.tokenizer->decode(accumulatedTokenIds_).text;
        } else {
            std::optional<OpenSpan> span;
            if (rescueSpanOpen_)
                span = OpenSpan{rescueSpanStartFrame_, rescueSpanLastSpeechFrame_, rescueSpanPreRollFrames_,
                                rescueSpanOverflowed_};
            // A final publication sends every id, holding nothing back.
            const auto ids =
                isFinal ? accumulatedTokenIds_
                        : partialPublicationTokenIds(accumulatedTokenIds_, accumulatedTokenTimings_,
                                                     models_.config.langTagTokenIds(), span,
                                                     rescueFrameCursor_ -
                                                         static_cast<int64_t>(rescuePreRollTail_.size() / window));
            text = models_.tokenizer->decode(ids).text;
            // Text equal to the last delivered partial is not sent again.
            if (lastDeliveredPartialText_ == text) return;
            lastDeliveredPartialText_ = text;
        }
    }
    // The callback runs outside the state lock, on a copy of the callback and of the text.
    callback(text);
}

// Span tracking ---------------------------------------------------------------------------------------------

void StreamingNemotronMultilingualAsrManager::processChunkTracked(std::span<const float> chunk,
                                                                 const std::optional<std::vector<float>>& next,
                                                                 bool& committed) {
    // Untracked path: rescue is off, or this chunk belongs to a re-decode, which must not touch
    // span tracking.
    if (!processSettings().rescueOn() || inBlankRescue_) {
        processChunk(chunk, next);
        committed = true;
        return;
    }
    // The chunk's first frame is captured before the cursor advances.
    const int64_t chunkStartFrame = rescueFrameCursor_;
    // The depth is raised and lowered under the state lock. The destructor lowers it even when
    // processChunk or a rescue throws, so publication is not left suppressed.
    struct Suppression {
        int64_t& depth;
        std::mutex& mutex;
        Suppression(int64_t& d, std::mutex& m) : depth(d), mutex(m) {
            std::lock_guard lock(mutex);
            ++depth;
        }
        ~Suppression() {
            std::lock_guard lock(mutex);
            --depth;
        }
    };
    {
        Suppression suppression(partialPublicationSuppressionDepth_, stateMutex_);
        processChunk(chunk, next);
        // Set as soon as the chunk is committed, so the caller knows the chunk was consumed even
        // if span tracking throws later.
        committed = true;
        // The cursor advances by whole windows only, so a partial trailing window adds no frame.
        rescueFrameCursor_ += static_cast<int64_t>(chunk.size() / window);
        updateRescueSpans(chunk, chunkStartFrame);
    }
    // A single publication follows once suppression ends, using span state that now includes this
    // chunk.
    publishPartialTranscript(false);
}

void StreamingNemotronMultilingualAsrManager::updateRescueSpans(std::span<const float> chunk, int64_t chunkStartFrame) {
    if (chunk.size() < window) return;
    const float threshold = processSettings().rescueRmsThreshold;
    for (size_t w = 0; w < chunk.size() / window; ++w) {
        const auto samples = chunk.subspan(w * window, window);
        const int64_t frame = chunkStartFrame + static_cast<int64_t>(w);
        // A window counts as speech when its RMS is at least the threshold.
        const bool speech = rootMeanSquare(samples) >= threshold;
        if (rescueSpanOpen_) {
            if (speech) {
                rescueSilentWindowRun_ = 0;
                rescueSpanLastSpeechFrame_ = frame;
                ++rescueSpanSpeechWindows_;
            } else {
                // Silent windows inside an open span still go into the span audio below. They only
                // count toward closing it.
                ++rescueSilentWindowRun_;
            }
        } else if (!speech) {
            // Quiet windows outside a span feed the pre-roll tail, which is trimmed to its last
            // preRollCap samples.
            rescuePreRollTail_.insert(rescuePreRollTail_.end(), samples.begin(), samples.end());
            if (rescuePreRollTail_.size() > preRollCap)
                rescuePreRollTail_.erase(rescuePreRollTail_.begin(),
                                         rescuePreRollTail_.end() - static_cast<std::ptrdiff_t>(preRollCap));
        } else {
            // Taken under the state lock, because publishPartialTranscript reads these fields.
            std::lock_guard lock(stateMutex_);
            rescueSpanOpen_ = true;
            rescueSpanStartFrame_ = rescueSpanLastSpeechFrame_ = frame;
            rescueSpanSpeechWindows_ = 1;
            rescueSilentWindowRun_ = 0;
            rescueSpanAudio_ = rescuePreRollTail_;
            // The pre-roll length in frames lets the rescue start, and the partial hold-back
            // begin, before the first speech frame.
            rescueSpanPreRollFrames_ = static_cast<int64_t>(rescuePreRollTail_.size() / window);
            rescueSpanOverflowed_ = false;
        }
        if (rescueSpanOpen_ && !rescueSpanOverflowed_) {
            rescueSpanAudio_.insert(rescueSpanAudio_.end(), samples.begin(), samples.end());
            // After an overflow no more audio is gathered, but the span stays open until silence
            // closes it.
            if (rescueSpanAudio_.size() > spanAudioCap) {
                rescueSpanOverflowed_ = true;
                rescueSpanAudio_.clear();
            }
        }
        // Two silent windows in a row close the span, and both are included in its audio.
        if (rescueSpanOpen_ && rescueSilentWindowRun_ >= 2) closeSpanAndMaybeRescue();
    }
}

void StreamingNemotronMultilingualAsrManager::closeSpanAndMaybeRescue() {
    // Everything the rescue needs is captured first, because the span fields are cleared before
    // rescueDecode runs.
    auto audio = std::move(rescueSpanAudio_);
    const int64_t start = rescueSpanStartFrame_;
    const int64_t lastSpeech = rescueSpanLastSpeechFrame_;
    const int64_t speechWindows = rescueSpanSpeechWindows_;
    const int64_t preRoll = rescueSpanPreRollFrames_;
    const bool overflowed = rescueSpanOverflowed_;
    {
        std::lock_guard lock(stateMutex_);
        rescueSpanOpen_ = false;
    }
    rescueSpanAudio_.clear();
    rescueSpanSpeechWindows_ = 0;
    rescueSilentWindowRun_ = 0;
    rescueSpanOverflowed_ = false;
    // The next span starts with no pre-roll until new quiet windows arrive.
    rescuePreRollTail_.clear();
    // Spans with fewer than two speech windows are not rescued.
    if (overflowed || speechWindows < 2) return;
    {
        std::lock_guard lock(stateMutex_);
        // The same lexical check that partial publication uses. A span that already produced a
        // word is left alone.
        if (spanEmittedLexicalToken(accumulatedTokenTimings_, start, lastSpeech)) return;
    }
    ++detectedBlankSpanCount_;
    // The re-decode covers the span from the start of its pre-roll to one frame past its last
    // speech frame.
    rescueDecode(audio, start - preRoll, lastSpeech + 1);
}

// The re-decode ---------------------------------------------------------------------------------------------

void StreamingNemotronMultilingualAsrManager::resetStatesForRescue() {
    const auto& config = models_.config;
    const auto caches =
        EncoderCacheManager::createInitialCaches({config.cacheChannelShape(), config.cacheTimeShape(), {1}});
    stream_.cacheChannel = caches.channel;
    stream_.cacheTime = caches.time;
    stream_.cacheLen = caches.len;
    // A stateful encoder also gets a fresh state, not only fresh cache arrays.
    if (models_.encoder && models_.encoderIsStateful) stream_.encoderState = models_.encoder->makeState();
    stream_.cacheLen->setValue(0, 1);
    stream_.melCache.reset();
    // Prefetched results belong to the live stream and are cleared so the re-decode cannot consume
    // them.
    stream_.prefetchedMel.reset();
    stream_.prefetchedEncoded.reset();
    stream_.prefetchedEncoderProj.reset();
    stream_.prefetchedCacheChannel.reset();
    stream_.prefetchedCacheTime.reset();
    stream_.prefetchedCacheLen.reset();
    const std::vector<int64_t> decoderShape = {config.decoderLayers(), 1, config.decoderHidden()};
    stream_.hState = EncoderCacheManager::createZeroArray(decoderShape, platform::ml::MLMultiArrayDataType::float32);
    stream_.cState = EncoderCacheManager::createZeroArray(decoderShape, platform::ml::MLMultiArrayDataType::float32);
    stream_.lastToken = static_cast<int32_t>(config.blankIdx());
}

void StreamingNemotronMultilingualAsrManager::rescueDecode(const std::vector<float>& span, int64_t spanStartFrame,
                                                          int64_t spanEndFrame) {
    const int64_t c = models_.config.chunkSamples();
    // Returns quietly, with no rescue, when there is no encoder, no tokenizer or no usable chunk
    // size.
    if (!models_.encoder || c < 1 || !models_.tokenizer) return;
    // The live stream and its counters are saved here and put back by restore, so the rescue
    // changes only the transcript.
    const StreamState savedStream = stream_;
    const int64_t savedFrameBase = absoluteFrameBase_, savedChunkCount = chunkCount_,
                  savedProcessed = processedChunks_, savedLow = vadConsecutiveLowChunks_;
    size_t idCount = 0, timingCount = 0;
    {
        std::lock_guard lock(stateMutex_);
        ++partialPublicationSuppressionDepth_;
        inBlankRescue_ = true;
        // The lengths before the rescue mark where the re-decode's tokens begin.
        idCount = accumulatedTokenIds_.size();
        timingCount = accumulatedTokenTimings_.size();
    }
    // Runs on success and on failure alike, undoing the suppression and the rescue flag.
    const auto restore = [&] {
        stream_ = savedStream;
        absoluteFrameBase_ = savedFrameBase;
        chunkCount_ = savedChunkCount;
        processedChunks_ = savedProcessed;
        vadConsecutiveLowChunks_ = savedLow;
        std::lock_guard lock(stateMutex_);
        --partialPublicationSuppressionDepth_;
        inBlankRescue_ = false;
    };
    std::vector<int64_t> rescuedIds;
    std::vector<TokenTiming> rescuedTimings;
    try {
        resetStatesForRescue();
        applyForcedPrefixLocked();
        // The frame base is moved to the span start, so re-decoded timings fall at the span's own
        // times.
        absoluteFrameBase_ = std::max<int64_t>(spanStartFrame, 0);
        std::vector<float> audio = span;
        const auto size = static_cast<size_t>(c);
        // The span is rounded up to whole chunks and one all-zero chunk is added. Example: 5000
        // samples with a chunk of 4000 become 12000 samples, three chunks.
        audio.resize((audio.size() + size - 1) / size * size + size, 0.0f);
        for (size_t at = 0; at < audio.size(); at += size)
            processChunk(std::span<const float>(audio).subspan(at, size), std::nullopt);
        const double end = static_cast<double>(spanEndFrame) * secondsPerEncoderFrame;
        std::lock_guard lock(stateMutex_);
        for (size_t i = idCount; i < accumulatedTokenIds_.size(); ++i)
            if (!models_.config.langTagTokenIds().contains(accumulatedTokenIds_[i])) rescuedIds.push_back(accumulatedTokenIds_[i]);
        for (size_t i = timingCount; i < accumulatedTokenTimings_.size(); ++i) {
            auto timing = accumulatedTokenTimings_[i];
            // A timing that starts after the span end is clamped to the end and given one frame of
            // length.
            if (timing.startTime > end) {
                timing.startTime = end;
                timing.endTime = end + secondsPerEncoderFrame;
            }
            rescuedTimings.push_back(std::move(timing));
        }
        // The re-decode's tokens come off the accumulators and are inserted again only if they
        // hold lexical content.
        accumulatedTokenIds_.resize(idCount);
        accumulatedTokenTimings_.resize(timingCount);
    } catch (...) {
        {
            std::lock_guard lock(stateMutex_);
            // On failure the accumulators are cut back to their earlier lengths. min covers a
            // failure that struck before anything was appended.
            accumulatedTokenIds_.resize(std::min(accumulatedTokenIds_.size(), idCount));
            accumulatedTokenTimings_.resize(std::min(accumulatedTokenTimings_.size(), timingCount));
        }
        restore();
        throw;
    }
    // The span length in seconds, at 16000 samples per second, for the log line.
    const std::string seconds = twoDecimals(static_cast<double>(span.size()) / 16000.0);
    const bool lexical = std::any_of(rescuedIds.begin(), rescuedIds.end(), [&](int64_t id) {
        // An id with no raw token counts as non-lexical.
        return containsLexicalContent(models_.tokenizer->rawToken(id).value_or(""));
    });
    if (!lexical) {
        logger_.info("Blank-span rescue found no lexical content in a " + seconds + "s span at frame " +
                     std::to_string(spanStartFrame));
    } else {
        {
            std::lock_guard lock(stateMutex_);
            // The splice point is the first rescued timing. With no timings, it is the time of the
            // span start.
            const double t0 = rescuedTimings.empty()
                                  ? static_cast<double>(std::max<int64_t>(spanStartFrame, 0)) * secondsPerEncoderFrame
                                  : rescuedTimings.front().startTime;
            const size_t j = firstTimingAfter(accumulatedTokenTimings_, t0);
            // j timings stay before the splice, and i is the id index with j non-tag ids in front
            // of it. This keeps ids and timings aligned.
            const size_t i = cutIndex(accumulatedTokenIds_, models_.config.langTagTokenIds(), j);
            accumulatedTokenIds_.insert(accumulatedTokenIds_.begin() + static_cast<std::ptrdiff_t>(i), rescuedIds.begin(),
                                        rescuedIds.end());
            accumulatedTokenTimings_.insert(accumulatedTokenTimings_.begin() + static_cast<std::ptrdiff_t>(j),
                                            rescuedTimings.begin(), rescuedTimings.end());
        }
        ++blankRescueCount_;
        logger_.info("Blank-span rescue recovered " + std::to_string(rescuedIds.size()) + " token(s) from a " + seconds +
                     "s span at frame " + std::to_string(spanStartFrame));
    }
    // The saved live stream is put back, and decoding continues from where it was before the
    // rescue.
    restore();
}

void StreamingNemotronMultilingualAsrManager::resetRescueState() {
    std::lock_guard lock(stateMutex_);
    // Clears every span field together with the rescue counters, under the state lock.
    rescueFrameCursor_ = 0;
    rescueSpanOpen_ = false;
    rescueSpanStartFrame_ = rescueSpanLastSpeechFrame_ = rescueSpanSpeechWindows_ = rescueSpanPreRollFrames_ =
        rescueSilentWindowRun_ = 0;
    rescueSpanAudio_.clear();
    rescuePreRollTail_.clear();
    rescueSpanOverflowed_ = false;
    inBlankRescue_ = false;
    detectedBlankSpanCount_ = 0;
    blankRescueCount_ = 0;
}

}  // namespace tessaphone
