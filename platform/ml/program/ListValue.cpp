/*
 * Keeps a list's written elements in a map keyed by index, next to the declared length and a
 * running total of the elements that all written tensors hold. read checks the index against the
 * length and returns zeros for an unwritten slot whose shape is fully known. write runs every
 * check (type and shape fit, index, growth, element budget) before it changes anything, so a write
 * that throws leaves the list as it was.
 */
#include "platform/ml/program/ListValue.hpp"

#include <string>
#include <utility>

#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/Type.hpp"

namespace platform::ml::program {

ListValue::ListValue(DataType dataType, Shape elementShape, bool elementRankKnown, bool dynamicLength,
                     int64_t length)
    : dataType_(dataType),
      elementShape_(std::move(elementShape)),
      elementRankKnown_(elementRankKnown),
      dynamicLength_(dynamicLength),
      length_(length) {}

Tensor ListValue::read(int64_t index) const {
    // Bounds come from the length, not from what was written: in a list of length 5 where only
    // index 2 was written, index 4 reads as zeros when the shape is known.
    if (index < 0 || index >= length_)
        throw ProgramError::executionFailed("", "list index " + std::to_string(index) +
                                                    " is outside a list of length " +
                                                    std::to_string(length_));
    const auto found = elements_.find(index);
    if (found != elements_.end()) return found->second;
    // Zeros cannot be built without a rank and every size, so such a read fails instead.
    if (!elementRankKnown_ || !isFullyKnown(elementShape_))
        throw ProgramError::executionFailed(
            "", "list element " + std::to_string(index) + " was never written and its shape is not known");
    return Tensor::zeros(dataType_, elementShape_);
}

void ListValue::write(int64_t index, Tensor value, int64_t maxElements) {
    bool fits = value.dataType() == dataType_;
    // An unknown size (negative) matches any size, and a known rank must match exactly: with
    // element shape [-1, 3], a value of [7, 3] fits, while [7, 4] and [3] do not.
    if (fits && elementRankKnown_) {
        fits = value.shape().size() == elementShape_.size();
        for (size_t i = 0; fits && i < elementShape_.size(); ++i)
            fits = elementShape_[i] < 0 || elementShape_[i] == value.shape()[i];
    }
    if (!fits) {
        const std::string expected = elementRankKnown_
                                         ? toString(Type::tensor(dataType_, elementShape_))
                                         : "tensor<" + std::string(rawValue(dataType_)) + ", any rank>";
        throw ProgramError::executionFailed("", "value " +
                                                    toString(Type::tensor(value.dataType(), value.shape())) +
                                                    " does not fit a list of " + expected);
    }
    if (index < 0)
        throw ProgramError::executionFailed("", "list index " + std::to_string(index) + " is negative");
    // The grown length is kept in a local and stored last, so a later failing check leaves length_
    // untouched.
    int64_t length = length_;
    if (index >= length_) {
        if (!dynamicLength_)
            throw ProgramError::executionFailed("", "list index " + std::to_string(index) +
                                                        " is past the end of a fixed-length list of length " +
                                                        std::to_string(length_));
        // The new length would be index + 1, so with maxElements 100 the highest index that can be
        // written is 99.
        if (index >= maxElements)
            throw ProgramError::executionFailed(
                "", "list index " + std::to_string(index) + " makes the list too long");
        length = index + 1;
    }
    // operator[] inserts an empty slot for a new index; if the budget check fails, a slot without
    // a valid tensor is erased again.
    Tensor& slot = elements_[index];
    // Replacing an element frees its count first: with 10 held, an old slot of 4 and a new value
    // of 6, the total becomes 10 − 4 + 6 = 12.
    const int64_t held = heldElements_ - (slot.valid() ? slot.elementCount() : 0) + value.elementCount();
    if (held > maxElements) {
        if (!slot.valid()) elements_.erase(index);
        throw ProgramError::executionFailed(
            "", "the list would hold more than " + std::to_string(maxElements) + " elements");
    }
    slot = std::move(value);
    heldElements_ = held;
    length_ = length;
}

}  // namespace platform::ml::program
