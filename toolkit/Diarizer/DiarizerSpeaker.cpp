/*
 * Holds one speaker's identity, name, slot and its two segment lists. The lists are guarded by
 * lock_, the name by a separate nameLock_, and the slot is an atomic. List getters and setters
 * copy or replace whole vectors under lock_. finalize() moves tentative segments to the finalized
 * list, and takeSnapshot/rollback capture and restore slot and lists together. Members that hold
 * lock_ and touch the name take nameLock_ second, never the reverse.
 */
#include "toolkit/Diarizer/DiarizerSpeaker.hpp"

#include "toolkit/Diarizer/DiarizerFrameMath.hpp"

namespace tessaphone {

namespace {

// Sums each segment's own float duration, so each segment's frameDurationSeconds applies to its
// own frames.
float secondsOf(const std::vector<DiarizerSegment>& segments) {
    float total = 0;
    for (const auto& segment : segments)
        total += segment.duration();
    return total;
}

int64_t framesOf(const std::vector<DiarizerSegment>& segments) {
    int64_t total = 0;
    // The additions are checked, so a total past 64 bits throws std::invalid_argument instead of
    // wrapping.
    for (const auto& segment : segments)
        total = diarizer_frames::add(total, segment.length());
    return total;
}

}  // namespace

DiarizerSpeaker::DiarizerSpeaker(platform::sys::Uuid id, int64_t index, std::optional<std::string> name)
    : id_(id), name_(std::move(name)), index_(index) {}

// A snapshot carries no identity, so the rebuilt speaker gets a new random id.
DiarizerSpeaker::DiarizerSpeaker(const Snapshot& snapshot)
    : id_(platform::sys::Uuid::random()),
      name_(snapshot.name),
      index_(snapshot.index),
      finalizedSegments_(snapshot.finalizedSegments),
      tentativeSegments_(snapshot.tentativeSegments) {}

std::optional<std::string> DiarizerSpeaker::name() const {
    // Only nameLock_ is taken, so the name stays readable while lock_ is held, for example from
    // popLastIf's predicate.
    std::lock_guard guard(nameLock_);
    return name_;
}

void DiarizerSpeaker::setName(std::optional<std::string> name) {
    std::lock_guard guard(nameLock_);
    name_ = std::move(name);
}

std::vector<DiarizerSegment> DiarizerSpeaker::finalizedSegments() const {
    std::lock_guard guard(lock_);
    return finalizedSegments_;
}

void DiarizerSpeaker::setFinalizedSegments(std::vector<DiarizerSegment> segments) {
    std::lock_guard guard(lock_);
    finalizedSegments_ = std::move(segments);
}

std::vector<DiarizerSegment> DiarizerSpeaker::tentativeSegments() const {
    std::lock_guard guard(lock_);
    return tentativeSegments_;
}

void DiarizerSpeaker::setTentativeSegments(std::vector<DiarizerSegment> segments) {
    std::lock_guard guard(lock_);
    tentativeSegments_ = std::move(segments);
}

std::string DiarizerSpeaker::description() const {
    std::lock_guard guard(lock_);
    // name() takes nameLock_ inside lock_, which is the lock order every member here follows.
    if (auto current = name()) return *current;
    return "Speaker " + std::to_string(index());
}

bool DiarizerSpeaker::hasSegments() const {
    std::lock_guard guard(lock_);
    return !finalizedSegments_.empty() || !tentativeSegments_.empty();
}

int64_t DiarizerSpeaker::segmentCount() const {
    std::lock_guard guard(lock_);
    return static_cast<int64_t>(finalizedSegments_.size() + tentativeSegments_.size());
}

int64_t DiarizerSpeaker::finalizedSegmentCount() const {
    std::lock_guard guard(lock_);
    return static_cast<int64_t>(finalizedSegments_.size());
}

int64_t DiarizerSpeaker::tentativeSegmentCount() const {
    std::lock_guard guard(lock_);
    return static_cast<int64_t>(tentativeSegments_.size());
}

std::optional<DiarizerSegment> DiarizerSpeaker::lastSegment() const {
    std::lock_guard guard(lock_);
    // The tentative list wins, which is the same choice popLast makes.
    if (!tentativeSegments_.empty()) return tentativeSegments_.back();
    if (!finalizedSegments_.empty()) return finalizedSegments_.back();
    return std::nullopt;
}

float DiarizerSpeaker::speechDuration() const {
    std::lock_guard guard(lock_);
    return secondsOf(finalizedSegments_) + secondsOf(tentativeSegments_);
}

float DiarizerSpeaker::finalizedSpeechDuration() const {
    std::lock_guard guard(lock_);
    return secondsOf(finalizedSegments_);
}

float DiarizerSpeaker::tentativeSpeechDuration() const {
    std::lock_guard guard(lock_);
    return secondsOf(tentativeSegments_);
}

int64_t DiarizerSpeaker::numSpeechFrames() const {
    std::lock_guard guard(lock_);
    // Each list total is checked and then their sum, so overflow at any step throws.
    return diarizer_frames::add(framesOf(finalizedSegments_), framesOf(tentativeSegments_));
}

int64_t DiarizerSpeaker::numFinalizedSpeechFrames() const {
    std::lock_guard guard(lock_);
    return framesOf(finalizedSegments_);
}

int64_t DiarizerSpeaker::numTentativeSpeechFrames() const {
    std::lock_guard guard(lock_);
    return framesOf(tentativeSegments_);
}

void DiarizerSpeaker::rename(std::optional<std::string> name) {
    std::lock_guard guard(lock_);
    // Holding lock_ makes the rename wait for any list operation in progress, such as a running
    // popLastIf predicate.
    setName(std::move(name));
}

void DiarizerSpeaker::reassign(int64_t toSlot) {
    std::lock_guard guard(lock_);
    setIndex(toSlot);
}

void DiarizerSpeaker::finalize() {
    std::lock_guard guard(lock_);
    // Segments keep their own isFinalized flags; only the list they sit in changes.
    finalizedSegments_.insert(finalizedSegments_.end(), tentativeSegments_.begin(), tentativeSegments_.end());
    tentativeSegments_.clear();
}

void DiarizerSpeaker::reset() {
    std::lock_guard guard(lock_);
    finalizedSegments_.clear();
    tentativeSegments_.clear();
}

void DiarizerSpeaker::rollback(const Snapshot& snapshot, bool keepingName) {
    std::lock_guard guard(lock_);
    if (!keepingName) setName(snapshot.name);
    setIndex(snapshot.index);
    // Both lists are copied under one hold of lock_, so they match each other.
    finalizedSegments_ = snapshot.finalizedSegments;
    tentativeSegments_ = snapshot.tentativeSegments;
}

DiarizerSpeaker::Snapshot DiarizerSpeaker::takeSnapshot() const {
    std::lock_guard guard(lock_);
    return Snapshot{name(), index(), finalizedSegments_, tentativeSegments_};
}

void DiarizerSpeaker::clearTentative(bool keepingCapacity) {
    std::lock_guard guard(lock_);
    // clear() keeps the buffer for later appends. Swapping with an empty vector releases it.
    if (keepingCapacity) {
        tentativeSegments_.clear();
    } else {
        std::vector<DiarizerSegment>().swap(tentativeSegments_);
    }
}

void DiarizerSpeaker::appendTentative(const DiarizerSegment& segment) {
    std::lock_guard guard(lock_);
    tentativeSegments_.push_back(segment);
}

void DiarizerSpeaker::appendFinalized(const DiarizerSegment& segment) {
    std::lock_guard guard(lock_);
    finalizedSegments_.push_back(segment);
}

void DiarizerSpeaker::append(const DiarizerSegment& segment) {
    std::lock_guard guard(lock_);
    (segment.isFinalized ? finalizedSegments_ : tentativeSegments_).push_back(segment);
}

// The caller must already hold lock_. The public pop members take it once and delegate here.
std::optional<DiarizerSegment> DiarizerSpeaker::popLastLocked(bool fromFinalized) {
    auto& segments = fromFinalized ? finalizedSegments_ : tentativeSegments_;
    if (segments.empty()) return std::nullopt;
    DiarizerSegment last = segments.back();
    segments.pop_back();
    return last;
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLastTentative() { return popLast(false); }

std::optional<DiarizerSegment> DiarizerSpeaker::popLastFinalized() { return popLast(true); }

std::optional<DiarizerSegment> DiarizerSpeaker::popLast(bool fromFinalized) {
    std::lock_guard guard(lock_);
    return popLastLocked(fromFinalized);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLast() {
    std::lock_guard guard(lock_);
    // An empty tentative list routes to the finalized one; when both are empty, nothing is
    // returned.
    return popLastLocked(tentativeSegments_.empty());
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLastIf(
    const std::function<bool(const DiarizerSegment&)>& predicate) {
    std::lock_guard guard(lock_);
    // The list is chosen once under the lock, so the segment the predicate checks is the one
    // removed.
    const bool fromFinalized = tentativeSegments_.empty();
    const auto& segments = fromFinalized ? finalizedSegments_ : tentativeSegments_;
    // If the predicate throws, the lock_guard unlocks during unwinding and the list stays
    // untouched.
    if (segments.empty() || !predicate(segments.back())) return std::nullopt;
    return popLastLocked(fromFinalized);
}

}  // namespace tessaphone
