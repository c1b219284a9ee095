/*
 * Keeps a commit layer's texts in a `State` held through `shared_ptr`, so the debounce timer's
 * closure can refer to it weakly. Each public operation locks the state's mutex and invalidates
 * any pending timer. It then rewrites the committed and ghost text, builds an update, passes it to
 * the callback and returns it. Only a partial text without a mark starts a new timer. When that
 * timer fires, it relocks the state and commits only if its generation is still current.
 */
#include "toolkit/ASR/Shared/PunctuationCommitLayer.hpp"

#include <cmath>
#include <mutex>
#include <string_view>

#include "platform/text/CharacterProperties.hpp"
#include "platform/text/Graphemes.hpp"

namespace tessaphone {

// The configuration fields are set once in the constructor; the fields after `mutex` are guarded
// by it.
struct PunctuationCommitLayer::State {
    double debounceTimeout;
    std::set<std::string> punctuationMarks;
    bool commitOnTimeout;
    // A raw pointer: the clock must outlive the layer and every timer it schedules.
    platform::concurrency::Clock* clock;

    std::mutex mutex;
    std::string committedText;
    std::string ghostText;
    std::optional<platform::concurrency::Timer> debounceTask;
    // Bumped on every invalidation; each timer remembers the value current when it was scheduled.
    uint64_t debounceGeneration = 0;
    UpdateCallback updateCallback;

    CommitLayerUpdate makeUpdate(std::optional<CommitReason> reason) const {
        return CommitLayerUpdate{committedText, ghostText, committedText + ghostText, std::move(reason),
                                 std::chrono::system_clock::now()};
    }

    void publish(const CommitLayerUpdate& update) const {
        if (updateCallback) {
            updateCallback(update);
        }
    }

    // Both steps are needed, because cancelling can come too late for a callback already waiting
    // on the mutex. The generation bump makes such a callback do nothing.
    void invalidateDebounce() {
        if (debounceTask) {
            debounceTask->cancel();
            debounceTask.reset();
        }
        ++debounceGeneration;
    }

    /// Appends the ghost to the committed text, one space between them unless the committed text is
    /// empty or already ends in whitespace.
    void joinGhost() {
        if (!committedText.empty()) {
            const std::string_view committed(committedText);
            // Finds the start of the last user-perceived character, so multi-byte whitespace is
            // tested whole. For example, "Hi." gets a space before the ghost "there", giving "Hi.
            // there", while "Hi. " gets none.
            const auto lastStart = platform::text::characterBoundaryBefore(committed, committed.size());
            if (!platform::text::isWhitespace(committed.substr(lastStart))) {
                committedText += ' ';
            }
        }
        committedText += ghostText;
        ghostText.clear();
    }

    // With no ghost it does nothing and publishes nothing, so a timer firing after the ghost
    // emptied stays silent.
    void commitGhostText(const CommitReason& reason) {
        if (ghostText.empty()) {
            return;
        }
        joinGhost();
        publish(makeUpdate(reason));
    }

