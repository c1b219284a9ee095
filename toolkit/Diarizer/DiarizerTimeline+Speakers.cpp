// Adding, replacing, removing and filtering the speakers of a timeline's slots.

#include <stdexcept>

#include "toolkit/Diarizer/DiarizerTimeline.hpp"

namespace tessaphone {

namespace {

/// The slot an upsert uses: `index` when it is in range, else the lowest free slot; nothing when
/// the index is out of range or every slot is taken.
std::optional<int64_t> chooseSlot(const DiarizerTimeline::SpeakerMap& speakers, int64_t slots,
                                  std::optional<int64_t> index) {
    // An explicit index is returned even when its slot is taken, so the caller renames or replaces
    // the speaker there instead of failing.
    if (index) {
        if (*index < 0 || *index >= slots) return std::nullopt;
        return index;
    }
    // Scans upward from slot 0: with 4 slots and slots 0 and 2 taken, the answer is 1.
    for (int64_t slot = 0; slot < slots; ++slot) {
        if (!speakers.contains(slot)) return slot;
    }
    return std::nullopt;
}

}  // namespace

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::upsertSpeaker(std::optional<std::string> named,
                                                                 std::optional<int64_t> atIndex) {
    std::lock_guard guard(lock_);
    const auto slot = chooseSlot(speakers_, config_.numSpeakers, atIndex);
    if (!slot) return nullptr;
    auto& speaker = speakers_[*slot];
    if (speaker) {
        speaker->setName(std::move(named));
    } else {
        speaker = std::make_shared<DiarizerSpeaker>(platform::sys::Uuid::random(), *slot, std::move(named));
    }
    return speaker;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::upsertSpeaker(std::shared_ptr<DiarizerSpeaker> speaker,
                                                                 std::optional<int64_t> atIndex,
                                                                 bool transferCurrentSegment) {
    // Checked before the lock is taken and before any state changes.
    if (!speaker) throw std::invalid_argument("upsertSpeaker needs a speaker");
    std::lock_guard guard(lock_);
    const auto slot = chooseSlot(speakers_, config_.numSpeakers, atIndex);
    if (!slot) return nullptr;
    SegmentScratch& scratch = scratches_[static_cast<size_t>(*slot)];
    if (transferCurrentSegment) {
        const auto previous = speakers_.find(*slot);
        // Only a slot in the middle of a run has a current segment to move. The previous speaker's
        // last segment is taken when it starts at or after the scratch's startFrame, and the kept
        // scratch lets the next pass continue that run for the new speaker.
        if (scratch.speaking && previous != speakers_.end()) {
            const int64_t runStart = scratch.startFrame;
            const auto current = previous->second->popLastIf(
                [runStart](const DiarizerSegment& segment) { return segment.startFrame >= runStart; });
            if (current) speaker->append(*current);
        }
    } else {
        // Without a transfer the slot's open run and pending segment are dropped, so they are
        // never emitted for the new speaker.
        scratch = SegmentScratch{};
    }
    // The replaced speaker only leaves the map; reassign is called on the new speaker alone.
    speakers_[*slot] = speaker;
    speaker->reassign(*slot);
    return speaker;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::removeSpeaker(int64_t atIndex, bool clearCurrentSegment) {
    std::lock_guard guard(lock_);
    if (atIndex < 0 || atIndex >= config_.numSpeakers) return nullptr;
    // The scratch is cleared even when the slot has no speaker, before the lookup that may find
    // nothing.
    if (clearCurrentSegment) scratches_[static_cast<size_t>(atIndex)] = SegmentScratch{};
    const auto found = speakers_.find(atIndex);
    if (found == speakers_.end()) return nullptr;
    auto removed = std::move(found->second);
    speakers_.erase(found);
    return removed;
}

void DiarizerTimeline::resetKeepingSpeakersWhere(const SpeakerPredicate& predicate) {
    std::lock_guard guard(lock_);
    // The predicate runs after resetLocked(true) has reset every speaker, so it judges speakers
    // whose segments were already cleared.
    resetLocked(true);
    std::erase_if(speakers_, [&](const auto& entry) { return !predicate(*entry.second); });
}

}  // namespace tessaphone
