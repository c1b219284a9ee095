// List operations: make_list, list_write, list_read, list_gather, list_scatter, list_length.
#include <cstring>
#include <string>
#include <utility>

#include "platform/ml/program/ListKernel.hpp"
#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/Type.hpp"
#include "platform/ml/program/kernels/KernelSupport.hpp"

namespace platform::ml::program {

namespace {

[[noreturn]] void runFailure(const std::string& reason) {
    throw ProgramError::executionFailed("", reason);
}

// Formats a list's element type for error messages; when the rank is unknown there is no shape to
// format, so only the data type is shown with "any rank".
std::string elementText(const ValueInfo& element) {
    if (!element.rankKnown) return "tensor<" + std::string(rawValue(element.dataType)) + ", any rank>";
    return toString(Type::tensor(element.dataType, element.shape));
}

/// Fails unless the known sizes of `shape` fit the list's element description.
void requireFitsElement(const ValueInfo& element, DataType dataType, const Shape& shape, bool rankKnown,
                        const std::string& what) {
    // The data type must match exactly, but shapes are compared only when both ranks are known,
    // and a negative size on either side matches any size. For example, a value of shape [3, -1]
    // fits an element of [3, 5], while [3, 4] or a rank-3 shape does not.
    bool fits = dataType == element.dataType;
    if (fits && element.rankKnown && rankKnown) {
        fits = shape.size() == element.shape.size();
        for (size_t i = 0; fits && i < shape.size(); ++i)
            fits = shape[i] < 0 || element.shape[i] < 0 || shape[i] == element.shape[i];
    }
    if (!fits)
        shapeError(what + " " + (rankKnown ? toString(Type::tensor(dataType, shape)) : "of unknown rank") +
                   " does not fit a list of " + elementText(element));
}

/// An index argument: integers, a scalar (rank 0 or one element) or, for `vector`, rank 1.
void requireIndex(const ValueInfo& info, const std::string& what, bool vector) {
    // Integer type is always required, but an index of unknown rank passes here and is checked at
    // run time by scalarIndex.
    if (!isInteger(info.dataType)) shapeError(what + " must be integers");
    if (!info.rankKnown) return;
    if (vector) {
        if (info.rank() != 1) shapeError(what + " must be a vector");
    } else if (info.rank() > 1 || (info.rank() == 1 && info.shape[0] >= 0 && info.shape[0] != 1)) {
        shapeError(what + " must be a scalar");
    }
}

// Run-time check on the element count alone, so an index of shape [], [1] or [1, 1] is accepted
// and its single element is read.
int64_t scalarIndex(const Tensor& index, const std::string& what) {
    if (index.elementCount() != 1) runFailure(what + " must be a scalar");
    return index.elementAsInt64(0);
}

/// The list to write: the call's own when nobody else holds it, otherwise a copy (sharing the elements).
std::shared_ptr<ListValue> writableList(ListKernelCall& call) {
    // A use count of 1 means this call holds the only reference, so the list is changed in place
    // and moved out, leaving call.list empty. Otherwise it is copied so that other holders keep
    // the old contents.
    if (call.list.use_count() == 1) return std::move(call.list);
    return std::make_shared<ListValue>(*call.list);
}

// ---- make_list ----

class MakeListKernel final : public ListKernel {
public:
    // A lengthPosition of -1 means the length was fixed at load and fixedLength is used instead of
    // an input.
    MakeListKernel(ValueInfo element, bool dynamic, int lengthPosition, int64_t fixedLength)
        : ListKernel(true, std::move(element)),
          dynamic_(dynamic),
          lengthPosition_(lengthPosition),
          fixedLength_(fixedLength) {}

