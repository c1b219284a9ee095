#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/sys/Uuid.hpp"
#include "toolkit/Diarizer/DiarizerSegment.hpp"

namespace tessaphone {

/// The speaker occupying one slot of a `DiarizerTimeline`: identity, optional name, slot and its
/// finalized and tentative segments in order of emission. Shared (`std::shared_ptr`) between the
/// timeline and its callers, with a mutex of its own for the segment lists, so that callers can
/// read one speaker while the timeline works on others. A timeline takes a speaker's mutex only
/// while holding its own (order: timeline, then speaker).
///
/// `name` and `index` are plain accessors meant to be read without the speaker's mutex (the
/// predicate of `popLastIf` may read them); they are still safe across threads: the name sits
/// behind a small lock of its own and the index is atomic.
class DiarizerSpeaker {
public:
    /// The speaker's state without its identity.
    struct Snapshot {
        std::optional<std::string> name;
        int64_t index = 0;
        std::vector<DiarizerSegment> finalizedSegments;
        std::vector<DiarizerSegment> tentativeSegments;
    };

    DiarizerSpeaker(platform::sys::Uuid id, int64_t index, std::optional<std::string> name = std::nullopt);
    /// A fresh identity with the snapshot's name, slot and segments.
    explicit DiarizerSpeaker(const Snapshot& snapshot);

    DiarizerSpeaker(const DiarizerSpeaker&) = delete;
    DiarizerSpeaker& operator=(const DiarizerSpeaker&) = delete;

    const platform::sys::Uuid& id() const { return id_; }

    std::optional<std::string> name() const;
    void setName(std::optional<std::string> name);
    int64_t index() const { return index_.load(std::memory_order_relaxed); }
    void setIndex(int64_t index) { index_.store(index, std::memory_order_relaxed); }

    /// Copies of the lists; the setters replace a list.
    std::vector<DiarizerSegment> finalizedSegments() const;
    void setFinalizedSegments(std::vector<DiarizerSegment> segments);
    std::vector<DiarizerSegment> tentativeSegments() const;
    void setTentativeSegments(std::vector<DiarizerSegment> segments);

    /// The name when set, else "Speaker " and the slot.
    std::string description() const;
    bool hasSegments() const;
    int64_t segmentCount() const;
    int64_t finalizedSegmentCount() const;
    int64_t tentativeSegmentCount() const;
    /// The last tentative segment, else the last finalized one.
    std::optional<DiarizerSegment> lastSegment() const;
    /// Seconds of speech over both lists, or one list.
    float speechDuration() const;
    float finalizedSpeechDuration() const;
    float tentativeSpeechDuration() const;
    /// Frames of speech over both lists, or one list.
    int64_t numSpeechFrames() const;
    int64_t numFinalizedSpeechFrames() const;
    int64_t numTentativeSpeechFrames() const;

    /// Set the name or the slot under the speaker's mutex.
    void rename(std::optional<std::string> name);
    void reassign(int64_t toSlot);
    /// Appends the tentative list to the finalized list (segments unchanged) and empties it.
    void finalize();
    /// Empties both lists; identity, name and slot stay.
    void reset();
    /// Takes the snapshot's slot and lists, and its name unless `keepingName`.
    void rollback(const Snapshot& snapshot, bool keepingName);
    Snapshot takeSnapshot() const;
    void clearTentative(bool keepingCapacity);
    /// Append to that list whatever the segment's flag says.
    void appendTentative(const DiarizerSegment& segment);
    void appendFinalized(const DiarizerSegment& segment);
    /// Appends to the finalized list when the segment is finalized, else to the tentative one.
    void append(const DiarizerSegment& segment);
    std::optional<DiarizerSegment> popLastTentative();
    std::optional<DiarizerSegment> popLastFinalized();
    std::optional<DiarizerSegment> popLast(bool fromFinalized);
    /// From the tentative list, or from the finalized list when that is empty.
    std::optional<DiarizerSegment> popLast();
    /// Removes and returns `lastSegment()` when `predicate` answers true for it. The predicate
    /// runs under the speaker's mutex (it must not call back into this speaker's locked members);
    /// its exceptions pass through and then nothing is removed.
    std::optional<DiarizerSegment> popLastIf(const std::function<bool(const DiarizerSegment&)>& predicate);

private:
    std::optional<DiarizerSegment> popLastLocked(bool fromFinalized);

    mutable std::mutex lock_;
    const platform::sys::Uuid id_;
    mutable std::mutex nameLock_;
    std::optional<std::string> name_;
    std::atomic<int64_t> index_;
    std::vector<DiarizerSegment> finalizedSegments_;
    std::vector<DiarizerSegment> tentativeSegments_;
};

}  // namespace tessaphone
