#pragma once

#include <mutex>
#include <optional>
#include <utility>

namespace tessaphone {

/// An engine's model set, loaded on first use and kept for the engine's life; safe to use from
/// several threads. A load runs without the lock, so two first calls may both load; the set stored
/// last is kept.
template <class Models>
class HeldModelSet {
public:
    /// A copy of the held set; nothing before the first load.
    std::optional<Models> held() const {
        const std::lock_guard guard(lock_);
        return models_;
    }

    /// Runs `load` and keeps the set it returns, unless a set is held; whether it loaded.
    template <class Load>
    bool loadUnlessHeld(Load&& load) {
        if (held()) return false;
        Models loaded = std::forward<Load>(load)();
        const std::lock_guard guard(lock_);
        models_ = std::move(loaded);
        return true;
    }

    /// The held set, running `initialize` first when none is held; throws what `missing()` returns when
    /// there is still none.
    template <class Initialize, class Missing>
    Models require(Initialize&& initialize, Missing&& missing) {
        if (!held()) std::forward<Initialize>(initialize)();
        auto models = held();
        if (!models) throw std::forward<Missing>(missing)();
        return std::move(*models);
    }

private:
    mutable std::mutex lock_;
    std::optional<Models> models_;
};

}  // namespace tessaphone