    // Static and taking the `shared_ptr`, so it can hand the closure a `weak_ptr`. Invalidating
    // first keeps at most one timer pending.
    static void startDebounceTimer(const std::shared_ptr<State>& self) {
        self->invalidateDebounce();
        const uint64_t generation = self->debounceGeneration;
        // For example, a timeout of −1, NaN or infinity all become a zero-second delay.
        const double seconds =
            std::isfinite(self->debounceTimeout) && self->debounceTimeout > 0 ? self->debounceTimeout : 0;
        const auto delay = std::chrono::duration_cast<platform::concurrency::Clock::Duration>(
            std::chrono::duration<double>(seconds));
        std::weak_ptr<State> weak = self;
        self->debounceTask = self->clock->scheduleAfter(delay, [weak, generation] {
            const auto state = weak.lock();
            // A failed lock means the layer is gone. With `commitOnTimeout` false, timers are
            // still scheduled but commit nothing.
            if (!state || !state->commitOnTimeout) {
                return;
            }
            std::lock_guard lock(state->mutex);
            // A matching generation proves no operation has run since this timer was scheduled.
            if (state->debounceGeneration == generation) {
                state->commitGhostText(CommitReason::debounceTimeout());
            }
        });
    }
};

PunctuationCommitLayer::PunctuationCommitLayer(double debounceTimeout, std::set<std::string> punctuationMarks,
                                               bool commitOnTimeout, platform::concurrency::Clock& clock)
    : state_(std::make_shared<State>()) {
    state_->debounceTimeout = debounceTimeout;
    state_->punctuationMarks = std::move(punctuationMarks);
    state_->commitOnTimeout = commitOnTimeout;
    state_->clock = &clock;
}

// Bumps the generation under the lock, so a callback that already holds the state commits nothing
// once it gets the mutex.
PunctuationCommitLayer::~PunctuationCommitLayer() {
    std::lock_guard lock(state_->mutex);
    state_->invalidateDebounce();
}

// Scans backwards one character at a time to find the last mark. For example, with marks {"."},
// the text "Hi. how are" commits "Hi." plus " " and leaves the ghost "how are". "Hi." alone
// commits "Hi. " and leaves an empty ghost; no timer is started on this path.
CommitLayerUpdate PunctuationCommitLayer::processPartialText(const std::string& text) {
    std::lock_guard lock(state_->mutex);
    State& state = *state_;
    state.invalidateDebounce();

    const std::string_view view(text);
    std::size_t end = view.size();
    while (end > 0) {
        const std::size_t start = platform::text::characterBoundaryBefore(view, end);
        const std::string character(view.substr(start, end - start));
        if (state.punctuationMarks.contains(character)) {
            // The gap: the whitespace run right after the mark.
            std::size_t gapEnd = end;
            while (gapEnd < view.size()) {
                const std::size_t next = platform::text::characterBoundaryAfter(view, gapEnd);
                if (!platform::text::isWhitespace(view.substr(gapEnd, next - gapEnd))) {
                    break;
                }
                gapEnd = next;
            }
            // Appended because each partial text holds only what came after the last commit; the
            // previous ghost is replaced, not kept.
            state.committedText += view.substr(0, end);
            state.committedText +=
                gapEnd > end ? std::string(view.substr(end, gapEnd - end)) : std::string(" ");
            state.ghostText = std::string(view.substr(gapEnd));
            const auto update = state.makeUpdate(CommitReason::punctuation(character));
            state.publish(update);
            return update;
        }
        end = start;
    }

    // The ghost is replaced as a whole, never appended to.
    state.ghostText = text;
    // Started while the mutex is held, so even a zero delay cannot commit until this operation
    // returns.
    State::startDebounceTimer(state_);
    const auto update = state.makeUpdate(std::nullopt);
    state.publish(update);
    return update;
}

CommitLayerUpdate PunctuationCommitLayer::processEOU() {
    std::lock_guard lock(state_->mutex);
    state_->invalidateDebounce();
    // An update with the endOfUtterance reason is published even when there was no ghost to
    // commit.
    if (!state_->ghostText.empty()) {
        state_->joinGhost();
    }
    const auto update = state_->makeUpdate(CommitReason::endOfUtterance());
    state_->publish(update);
    return update;
}

CommitLayerUpdate PunctuationCommitLayer::manualCommit() {
    std::lock_guard lock(state_->mutex);
    state_->invalidateDebounce();
    if (!state_->ghostText.empty()) {
        state_->joinGhost();
    }
    const auto update = state_->makeUpdate(CommitReason::manualCommit());
    state_->publish(update);
    return update;
}

void PunctuationCommitLayer::reset() {
    std::lock_guard lock(state_->mutex);
    state_->invalidateDebounce();
    state_->committedText.clear();
    state_->ghostText.clear();
    // The update carries empty texts and no reason.
    state_->publish(state_->makeUpdate(std::nullopt));
}

void PunctuationCommitLayer::setUpdateCallback(UpdateCallback callback) {
    std::lock_guard lock(state_->mutex);
    // Swapped under the lock, so the callback never changes during a publish.
    state_->updateCallback = std::move(callback);
}

// These getters read without the lock; the fields they return are written only in the constructor.
double PunctuationCommitLayer::debounceTimeout() const {
    return state_->debounceTimeout;
}
const std::set<std::string>& PunctuationCommitLayer::punctuationMarks() const {
    return state_->punctuationMarks;
}
bool PunctuationCommitLayer::commitOnTimeout() const {
    return state_->commitOnTimeout;
}

}  // namespace tessaphone
