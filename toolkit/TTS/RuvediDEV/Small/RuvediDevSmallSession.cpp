/*
 * Runs a small session's generation. generateLoop takes texts from the queue, cleans and trims
 * them, splits each into token-limited chunks and passes every chunk to generateChunk, which
 * yields frames into the stream. Each chunk restarts from the voice snapshot. The engine is reset
 * to it, the chunk's token embeddings are prefilled, and frames are decoded one step at a time,
 * each latent feeding the next step, until the end-of-speech tail, the frame budget or
 * cancellation. An exception ends the stream with that error. The random generator is seeded once
 * and shared by all chunks, so the noise depends on chunk order.
 */
#include "toolkit/TTS/RuvediDEV/Small/RuvediDevSmallSession.hpp"

#include <algorithm>
#include <cmath>

#include "platform/text/CharacterSet.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDEVError.hpp"

namespace tessaphone {

namespace {

std::string replaced(std::string text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that contains the searched text
    // is not scanned again.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// En and em dashes become commas, and curly single quotes become ASCII apostrophes.
std::string defaultCleanup(const std::string& text) {
    std::string result = replaced(replaced(text, "\u2013", ","), "\u2014", ",");
    return replaced(replaced(result, "\u2019", "'"), "\u2018", "'");
}

}  // namespace

RuvediDevSmallSession::RuvediDevSmallSession(Setup setup)
    : setup_(std::move(setup)), voicePosition_(static_cast<int64_t>(setup_.voiceSnapshot.position)), rng_(setup_.seed) {}

void RuvediDevSmallSession::generateLoop() {
    const auto token = cancellation_.token();
    const int64_t cacheLen = setup_.engine->constants().state.kvCacheLen;
    int64_t utteranceIndex = 0;
    try {
        while (true) {
            const auto text = texts_.next();
            // An empty result from the queue or a cancelled token ends the loop, and the stream
            // then finishes normally.
            if (!text || token.isCancelled()) break;
            const std::string cleaned = setup_.textNormalizer ? setup_.textNormalizer(*text) : defaultCleanup(*text);
            const auto trimmed =
                platform::text::trimmingCharacters(cleaned, platform::text::CharacterSet::whitespacesAndNewlines());
            // Whitespace-only texts are skipped without advancing utteranceIndex.
            if (trimmed.empty()) continue;
            const int64_t limit = RuvediDevSynthesizer::effectiveMaxTokensPerChunk(512, voicePosition_, cacheLen);
            const auto chunks = RuvediDevSynthesizer::chunkTextWithMetadata(
                trimmed, setup_.engine->constants().tokenizer, limit, std::min<int64_t>(limit, 50), voicePosition_,
                RuvediDevLanguage::english, cacheLen);
            logger_.info("Small session enqueued '" + trimmed + "', " + std::to_string(chunks.size()) + " chunk(s)");
            // The Mimi state is cleared once per text, not per chunk, so the chunks of one text
            // continue one Mimi stream.
            setup_.engine->beginUtterance();
            for (std::size_t i = 0; i < chunks.size(); ++i) {
                if (token.isCancelled()) break;
                generateChunk(chunks[i], static_cast<int64_t>(i), static_cast<int64_t>(chunks.size()), utteranceIndex);
            }
            ++utteranceIndex;
        }
    } catch (...) {
        frames_.finish(std::current_exception());
        return;
    }
    frames_.finish();
}

void RuvediDevSmallSession::generateChunk(const RuvediDevSynthesizer::TextChunk& chunk, int64_t chunkIndex,
                                          int64_t chunkCount, int64_t utteranceIndex) {
    auto& engine = *setup_.engine;
    const auto& constants = engine.constants();
    const auto& arch = constants.arch;
    const int64_t cacheLen = constants.state.kvCacheLen;
    const auto [normalized, framesAfterEos] =
        RuvediDevSynthesizer::normalizeText(chunk.text, chunk.isMidSentence, RuvediDevLanguage::english);
    const auto tokens = normalized.empty() ? std::vector<int64_t>{} : constants.tokenizer.encode(normalized);
    const auto conditioning = constants.embed(tokens);
    // Resetting to the snapshot for every chunk means the cache only ever holds the voice plus the
    // current chunk.
    engine.reset(setup_.voiceSnapshot);
    engine.prefill(conditioning, static_cast<int64_t>(tokens.size()));
    const auto position = static_cast<int64_t>(engine.position());
    logger_.info("Small chunk " + std::to_string(chunkIndex) + ": '" + normalized + "' (" +
                 std::to_string(tokens.size()) + " tokens, KV at " + std::to_string(position) + ")");
    // Cache room left after prefill, floored at zero. For example, cacheLen 1000 and position 300
    // leave 700; with an estimate of 250 frames the budget is 250.
    const int64_t remaining = std::max<int64_t>(cacheLen - position, 0);
    const int64_t budget = std::min(remaining, RuvediDevSynthesizer::estimateMaxFrames(normalized));
    const int64_t tail = framesAfterEos + arch.framesAfterEosExtra();
    const auto ramp = arch.fadeInRamp();
    const auto token = cancellation_.token();
    std::vector<float> sequence = constants.bosEmbedding;
    bool eosSeen = false;
    int64_t eosStep = 0;
    // Each frame is decoded before the tail check. With EOS at step 10 and a tail of 3, frames 0
    // to 12 are yielded, and step 13 is decoded and then dropped.
    for (int64_t step = 0; step < budget; ++step) {
        if (token.isCancelled()) return;
        const auto noise = rng_.latentNoise(arch.ldim, setup_.temperature);
        auto frame = engine.generateDecodeFrame(sequence, noise);
        if (eosSeen && step >= eosStep + tail) return;
        // Only the first logit above the threshold counts, and only after the minimum frame count.
        if (!eosSeen && step >= arch.minFramesBeforeEos && frame.eosLogit > arch.eosThreshold) {
            eosSeen = true;
            eosStep = step;
            logger_.info("Small chunk " + std::to_string(chunkIndex) + " EOS at step " + std::to_string(step));
        }
        // Non-finite audio would reach the WAV writer as silence and hide a broken model.
        if (!std::all_of(frame.audio.begin(), frame.audio.end(), [](float x) { return std::isfinite(x); })) {
            throw RuvediDEVError::processingFailed("RuvediDEV small: chunk " + std::to_string(chunkIndex) +
                                                   " frame " + std::to_string(step) + " audio is not finite");
        }
        // The fade-in covers only the first frame of each chunk, over the shorter of the frame and
        // the ramp.
        if (step == 0) {
            const std::size_t count = std::min(frame.audio.size(), ramp.size());
            for (std::size_t i = 0; i < count; ++i) frame.audio[i] *= ramp[i];
        }
        frames_.yield({std::move(frame.audio), step, chunkIndex, chunkCount, utteranceIndex});
        sequence = std::move(frame.latent);
    }
    if (token.isCancelled()) return;
    // Fails only when the cache bounded the budget and the EOS tail did not fit. For example, with
    // position 950 of 1000 the remaining room is 50; with no EOS this throws. With EOS at step 45
    // and a tail of 5, 50 >= 50 holds, so it does not throw.
    if (budget == remaining && !(eosSeen && remaining >= eosStep + tail)) {
        throw RuvediDEVError::processingFailed(
            "RuvediDEV generation exhausted the KV cache before completing the text: conditioning ended at position " +
            std::to_string(position) + ", capacity " + std::to_string(cacheLen));
    }
    // Reaching the estimated limit without EOS is only logged.
    if (!eosSeen) {
        logger_.warning("Small chunk " + std::to_string(chunkIndex) + " reached the frame limit (" +
                        std::to_string(budget) + ") without EOS");
    }
}

}  // namespace tessaphone
