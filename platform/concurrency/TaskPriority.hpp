#pragma once

namespace platform::concurrency {

/// The priority a caller asks for when it starts background work. Work runs
/// on the shared thread pool whatever the priority; it is kept so callers
/// can say what they mean and a scheduler can honour it later.
enum class TaskPriority { high, medium, low, userInitiated, utility, background };

}  // namespace platform::concurrency
