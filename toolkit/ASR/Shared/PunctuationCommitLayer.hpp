#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/concurrency/Clock.hpp"

namespace tessaphone {

/// Why a `CommitLayerUpdate` was made.
struct CommitReason {
    enum class Kind { punctuation, debounceTimeout, manualCommit, endOfUtterance };

    static CommitReason punctuation(std::string mark) { return {Kind::punctuation, std::move(mark)}; }
    static CommitReason debounceTimeout() { return {Kind::debounceTimeout, {}}; }
    static CommitReason manualCommit() { return {Kind::manualCommit, {}}; }
    static CommitReason endOfUtterance() { return {Kind::endOfUtterance, {}}; }

    Kind kind;
    /// The committing mark (one user-perceived character) for `punctuation`; empty otherwise.
    std::string mark;

    bool operator==(const CommitReason&) const = default;
};

/// One state of the committed and provisional text.
struct CommitLayerUpdate {
    std::string committedText;
    std::string ghostText;
    /// `committedText` directly followed by `ghostText`.
    std::string totalText;
    /// Absent for a partial text without a mark and for a reset.
    std::optional<CommitReason> lastCommitReason;
    std::chrono::system_clock::time_point timestamp;
};

/// Splits a streaming recognizer's changing partial transcript into committed text (final, only
/// grows until `reset`) and ghost text (the provisional tail the next partial text may rewrite).
///
/// Each partial text is the recognizer's text since the last commit. A partial text holding one of
/// the punctuation marks commits everything up to its last mark (with the whitespace after it, or
/// one space when there is none); the rest becomes the ghost. A partial text without a mark replaces
/// the ghost and (re)starts a quiet-time timer that commits the ghost when nothing else arrives
/// within `debounceTimeout` (only when `commitOnTimeout`). An end of utterance and a manual commit
/// commit the ghost at once, joined by one space unless the committed text already ends in
/// whitespace.
///
/// Every update is returned and passed to the update callback; the timer's commit reaches the caller
/// through the callback only. An actor: operations are serialised; the callback runs inside them
/// (and on the clock's thread for the timer's commit) and must not call back into the layer. The
/// timer holds the layer weakly and is tied to a generation, so a timer invalidated while it waited
/// commits nothing. A negative or non-finite debounce is treated as zero.
class PunctuationCommitLayer {
public:
    using UpdateCallback = std::function<void(const CommitLayerUpdate&)>;

    /// `punctuationMarks`: single user-perceived characters. `clock` runs the debounce timer.
    PunctuationCommitLayer(double debounceTimeout, std::set<std::string> punctuationMarks,
                           bool commitOnTimeout,
                           platform::concurrency::Clock& clock = platform::concurrency::Clock::system());
    ~PunctuationCommitLayer();
    PunctuationCommitLayer(const PunctuationCommitLayer&) = delete;
    PunctuationCommitLayer& operator=(const PunctuationCommitLayer&) = delete;

    CommitLayerUpdate processPartialText(const std::string& text);
    CommitLayerUpdate processEOU();
    CommitLayerUpdate manualCommit();
    void reset();
    void setUpdateCallback(UpdateCallback callback);

    double debounceTimeout() const;
    const std::set<std::string>& punctuationMarks() const;
    bool commitOnTimeout() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace tessaphone
