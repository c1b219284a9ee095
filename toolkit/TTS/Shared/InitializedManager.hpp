#pragma once

#include <memory>
#include <utility>

namespace tessaphone {

/// A new engine manager made from `arguments` and initialised (its models downloaded when missing and
/// loaded) before it is returned; the initialisation's errors pass through.
template <class Manager, class... Arguments>
std::unique_ptr<Manager> makeInitializedManager(Arguments&&... arguments) {
    auto manager = std::make_unique<Manager>(std::forward<Arguments>(arguments)...);
    manager->initialize();
    return manager;
}

}  // namespace tessaphone