    ListKernelResult compute(ListKernelCall& call) const override {
        int64_t length = fixedLength_;
        // When the length was not known at load, it is read from the input at lengthPosition_ and
        // must hold exactly one element.
        if (lengthPosition_ >= 0)
            length = scalarIndex(*call.inputs[static_cast<size_t>(lengthPosition_)], "init_length");
        if (length < 0) runFailure("init_length " + std::to_string(length) + " is negative");
        // This cap applies to a load-time fixedLength as well, since the load-time check only
        // rejects negative lengths.
        if (length > call.maxElements) runFailure("init_length " + std::to_string(length) + " is too large");
        // The element description passed to the ListKernel constructor describes each element of
        // the new list.
        const ValueInfo& element = result();
        return {{},
                std::make_shared<ListValue>(element.dataType, element.shape, element.rankKnown, dynamic_,
                                            length)};
    }

private:
    bool dynamic_;
    // The input position of init_length, or -1 when fixedLength_ holds the length.
    int lengthPosition_;
    int64_t fixedLength_;
};

/// `elem_shape`: a tuple of scalars (int sizes, or string symbols for unknown sizes),
/// or one 1-D integer tensor. All known at load.
ValueInfo elementShape(KernelBuilder& builder, DataType dataType) {
    ValueInfo element;
    element.dataType = dataType;
    // Without elem_shape, nothing is known about the element shape, not even its rank.
    if (!builder.has("elem_shape")) {
        element.rankKnown = false;
        return element;
    }
    const Argument* argument = builder.operation().argument("elem_shape");
    // In the tuple form each entry must be a single size or symbol; otherwise one integer tensor
    // may carry all sizes.
    const bool tuple = argument != nullptr && argument->isList;
    for (int position : builder.inputList("elem_shape")) {
        const ValueInfo& entry = builder.info(position);
        if (!entry.hasValue()) builder.fail("elem_shape must be known when the program is loaded");
        const Tensor& value = entry.value;
        // A string tensor contributes one unknown dimension per string, so symbols give no size
        // information.
        if (value.dataType() == DataType::string) {
            for (size_t i = 0; i < value.strings().size(); ++i)
                element.shape.push_back(kUnknownDimension);
            continue;
        }
        // For example, a tuple (2, "n", 4) gives the shape [2, unknown, 4], and one tensor [2, 4]
        // gives [2, 4].
        if (!isInteger(value.dataType()) || value.rank() > 1 || (tuple && value.elementCount() != 1))
            builder.fail("elem_shape must hold sizes or symbols");
        for (int64_t i = 0; i < value.elementCount(); ++i) {
            const int64_t size = value.elementAsInt64(i);
            // Negative sizes are rejected here because a negative size elsewhere in this file
            // stands for an unknown dimension.
            if (size < 0) builder.fail("elem_shape has a negative size");
            element.shape.push_back(size);
        }
    }
    return element;
}

std::unique_ptr<ListKernel> makeMakeList(KernelBuilder& builder, const ValueInfo*) {
    // The dtype defaults to "fp32", and dynamic_length defaults to true.
    const std::string typeName = builder.stringParameter("dtype", std::string("fp32"));
    const auto dataType = fromRawValue<DataType>(typeName);
    if (!dataType) builder.fail("make_list has an unknown dtype " + typeName);
    // String and sub-byte element types are rejected as unsupported rather than as malformed
    // programs.
    if (*dataType == DataType::string || isSubByte(*dataType))
        throw ProgramError::unsupportedFeature("lists of " + typeName + " elements");
    const bool dynamic = builder.boolParameter("dynamic_length", true);
    ValueInfo element = elementShape(builder, *dataType);
    int lengthPosition = -1;
    // Without init_length, the list starts with one element slot.
    int64_t fixedLength = 1;
    if (builder.has("init_length")) {
        const int position = builder.input("init_length");
        const ValueInfo& length = builder.info(position);
        requireIndex(length, "init_length", false);
        // A length known at load is read and checked once here. Otherwise its input position is
        // kept so compute reads it on each call.
        if (length.hasValue()) {
            fixedLength = length.value.elementAsInt64(0);
            if (fixedLength < 0) builder.fail("init_length is negative");
        } else {
            lengthPosition = position;
        }
    }
    return std::make_unique<MakeListKernel>(std::move(element), dynamic, lengthPosition, fixedLength);
}

// ---- list_write, list_scatter ----

class ListWriteKernel final : public ListKernel {
public:
    explicit ListWriteKernel(ValueInfo element) : ListKernel(true, std::move(element)) {}

