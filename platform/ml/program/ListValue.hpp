#pragma once

#include <cstdint>
#include <map>

#include "platform/ml/program/DataType.hpp"
#include "platform/ml/program/Shape.hpp"
#include "platform/ml/program/Tensor.hpp"

/// A list value of a program (`make_list`, `list_write` …): a length and the tensors
/// written so far, all of one element type and fitting one element shape (whose sizes
/// may be unknown, written as symbols in `make_list`).
///
/// Lists are values like tensors: an operation that "changes" a list produces a new
/// one. The plan hands a list operation the list itself when no other variable can
/// still see it (its last use, nobody else holding it), and the operation then writes
/// in place; otherwise it writes into a copy, which shares the element tensors (tensor
/// handles are immutable). So the usual pattern, a list written once per loop
/// iteration, costs one element per write rather than a copy of the list.
///
/// Elements are kept sparsely (only the written ones), so a long length costs nothing
/// until written. The caller bounds both the length and the elements held by all the
/// written tensors together (the plan uses its tensor element limit for both: the list
/// can always be gathered into one tensor).
/// Lists live only inside a run: they are never function inputs, outputs or constants.
namespace platform::ml::program {

class ListValue {
public:
    /// `elementShape` may hold kUnknownDimension; `elementRankKnown` false accepts any rank.
    ListValue(DataType dataType, Shape elementShape, bool elementRankKnown, bool dynamicLength,
              int64_t length);

    DataType dataType() const { return dataType_; }
    const Shape& elementShape() const { return elementShape_; }
    bool elementRankKnown() const { return elementRankKnown_; }
    bool dynamicLength() const { return dynamicLength_; }
    int64_t length() const { return length_; }

    /// Element `index`; an unwritten element reads as zeros when the element shape is
    /// fully known. Throws `ProgramError` (executionFailed) for an index outside the
    /// list or an unwritten element of unknown shape.
    Tensor read(int64_t index) const;
    /// Stores `value` at `index`, growing the list when it is dynamic. Throws
    /// executionFailed for a negative index, a write past the end of a fixed-length list,
    /// a value whose type or shape does not fit the list, or a list that would be longer
    /// than `maxElements` or hold more than `maxElements` elements in all.
    void write(int64_t index, Tensor value, int64_t maxElements);

private:
    DataType dataType_;
    Shape elementShape_;
    bool elementRankKnown_;
    bool dynamicLength_;
    int64_t length_;
    std::map<int64_t, Tensor> elements_;
    int64_t heldElements_ = 0;  // elements of all the written tensors
};

}  // namespace platform::ml::program
