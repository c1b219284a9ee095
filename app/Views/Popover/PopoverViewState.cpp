/*
 * Applies a change to a copy, and emits changed() only when the copy differs from the stored
 * state.
 */
#include "app/Views/Popover/PopoverViewState.hpp"

namespace vesk {

void PopoverViewStateObject::update(const std::function<void(PopoverViewState&)>& change) {
    PopoverViewState next = state_;
    change(next);
    if (next == state_) return;
    state_ = std::move(next);
    emit changed();
}

}  // namespace vesk