    ListKernelResult compute(ListKernelCall& call) const override {
        // The index is read before the list is taken, so a bad index throws while call.list is
        // still intact.
        const int64_t index = scalarIndex(*call.inputs[0], "index");
        auto list = writableList(call);
        list->write(index, *call.inputs[1], call.maxElements);
        return {{}, std::move(list)};
    }
};

std::unique_ptr<ListKernel> makeListWrite(KernelBuilder& builder, const ValueInfo* list) {
    // This is a load-time check. The value must fit the list's element description, which also
    // becomes this kernel's description.
    requireIndex(builder.info(builder.input("index")), "index", false);
    const ValueInfo& value = builder.info(builder.input("value"));
    requireFitsElement(*list, value.dataType, value.shape, value.rankKnown, "value");
    return std::make_unique<ListWriteKernel>(*list);
}

class ListScatterKernel final : public ListKernel {
public:
    explicit ListScatterKernel(ValueInfo element) : ListKernel(true, std::move(element)) {}

    ListKernelResult compute(ListKernelCall& call) const override {
        const Tensor& indices = *call.inputs[0];
        const Tensor& values = *call.inputs[1];
        const int64_t count = indices.elementCount();
        // The leading dimension of values must equal the number of indices. Slice k becomes the
        // element written at indices[k].
        if (values.rank() < 1 || values.shape()[0] != count)
            runFailure("value " + toString(Type::tensor(values.dataType(), values.shape())) +
                       " does not hold " + std::to_string(count) + " elements");
        const Shape shape(values.shape().begin() + 1, values.shape().end());
        // Each slice has byteCount divided by count bytes. For example, an fp32 value of shape [3,
        // 4] gives three elements of shape [4] with 16 bytes each. A count of 0 is special-cased
        // to avoid dividing by zero.
        const size_t bytes = count == 0 ? 0 : values.byteCount() / static_cast<size_t>(count);
        auto list = writableList(call);
        for (int64_t k = 0; k < count; ++k) {
            Tensor element = Tensor::allocate(values.dataType(), shape);
            // Empty slices allocate an element but copy nothing.
            if (bytes > 0)
                std::memcpy(element.mutableRawData(),
                            static_cast<const std::byte*>(values.rawData()) + static_cast<size_t>(k) * bytes,
                            bytes);
            // Writes happen in order of k, and each write is checked against call.maxElements by
            // the list.
            list->write(indices.elementAsInt64(k), std::move(element), call.maxElements);
        }
        return {{}, std::move(list)};
    }
};

std::unique_ptr<ListKernel> makeListScatter(KernelBuilder& builder, const ValueInfo* list) {
    const ValueInfo& indices = builder.info(builder.input("indices"));
    requireIndex(indices, "indices", true);
    const ValueInfo& value = builder.info(builder.input("value"));
    if (value.rankKnown) {
        if (value.rank() < 1) shapeError("value must have a leading dimension");
        // The leading-dimension mismatch is reported at load only when both sizes are known;
        // otherwise compute catches it.
        if (indices.rankKnown && indices.shape[0] >= 0 && value.shape[0] >= 0 &&
            indices.shape[0] != value.shape[0])
            shapeError("value " + toString(Type::tensor(value.dataType, value.shape)) + " does not hold " +
                       std::to_string(indices.shape[0]) + " elements");
        const Shape element(value.shape.begin() + 1, value.shape.end());
        requireFitsElement(*list, value.dataType, element, true, "value element");
    } else {
        // With the value's rank unknown, only its data type can be checked against the list.
        requireFitsElement(*list, value.dataType, {}, false, "value element");
    }
    return std::make_unique<ListScatterKernel>(*list);
}

// ---- list_read, list_gather, list_length ----

class ListReadKernel final : public ListKernel {
public:
    explicit ListReadKernel(ValueInfo element) : ListKernel(false, std::move(element)) {}

    ListKernelResult compute(ListKernelCall& call) const override {
        // A read returns a tensor and no list, so the list itself is unchanged.
        return {call.list->read(scalarIndex(*call.inputs[0], "index")), nullptr};
    }
};

std::unique_ptr<ListKernel> makeListRead(KernelBuilder& builder, const ValueInfo* list) {
    requireIndex(builder.info(builder.input("index")), "index", false);
    // The read result takes the list's element description, with any value cleared.
    ValueInfo result = *list;
    result.value = Tensor();
    return std::make_unique<ListReadKernel>(std::move(result));
}

class ListGatherKernel final : public ListKernel {
public:
    explicit ListGatherKernel(ValueInfo result) : ListKernel(false, std::move(result)) {}

