/*
 * Decodes the ML program message into program::Program: functions, their blocks and operations,
 * value types and literal values. Each method takes a ProtoReader over one nested message, loops
 * over its fields and calls the method for the next message kind, so types, blocks and values can
 * nest inside each other. Limits from options_ cap tensor rank, dimension size and element counts
 * before storage is allocated. Immediate tensors are written element by element into a zero-filled
 * tensor of the declared type, with range checks for integer types.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "platform/ml/package/ModelDecoding.hpp"
#include "platform/ml/package/ProtoFormatError.hpp"
#include "platform/ml/program/NumericConversion.hpp"
#include "platform/ml/program/ProgramError.hpp"

namespace platform::ml::package::decoding {

using program::ProgramError;

namespace {

// Maps the wire data-type code to DataType; an unlisted code gives nullopt, which tensorType turns
// into an unsupported-feature error.
std::optional<DataType> dataTypeFromProto(uint64_t code) {
    switch (code) {
        case 1:
            return DataType::boolean;
        case 2:
            return DataType::string;
        case 10:
            return DataType::float16;
        case 11:
            return DataType::float32;
        case 12:
            return DataType::float64;
        case 13:
            return DataType::bfloat16;
        case 21:
            return DataType::int8;
        case 22:
            return DataType::int16;
        case 23:
            return DataType::int32;
        case 24:
            return DataType::int64;
        case 25:
            return DataType::int4;
        case 31:
            return DataType::uint8;
        case 32:
            return DataType::uint16;
        case 33:
            return DataType::uint32;
        case 34:
            return DataType::uint64;
        case 35:
            return DataType::uint4;
        case 36:
            return DataType::uint2;
        case 37:
            return DataType::uint1;
        case 38:
            return DataType::uint6;
        case 39:
            return DataType::uint3;
        case 40:
            return DataType::float8E4M3;
        case 41:
            return DataType::float8E5M2;
        default:
            return std::nullopt;
    }
}

/// Integer range of an element type, for values given as integers.
bool fitsInteger(DataType type, int64_t value) {
    // Bounds are inclusive; for example int4 accepts -8 through 7, so 8 is refused. int64 and
    // uint64 accept any int64_t, and unlisted types such as floats and strings return false.
    auto in = [&](int64_t low, int64_t high) { return value >= low && value <= high; };
    switch (type) {
        case DataType::boolean:
            return in(0, 1);
        case DataType::int4:
            return in(-8, 7);
        case DataType::int8:
            return in(INT8_MIN, INT8_MAX);
        case DataType::int16:
            return in(INT16_MIN, INT16_MAX);
        case DataType::int32:
            return in(INT32_MIN, INT32_MAX);
        case DataType::uint1:
            return in(0, 1);
        case DataType::uint2:
            return in(0, 3);
        case DataType::uint3:
            return in(0, 7);
        case DataType::uint4:
            return in(0, 15);
        case DataType::uint6:
            return in(0, 63);
        case DataType::uint8:
            return in(0, UINT8_MAX);
        case DataType::uint16:
            return in(0, UINT16_MAX);
        case DataType::uint32:
            return in(0, UINT32_MAX);
        case DataType::int64:
        case DataType::uint64:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Reads the program message: its version (field 1), functions (2) and attributes (4); other fields
// are skipped, and at least one function is required.
Program ModelDecoder::program(ProtoReader reader) {
    Program program;
    program.fileName = "model.mlmodel";
    Field field;
    while (reader.next(field)) {
        switch (field.number) {
            case 1: {
                const int64_t version = reader.int64Value(field);
                // Only version 1 is accepted; a message without a version field is not checked.
                if (version != 1)
                    throw ProgramError::unsupportedFeature("ML program version " + std::to_string(version));
                break;
            }
            case 2: {
                // Each function arrives as a map entry, with field 1 its name and field 2 its
                // body, and repeats keep the last value. The name, the presence of a body and
                // uniqueness against functions already decoded are checked before the body is
                // decoded.
                ProtoReader entry = reader.message(field);
                std::string name;
                std::optional<ProtoReader> body;
                Field inner;
                while (entry.next(inner)) {
                    if (inner.number == 1) name = entry.stringValue(inner);
                    if (inner.number == 2) body = entry.message(inner);
                }
                if (name.empty()) reader.fail(field, "a function without a name");
                if (!body) reader.fail(field, "function " + name + " has no body");
                // The duplicate check scans all earlier functions, so n functions cost on the
                // order of n² name comparisons.
                for (const Function& existing : program.functions)
                    if (existing.name == name) reader.fail(field, "function " + name + " given twice");
                program.functions.push_back(function(*body, name));
                break;
            }
            case 4:
                program.attributes.push_back(valueMapEntry(reader.message(field)));
                break;
            default:
                break;
        }
    }
    // Attributes are kept in file order; a program with attributes but no function is still
    // refused.
    if (program.functions.empty()) throw ProtoFormatError(0, "the ML program has no function");
    return program;
}

// The opset is only known after the whole message, so every specialization block is decoded and
// kept with its key, and the one whose key equals the opset string is chosen afterwards.
Function ModelDecoder::function(ProtoReader reader, const std::string& name) {
    Function function;
    function.name = name;
    std::vector<std::pair<std::string, Block>> specializations;
    std::string opset;
    Field field;
    Field opsetField;
    while (reader.next(field)) {
        switch (field.number) {
            case 1:
                function.parameters.push_back(namedValueType(reader.message(field)));
                break;
            case 2:
                opset = reader.stringValue(field);
                opsetField = field;
                break;
            case 3: {
                ProtoReader entry = reader.message(field);
                std::pair<std::string, Block> specialization;
                Field inner;
                while (entry.next(inner)) {
                    if (inner.number == 1) specialization.first = entry.stringValue(inner);
                    if (inner.number == 2) specialization.second = block(entry.message(inner));
                }
                specializations.push_back(std::move(specialization));
                break;
            }
            case 4:
                function.attributes.push_back(valueMapEntry(reader.message(field)));
                break;
            default:
                break;
        }
    }
    // The opset string must be accepted by opsetFromTag, and opsetTag then stores the text of the
    // parsed opset through rawValue. The substr keeps at most 40 characters of an unrecognised
    // name in the error text.
    const auto parsed = program::opsetFromTag(opset);
    if (!parsed)
        throw ProgramError::unsupportedFeature("opset \"" + opset.substr(0, 40) + "\" of function " + name);
    function.opset = *parsed;
    function.opsetTag = std::string(program::rawValue(*parsed));
    bool found = false;
    // If several blocks share the opset key, each match overwrites body, so the last one wins.
    for (auto& [key, body] : specializations) {
        if (key == opset) {
            function.body = std::move(body);
            found = true;
        }
    }
    // A lone block is taken even when its key differs from the opset, e.g. a single block keyed
    // "a" serves a function whose opset is "b".
    if (!found && specializations.size() == 1) {
        function.body = std::move(specializations.front().second);
        found = true;
    }
    // Zero blocks, or several blocks none of which match, are refused at the position of the opset
    // field.
    if (!found) reader.fail(opsetField, "function " + name + " has no block for its opset " + opset);
    return function;
}

// Inputs, output names and operations keep file order; outputs are stored as names only, without
// types.
Block ModelDecoder::block(ProtoReader reader) {
    Block block;
    Field field;
    while (reader.next(field)) {
        switch (field.number) {
            case 1:
                block.inputs.push_back(namedValueType(reader.message(field)));
                break;
            case 2:
                block.outputs.push_back(reader.stringValue(field));
                break;
            case 3:
                block.operations.push_back(operation(reader.message(field)));
                break;
            default:
                break;
        }
    }
    return block;
}

Operation ModelDecoder::operation(ProtoReader reader) {
    Operation operation;
    Field field;
    while (reader.next(field)) {
        switch (field.number) {
            case 1:
                operation.type = reader.stringValue(field);
                break;
            // Each argument is an entry of a parameter name (1) and a binding list (2); each
            // binding is either a variable name (1) or a literal value (2). Within one binding the
            // later of the two wins and clears the other, and a later binding list replaces an
            // earlier one through clear().
            case 2: {
                ProtoReader entry = reader.message(field);
                program::Argument argument;
                Field inner;
                while (entry.next(inner)) {
                    if (inner.number == 1) argument.parameter = entry.stringValue(inner);
                    if (inner.number != 2) continue;
                    ProtoReader bindings = entry.message(inner);
                    argument.bindings.clear();
                    Field bindingField;
                    while (bindings.next(bindingField)) {
                        if (bindingField.number != 1) continue;
                        ProtoReader bindingReader = bindings.message(bindingField);
                        program::Binding binding;
                        bool set = false;
                        Field member;
                        while (bindingReader.next(member)) {
                            if (member.number == 1) {
                                binding.variable = bindingReader.stringValue(member);
                                binding.literal.reset();
                                set = true;
                            } else if (member.number == 2) {
                                binding.literal = value(bindingReader.message(member));
                                binding.variable.clear();
                                set = true;
                            }
                        }
                        // A binding message with neither member is refused rather than kept as an
                        // empty binding.
                        if (!set) bindings.fail(bindingField, "an empty argument binding");
                        argument.bindings.push_back(std::move(binding));
                    }
                }
                if (argument.parameter.empty()) reader.fail(field, "an argument without a parameter name");
                if (argument.bindings.empty())
                    reader.fail(field, "argument " + argument.parameter + " has no binding");
                // Parameter names must be unique within one operation; the check is a linear scan
                // over the arguments decoded so far.
                for (const auto& existing : operation.arguments)
                    if (existing.parameter == argument.parameter)
                        reader.fail(field, "argument " + argument.parameter + " given twice");
                // An argument counts as a list only with two or more bindings, so a list of one
                // binding is marked the same as a single value.
                argument.isList = argument.bindings.size() > 1;
                operation.arguments.push_back(std::move(argument));
                break;
            }
            case 3:
                operation.results.push_back(namedValueType(reader.message(field)));
                break;
            case 4:
                operation.blocks.push_back(block(reader.message(field)));
                break;
            case 5:
                operation.attributes.push_back(valueMapEntry(reader.message(field)));
                break;
            default:
                break;
        }
    }
    // The type is checked after the loop, so it may come after the arguments in the message.
    if (operation.type.empty()) throw ProtoFormatError(0, "an operation without a type");
    return operation;
}

NamedType ModelDecoder::namedValueType(ProtoReader reader) {
    NamedType named;
    Field field;
    // typed records that field 2 appeared. Name and type are both required, and the name in the
    // error text is cut to 64 characters.
    bool typed = false;
    while (reader.next(field)) {
        if (field.number == 1) named.name = reader.stringValue(field);
        if (field.number == 2) {
            named.type = valueType(reader.message(field));
            typed = true;
        }
    }
    if (named.name.empty()) throw ProtoFormatError(0, "a value declaration without a name");
    if (!typed) throw ProtoFormatError(0, "value " + named.name.substr(0, 64) + " has no type");
    return named;
}

// Each of fields 1 to 5 replaces any type set earlier, so the last member of the type oneof wins;
// list, tuple, dict and state types decode their parts through valueType again.
Type ModelDecoder::valueType(ProtoReader reader) {
    std::optional<Type> type;
    Field field;
    while (reader.next(field)) {
        switch (field.number) {
            case 1:
                type = tensorType(reader.message(field));
                break;
            case 2: {
                ProtoReader list = reader.message(field);
                std::optional<Type> element;
                std::optional<int64_t> length;
                Field inner;
                while (list.next(inner)) {
                    if (inner.number == 1) element = valueType(list.message(inner));
                    // length stays nullopt when the dimension message is absent or unknown, giving
                    // a list of unknown length.
                    if (inner.number == 2) length = dimension(list.message(inner));
                }
                if (!element) reader.fail(field, "a list type without an element type");
                type = Type::list(std::move(*element), length);
                break;
            }
            case 3: {
                ProtoReader tuple = reader.message(field);
                std::vector<Type> members;
                Field inner;
                while (tuple.next(inner))
                    if (inner.number == 1) members.push_back(valueType(tuple.message(inner)));
                // A tuple message with no member fields gives an empty tuple.
                type = Type::tuple(std::move(members));
                break;
            }
            case 4: {
                ProtoReader dict = reader.message(field);
                std::optional<Type> key;
                std::optional<Type> valueType_;
                Field inner;
                while (dict.next(inner)) {
                    if (inner.number == 1) key = valueType(dict.message(inner));
                    if (inner.number == 2) valueType_ = valueType(dict.message(inner));
                }
                if (!key || !valueType_) reader.fail(field, "a dictionary type without key or value type");
                type = Type::dict(std::move(*key), std::move(*valueType_));
                break;
            }
            case 5: {
                ProtoReader state = reader.message(field);
                std::optional<Type> wrapped;
                Field inner;
                while (state.next(inner))
                    if (inner.number == 1) wrapped = valueType(state.message(inner));
                // Only a tensor can be wrapped in a state; a state of a list, or of nothing, is
                // refused.
                if (!wrapped || !wrapped->isTensor())
                    reader.fail(field, "a state type must wrap a tensor type");
                type = Type::state(std::move(*wrapped));
                break;
            }
            default:
                break;
        }
    }
    if (!type) throw ProtoFormatError(0, "an empty value type");
    return std::move(*type);
}

Type ModelDecoder::tensorType(ProtoReader reader) {
    std::optional<DataType> dataType;
    // rank defaults to 0, so a tensor with neither a rank nor dimensions describes a scalar; a
    // rank that disagrees with the number of listed dimensions is refused after the loop.
    int64_t rank = 0;
    Shape shape;
    Field field;
    while (reader.next(field)) {
        switch (field.number) {
            case 1: {
                const uint64_t code = reader.uint64Value(field);
                dataType = dataTypeFromProto(code);
                if (!dataType)
                    throw ProgramError::unsupportedFeature("data type code " + std::to_string(code));
                break;
            }
            case 2:
                rank = reader.int64Value(field);
                break;
            case 3:
                // The cap is checked before each push, so at most maxRank dimensions are stored;
                // e.g. with maxRank 5 the sixth dimension fails.
                if (shape.size() >= static_cast<size_t>(options_.limits.maxRank))
                    reader.fail(field,
                                "more than " + std::to_string(options_.limits.maxRank) + " dimensions");
                // An unknown dimension is stored as kUnknownDimension.
                shape.push_back(dimension(reader.message(field)).value_or(program::kUnknownDimension));
                break;
            default:
                break;
        }
    }
    if (!dataType) throw ProtoFormatError(0, "a tensor type without a data type");
    // A negative rank is reported as an unsupported feature, not as a format error.
    if (rank < 0) throw ProgramError::unsupportedFeature("tensor of unknown rank");
    if (static_cast<uint64_t>(rank) != shape.size())
        throw ProtoFormatError(0, "tensor type of rank " + std::to_string(rank) + " lists " +
                                      std::to_string(shape.size()) + " dimensions");
    return Type::tensor(*dataType, std::move(shape));
}

std::optional<int64_t> ModelDecoder::dimension(ProtoReader reader) {
    std::optional<int64_t> size;
    bool known = false;
    Field field;
    while (reader.next(field)) {
        // Field 1 is a constant size and field 2 an unknown one; the last of them wins. A constant
        // above maxTensorElements is refused before the cast, so the stored size is at most that
        // limit.
        if (field.number == 1) {
            ProtoReader constant = reader.message(field);
            Field inner;
            uint64_t value = 0;
            while (constant.next(inner))
                if (inner.number == 1) value = constant.uint64Value(inner);
            if (value > static_cast<uint64_t>(options_.limits.maxTensorElements))
                reader.fail(field, "dimension " + std::to_string(value) + " is too large");
            size = static_cast<int64_t>(value);
            known = true;
        } else if (field.number == 2) {
            ProtoReader unknown = reader.message(field);
            Field inner;
            // An unknown dimension whose field 1 is true means variadic rank, which is refused; a
            // false or missing flag is an ordinary unknown size.
            while (unknown.next(inner))
                if (inner.number == 1 && unknown.boolValue(inner))
                    throw ProgramError::unsupportedFeature("a dimension of variadic rank");
            size.reset();
            known = false;
        }
    }
    // The result is nullopt for an unknown dimension and for an empty message.
    return known ? size : std::nullopt;
}

NamedValue ModelDecoder::valueMapEntry(ProtoReader reader) {
    NamedValue named;
    bool hasValue = false;
    Field field;
    while (reader.next(field)) {
        if (field.number == 1) named.name = reader.stringValue(field);
        if (field.number == 2) {
            named.value = value(reader.message(field));
            hasValue = true;
        }
    }
    // Both the name and the value are required; repeated fields keep the last value.
    if (named.name.empty() || !hasValue) throw ProtoFormatError(0, "an attribute without a name or value");
    return named;
}

Value ModelDecoder::value(ProtoReader reader) {
    Value result;
    bool typed = false;
    std::optional<ProtoReader> immediate;
    // immediate and blob exclude each other: each clears the other, so the later of fields 3 and 5
    // decides how the value is stored.
    std::optional<ProtoReader> blob;
    Field field;
    Field immediateField;
    while (reader.next(field)) {
        switch (field.number) {
            case 2:
                result.type = valueType(reader.message(field));
                typed = true;
                break;
            case 3:
                immediate = reader.message(field);
                immediateField = field;
                blob.reset();
                break;
            case 5:
                blob = reader.message(field);
                immediate.reset();
                break;
            default:
                break;
        }
    }
    // The type is required because both the weight-file checks and immediate decoding compare the
    // contents with it; it may appear anywhere in the message, since those checks run after the
    // loop.
    if (!typed) throw ProtoFormatError(0, "a value without a type");
    if (blob) {
        // A weight-file reference must describe a fixed-shape tensor whose element count stays
        // within maxTensorElements and whose element type has a blob type code; only the path and
        // offset are recorded here, no tensor data is read.
        if (!result.type.isTensor() || !result.type.hasFixedShape())
            throw ProtoFormatError(0, "a weight-file value needs a tensor type of fixed shape");
        if (!program::elementCount(result.type.shape, options_.limits.maxTensorElements))
            throw ProtoFormatError(0, "a weight-file value with too many elements");
        if (!program::blobTypeCode(result.type.dataType))
            throw ProtoFormatError(0, "element type " + std::string(program::rawValue(result.type.dataType)) +
                                          " cannot be stored in a weight file");
        program::BlobReference reference;
        Field inner;
        while (blob->next(inner)) {
            if (inner.number == 1) reference.path = blob->stringValue(inner);
            if (inner.number == 2) reference.offset = blob->uint64Value(inner);
        }
        if (reference.path.empty()) throw ProtoFormatError(0, "a weight-file value without a file name");
        result.blob = std::move(reference);
        return result;
    }
    if (!immediate) throw ProtoFormatError(0, "a value without contents");
    immediateValue(*immediate, result);
    return result;
}

void ModelDecoder::immediateValue(ProtoReader reader, Value& value) {
    Field field;
    bool set = false;
    while (reader.next(field)) {
        switch (field.number) {
            case 1:
                // A tensor payload is only accepted for a tensor type, and decoding it clears any
                // list, tuple or dict elements set by an earlier field.
                if (!value.type.isTensor()) reader.fail(field, "a tensor value for " + toString(value.type));
                value.tensor = tensorValue(reader.message(field), value.type, field);
                value.elements.clear();
                set = true;
                break;
            case 2:
            case 3: {
                // Fields 2 and 3 share one path: a tuple (2) must meet a tuple type and a list (3)
                // a list type, and each member is decoded as a full value carrying its own type.
                const bool tuple = field.number == 2;
                if (value.type.kind != (tuple ? Type::Kind::tuple : Type::Kind::list))
                    reader.fail(field, std::string(tuple ? "a tuple" : "a list") + " value for " +
                                           toString(value.type));
                value.elements.clear();
                ProtoReader members = reader.message(field);
                Field inner;
                while (members.next(inner))
                    if (inner.number == 1) value.elements.push_back(this->value(members.message(inner)));
                // Members are compared with the declared type by type equality; e.g. a two-member
                // tuple type needs exactly two elements, each equal to its member type in order.
                if (tuple) {
                    if (value.elements.size() != value.type.members.size())
                        reader.fail(field, "tuple value of the wrong length");
                    for (size_t i = 0; i < value.elements.size(); ++i)
                        if (!(value.elements[i].type == value.type.members[i]))
                            reader.fail(field, "tuple member of the wrong type");
                } else {
                    // A list of known length must match it exactly, while an unknown length
                    // accepts any count, zero included; every element must equal members[0], the
                    // element type.
                    if (value.type.listLength &&
                        static_cast<int64_t>(value.elements.size()) != *value.type.listLength)
                        reader.fail(field, "list value of the wrong length");
                    for (const Value& element : value.elements)
                        if (!(element.type == value.type.members[0]))
                            reader.fail(field, "list element of the wrong type");
                }
                set = true;
                break;
            }
            case 4: {
                if (value.type.kind != Type::Kind::dict)
                    reader.fail(field, "a dictionary value for " + toString(value.type));
                // Dictionary entries are flattened into elements as alternating key and value, so
                // n entries give 2n elements; members[0] and members[1] are the key and value
                // types.
                value.elements.clear();
                ProtoReader pairs = reader.message(field);
                Field pairField;
                while (pairs.next(pairField)) {
                    if (pairField.number != 1) continue;
                    ProtoReader pair = pairs.message(pairField);
                    std::optional<Value> key;
                    std::optional<Value> mapped;
                    Field inner;
                    while (pair.next(inner)) {
                        if (inner.number == 1) key = this->value(pair.message(inner));
                        if (inner.number == 2) mapped = this->value(pair.message(inner));
                    }
                    if (!key || !mapped) pairs.fail(pairField, "a dictionary entry without key or value");
                    if (!(key->type == value.type.members[0]) || !(mapped->type == value.type.members[1]))
                        pairs.fail(pairField, "a dictionary entry of the wrong type");
                    value.elements.push_back(std::move(*key));
                    value.elements.push_back(std::move(*mapped));
                }
                set = true;
                break;
            }
            default:
                break;
        }
    }
    // A message with none of fields 1 to 4 is refused.
    if (!set) throw ProtoFormatError(0, "an empty immediate value");
}

Tensor ModelDecoder::tensorValue(ProtoReader reader, const Type& type, const Field& at) {
    if (!type.hasFixedShape())
        reader.fail(at, "an immediate tensor of type " + toString(type) + " needs a fixed shape");
    // A missing count is reported as too many elements; total is the count as unsigned, e.g. shape
    // [2, 3] gives 6.
    const auto count = program::elementCount(type.shape, options_.limits.maxTensorElements);
    if (!count) reader.fail(at, "tensor " + toString(type) + " has too many elements");
    const DataType dataType = type.dataType;
    const auto total = static_cast<uint64_t>(*count);

    Field field;
    std::optional<Tensor> result;
    while (reader.next(field)) {
        // Fields 1 to 7 each hold the values in one encoding and others are skipped. Each such
        // field decodes a fresh tensor that replaces any earlier result.
        if (field.number < 1 || field.number > 7) continue;
        ProtoReader values = reader.message(field);
        Field inner;
        if (field.number == 4) {
            if (dataType != DataType::string) reader.fail(field, "strings for " + toString(type));
            std::vector<std::string> strings;
            while (values.next(inner)) {
                if (inner.number != 1) continue;
                // The count is checked before each push, so at most total strings are stored; a
                // shortfall is caught after the loop.
                if (strings.size() >= total)
                    values.fail(inner, "more strings than " + toString(type) + " holds");
                strings.push_back(values.stringValue(inner));
            }
            if (strings.size() != total)
                reader.fail(field, "fewer strings than " + toString(type) + " holds");
            result = Tensor::strings(type.shape, std::move(strings));
            continue;
        }
        if (dataType == DataType::string) reader.fail(field, "numbers given for a string tensor");
        // Every element takes at least one bit of the message, so a claim of more elements than that is
        // refused before anything is allocated for it.
        if (total / 8 > field.payload.size())
            reader.fail(field, "too few bytes for the values of " + toString(type));
        // The tensor starts zero-filled at its final size and index counts the elements written so
        // far. raw is null only for an empty tensor, where tooMany stops any write first because
        // index 0 is already at total 0.
        Tensor tensor = Tensor::zeros(dataType, type.shape);
        uint64_t index = 0;
        auto* raw = tensor.elementCount() == 0 ? nullptr : static_cast<uint8_t*>(tensor.mutableRawData());
        auto tooMany = [&] {
            if (index >= total) values.fail(inner, "more values than " + toString(type) + " holds");
        };
        // Numbers are narrowed to the element type; e.g. 1.0 for a float16 element is stored as
        // the half-precision bits from floatToHalf. Integer, boolean and sub-byte element types
        // refuse floating-point values.
        auto storeFloat = [&](double number) {
            tooMany();
            const auto i = static_cast<size_t>(index++);
            switch (dataType) {
                case DataType::float16:
                    reinterpret_cast<uint16_t*>(raw)[i] = program::floatToHalf(static_cast<float>(number));
                    break;
                case DataType::bfloat16:
                    reinterpret_cast<uint16_t*>(raw)[i] =
                        program::floatToBfloat16(static_cast<float>(number));
                    break;
                case DataType::float32:
                    reinterpret_cast<float*>(raw)[i] = static_cast<float>(number);
                    break;
                case DataType::float64:
                    reinterpret_cast<double*>(raw)[i] = number;
                    break;
                default:
                    values.fail(inner, "floating-point values for " + toString(type));
            }
        };
        // Integers for a floating-point type are passed to storeFloat; index is stepped back first
        // because storeFloat advances it again, so each number still takes exactly one slot.
        auto storeInteger = [&](int64_t number) {
            tooMany();
            const auto i = static_cast<size_t>(index++);
            if (isFloatingPoint(dataType)) {
                --index;
                storeFloat(static_cast<double>(number));
                return;
            }
            // The range is checked before any narrowing cast, so e.g. 300 for uint8 is refused
            // instead of wrapping to 44.
            if (!fitsInteger(dataType, number))
                values.fail(inner, std::to_string(number) + " is out of range for " + toString(type));
            // Signed and unsigned types of one width share a store that writes the
            // two's-complement bits; e.g. -1 for int16 is stored as 0xFFFF.
            switch (dataType) {
                case DataType::boolean:
                case DataType::int8:
                case DataType::uint8:
                    raw[i] = static_cast<uint8_t>(number);
                    break;
                case DataType::int16:
                case DataType::uint16:
                    reinterpret_cast<uint16_t*>(raw)[i] = static_cast<uint16_t>(number);
                    break;
                case DataType::int32:
                case DataType::uint32:
                    reinterpret_cast<uint32_t*>(raw)[i] = static_cast<uint32_t>(number);
                    break;
                case DataType::int64:
                case DataType::uint64:
                    reinterpret_cast<uint64_t*>(raw)[i] = static_cast<uint64_t>(number);
                    break;
                default:
                    // Sub-byte types are packed by packSubByte at element index i; any other type
                    // is refused.
                    if (!isSubByte(dataType)) values.fail(inner, "integer values for " + toString(type));
                    program::packSubByte(raw, dataType, i, static_cast<uint32_t>(number));
                    break;
            }
        };
        while (values.next(inner)) {
            if (inner.number != 1) continue;
            // The outer field number selects how the repeated values are encoded: 1 float bits, 2
            // int32 varints, 3 booleans, 5 int64 varints, 6 double bits, 7 raw bytes; strings (4)
            // were handled above.
            switch (field.number) {
                case 1:
                    // The fixed32 bits are copied into a float with memcpy, so they are read as an
                    // IEEE float and not converted as an integer.
                    values.forEachFixed32(inner, [&](uint32_t bits) {
                        float number;
                        std::memcpy(&number, &bits, sizeof number);
                        storeFloat(number);
                    });
                    break;
                case 2:
                    values.forEachVarint(inner, [&](uint64_t number) {
                        // The varint is cut to 32 bits and read as signed, so a negative int32
                        // sent as a ten-byte varint comes back as its value; e.g.
                        // 0xFFFFFFFFFFFFFFFF gives -1.
                        storeInteger(static_cast<int32_t>(static_cast<uint32_t>(number)));
                    });
                    break;
                case 3:
                    values.forEachVarint(inner, [&](uint64_t number) {
                        if (dataType != DataType::boolean)
                            values.fail(inner, "booleans for " + toString(type));
                        // Booleans are only accepted for boolean tensors, and any nonzero varint
                        // is stored as 1.
                        storeInteger(number != 0 ? 1 : 0);
                    });
                    break;
                case 5:
                    values.forEachVarint(inner, [&](uint64_t number) {
                        // uint64 elements are written straight from the varint; every other type
                        // goes through storeInteger, which reads the varint as int64_t.
                        if (dataType == DataType::uint64) {
                            tooMany();
                            reinterpret_cast<uint64_t*>(raw)[index++] = number;
                        } else {
                            storeInteger(static_cast<int64_t>(number));
                        }
                    });
                    break;
                case 6:
                    values.forEachFixed64(inner, [&](uint64_t bits) {
                        double number;
                        std::memcpy(&number, &bits, sizeof number);
                        storeFloat(number);
                    });
                    break;
                case 7: {
                    const auto bytes = values.bytesValue(inner);
                    // Raw bytes must give the whole tensor in one piece: exactly
                    // storageBytes(dataType, total) bytes with nothing written before; e.g. 6
                    // float32 elements need 24 bytes.
                    const auto expected = program::storageBytes(dataType, total);
                    if (!expected || bytes.size() != *expected || index != 0)
                        values.fail(inner,
                                    std::to_string(bytes.size()) + " bytes given for " + toString(type));
                    if (!bytes.empty()) std::memcpy(raw, bytes.data(), bytes.size());
                    // Boolean bytes are normalised to 0 or 1 after the copy, matching what
                    // storeInteger writes.
                    if (dataType == DataType::boolean)
                        for (size_t i = 0; i < bytes.size(); ++i)
                            raw[i] = raw[i] != 0 ? 1 : 0;
                    // Setting index to total makes the count check after the loop pass for the
                    // raw-bytes form.
                    index = total;
                    break;
                }
                default:
                    break;
            }
        }
        // Each values field must fill the tensor exactly; too few values fail here, while too many
        // already failed inside tooMany.
        if (index != total) reader.fail(field, std::to_string(index) + " values given for " + toString(type));
        result = std::move(tensor);
    }
    // Having no values field is accepted only for an empty tensor, which is returned as an empty
    // string tensor or a zero tensor of the declared shape.
    if (!result) {
        if (total != 0) reader.fail(at, "no values given for " + toString(type));
        result = dataType == DataType::string ? Tensor::strings(type.shape, {})
                                              : Tensor::zeros(dataType, type.shape);
    }
    return std::move(*result);
}

}  // namespace platform::ml::package::decoding