    ListKernelResult compute(ListKernelCall& call) const override {
        const Tensor& indices = *call.inputs[0];
        const ListValue& list = *call.list;
        const int64_t count = indices.elementCount();
        std::vector<Tensor> elements;
        elements.reserve(static_cast<size_t>(count));
        for (int64_t k = 0; k < count; ++k) {
            elements.push_back(list.read(indices.elementAsInt64(k)));
            // Every gathered element must have the same shape as the first, so that they can be
            // stacked along a new leading axis.
            if (elements.back().shape() != elements.front().shape())
                runFailure("list elements " +
                           toString(Type::tensor(list.dataType(), elements.front().shape())) + " and " +
                           toString(Type::tensor(list.dataType(), elements.back().shape())) +
                           " cannot be stacked");
        }
        // The result is [count] followed by the element shape. For example, indices [0, 2] over
        // elements of shape [3] give [2, 3].
        Shape shape{count};
        if (count > 0) {
            shape.insert(shape.end(), elements.front().shape().begin(), elements.front().shape().end());
        } else {
            // With no elements to look at, the shape comes from the list's declared element shape,
            // which must then be fully known.
            if (!list.elementRankKnown() || !isFullyKnown(list.elementShape()))
                runFailure("gathering no elements of unknown shape");
            shape.insert(shape.end(), list.elementShape().begin(), list.elementShape().end());
        }
        // This rejects a stacked result whose element count would exceed call.maxElements before
        // anything is allocated.
        if (!elementCount(shape, call.maxElements))
            runFailure("result " + toString(Type::tensor(list.dataType(), shape)) + " has too many elements");
        Tensor stacked = Tensor::allocate(list.dataType(), shape);
        // out stays null only when the result has no bytes, and the loop below skips zero-byte
        // elements, so null is never copied to.
        std::byte* out =
            stacked.byteCount() > 0 ? static_cast<std::byte*>(stacked.mutableRawData()) : nullptr;
        for (const Tensor& element : elements) {
            if (element.byteCount() == 0) continue;
            std::memcpy(out, element.rawData(), element.byteCount());
            out += element.byteCount();
        }
        return {std::move(stacked), nullptr};
    }
};

std::unique_ptr<ListKernel> makeListGather(KernelBuilder& builder, const ValueInfo* list) {
    const ValueInfo& indices = builder.info(builder.input("indices"));
    requireIndex(indices, "indices", true);
    ValueInfo result;
    result.dataType = list->dataType;
    result.rankKnown = list->rankKnown;
    if (list->rankKnown) {
        // The leading size is the number of indices when their rank is known, and unknown
        // otherwise. When the list's element rank is unknown, the result's rank is unknown too.
        result.shape.push_back(indices.rankKnown ? indices.shape[0] : kUnknownDimension);
        result.shape.insert(result.shape.end(), list->shape.begin(), list->shape.end());
    }
    return std::make_unique<ListGatherKernel>(std::move(result));
}

class ListLengthKernel final : public ListKernel {
public:
    // The result is always an int32 scalar.
    ListLengthKernel() : ListKernel(false, ValueInfo{DataType::int32, {}, true, {}}) {}

    ListKernelResult compute(ListKernelCall& call) const override {
        const int64_t length = call.list->length();
        // Lengths above INT32_MAX fail rather than wrapping when narrowed to int32.
        if (length > INT32_MAX) runFailure("the list is too long for an int32 length");
        const int32_t value = static_cast<int32_t>(length);
        return {Tensor::fromInt32({}, std::span<const int32_t>(&value, 1)), nullptr};
    }
};

std::unique_ptr<ListKernel> makeListLength(KernelBuilder&, const ValueInfo*) {
    return std::make_unique<ListLengthKernel>();
}

}  // namespace

// Maps an operation name to the factory that checks its arguments at load and builds its kernel.
// Unknown names give nullptr.
ListKernelFactory findListKernel(std::string_view operationType) {
    if (operationType == "make_list") return makeMakeList;
    if (operationType == "list_write") return makeListWrite;
    if (operationType == "list_read") return makeListRead;
    if (operationType == "list_gather") return makeListGather;
    if (operationType == "list_scatter") return makeListScatter;
    if (operationType == "list_length") return makeListLength;
    return nullptr;
}

}  // namespace platform::ml::program
