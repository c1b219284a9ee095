/*
 * Reads typed literals in two steps. parsePayloadNode turns tokens into a flat tree of
 * PayloadNodes linked by index (first child, last child, next sibling), bounded by the literal
 * node limit and the nesting limit. interpret and interpretTensor then check that tree against the
 * literal's parsed Type and build the Value, with storeElement converting each scalar leaf under
 * range checks. Nested typed values and BLOBFILE references are kept beside the tree in Payload
 * and reached through a node's extra index. parseInformationalValue runs the same parse leniently
 * and can step over a value it cannot read.
 */
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/ml/program/NumericConversion.hpp"
#include "platform/ml/program/Parser+Internal.hpp"
#include "platform/ml/program/ProgramError.hpp"

namespace platform::ml::program::parsing {

// The magnitude is read as an unsigned 64-bit number and negated in 128 bits, so
// "-0x8000000000000000" yields INT64_MIN, and any magnitude above UINT64_MAX fails.
std::optional<Int128> parseIntegerText(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // "0x" alone is not taken as hex; read as decimal, it leaves "x" unread and fails.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    uint64_t magnitude = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    // The whole text must be consumed, so "12abc" is rejected.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    const Int128 value = static_cast<Int128>(magnitude);
    return negative ? -value : value;
}

namespace {

std::optional<double> parseFloatText(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    double value = 0;
    // "nan" in any letter case becomes NaN; any other special word becomes infinity, and the sign
    // is applied at the end.
    if (isSpecialFloatWord(text)) {
        value = equalsIgnoringCase(text, "nan") ? std::numeric_limits<double>::quiet_NaN()
                                                : std::numeric_limits<double>::infinity();
    } else {
        auto format = std::chars_format::general;
        // from_chars in hex format takes no prefix, so 0x is removed first: "0x1p-2" reads as
        // 0.25.
        if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
            format = std::chars_format::hex;
            text.remove_prefix(2);
        }
        const auto result = std::from_chars(text.data(), text.data() + text.size(), value, format);
        if (result.ptr != text.data() + text.size()) return std::nullopt;
        if (result.ec == std::errc::result_out_of_range) {
            // Too large becomes infinity, too small zero (from_chars leaves the value unchanged).
            const auto exponentAt = text.find_first_of("eEpP");
            // A '-' right after the exponent letter marks the too-small case: "1e400" gives
            // infinity and "1e-400" gives zero.
            const bool large = !(exponentAt != std::string_view::npos && exponentAt + 1 < text.size() &&
                                 text[exponentAt + 1] == '-');
            value = large ? std::numeric_limits<double>::infinity() : 0.0;
        } else if (result.ec != std::errc()) {
            return std::nullopt;
        }
    }
    return negative ? -value : value;
}

}  // namespace

int32_t Parser::addNode(Payload& payload, PayloadNode node, const Token& at) {
    // The count is checked before the push, so the tree never holds more than maxLiteralNodes
    // nodes.
    if (static_cast<int64_t>(payload.nodes.size()) >= options_.limits.maxLiteralNodes)
        fail(at, "literal too large");
    node.location = at.location;
    payload.nodes.push_back(node);
    return static_cast<int32_t>(payload.nodes.size() - 1);
}

// Appends in constant time through lastChild and keeps the children in text order.
void Parser::appendChild(Payload& payload, int32_t parent, int32_t child) {
    auto& node = payload.nodes[static_cast<size_t>(parent)];
    if (node.lastChild < 0) {
        node.firstChild = child;
    } else {
        payload.nodes[static_cast<size_t>(node.lastChild)].nextSibling = child;
    }
    payload.nodes[static_cast<size_t>(parent)].lastChild = child;
    ++payload.nodes[static_cast<size_t>(parent)].childCount;
}

int32_t Parser::parsePayloadNode(Payload& payload) {
    const Token token = peek();
    using Kind = PayloadNode::Kind;
    switch (token.kind) {
        case Token::Kind::integer:
            return addNode(payload, PayloadNode::make(Kind::integer, take().text), token);
        case Token::Kind::floating:
            return addNode(payload, PayloadNode::make(Kind::floating, take().text), token);
        case Token::Kind::string:
            return addNode(payload, PayloadNode::make(Kind::string, take().text), token);
        case Token::Kind::identifier: {
            // Literal true and false become booleans; special float words become floating leaves,
            // whose text parseFloatText reads later.
            if (token.text == "true" || token.text == "false")
                return addNode(payload, PayloadNode::make(Kind::boolean, take().text), token);
            if (isSpecialFloatWord(token.text))
                return addNode(payload, PayloadNode::make(Kind::floating, take().text), token);
            // BLOBFILE(path = …, offset = …) takes exactly two fields in either order. A repeated
            // or unknown key fails, so both fields are set after the loop.
            if (token.text == "BLOBFILE" && peek(1).is('(')) {
                const Token at = take();
                take();
                std::optional<std::string> path;
                std::optional<uint64_t> offset;
                for (int i = 0; i < 2; ++i) {
                    const Token key = expectIdentifier("'path' or 'offset'");
                    expect('=', "after " + describe(key));
                    const Value value = parseTypedValue();
                    if (key.text == "path" && !path) {
                        path = value.stringValue();
                        if (!path) failInvalid(key.location, "BLOBFILE path must be a string");
                    } else if (key.text == "offset" && !offset) {
                        // The offset must be an integer scalar. A uint64 offset is read from the
                        // raw data to keep its whole range, and other integer types must not be
                        // negative.
                        if (!value.hasData() || !value.type.isScalar() || !isInteger(value.type.dataType))
                            failInvalid(key.location, "BLOBFILE offset must be an integer");
                        const int64_t number = value.tensor.elementAsInt64(0);
                        if (number < 0 && value.type.dataType != DataType::uint64)
                            failInvalid(key.location, "BLOBFILE offset must not be negative");
                        offset = value.type.dataType == DataType::uint64 ? value.tensor.data<uint64_t>()[0]
                                                                         : static_cast<uint64_t>(number);
                    } else {
                        fail(key, "unexpected " + describe(key) + " in BLOBFILE");
                    }
                    // There is exactly one comma, between the two fields.
                    if (i == 0) expect(',', "between the BLOBFILE fields");
                }
                expect(')', "to close BLOBFILE");
                payload.blobs.push_back(BlobReference{*path, *offset});
                PayloadNode node = PayloadNode::make(Kind::blob, at.text);
                node.extra = static_cast<int32_t>(payload.blobs.size() - 1);
                return addNode(payload, node, at);
            }
            // An identifier followed by '(' or '<' starts a nested typed value; it is parsed fully
            // now, and the node points at it in payload.values.
            if (peek(1).is('(') || peek(1).is('<')) {
                const Token at = token;
                payload.values.push_back(parseTypedValue());
                PayloadNode node = PayloadNode::make(Kind::typedValue, at.text);
                node.extra = static_cast<int32_t>(payload.values.size() - 1);
                return addNode(payload, node, at);
            }
            fail(token, "unexpected " + describe(token) + " in a value");
        }
        case Token::Kind::punctuation: {
            char close;
            Kind kind;
            if (token.is('[')) {
                close = ']';
                kind = Kind::array;
            } else if (token.is('{')) {
                close = '}';
                kind = Kind::braces;
            } else if (token.is('(')) {
                close = ')';
                kind = Kind::parens;
            } else {
                fail(token, "unexpected " + describe(token) + " in a value");
            }
            const Token open = take();
            // The guard limits bracket recursion to maxNestingDepth and undoes its increment when
            // the bracket returns or throws.
            DepthGuard guard(*this, open);
            const int32_t node = addNode(payload, PayloadNode::make(kind, open.text), open);
            // Empty brackets give a node with no children. A comma must be followed by another
            // element, so a trailing comma fails in the recursive call.
            if (!peek().is(close)) {
                while (true) {
                    const int32_t child = parsePayloadNode(payload);
                    appendChild(payload, node, child);
                    if (peek().is(',')) {
                        take();
                        continue;
                    }
                    break;
                }
            }
            expect(close, "to close a value");
            return node;
        }
        default:
            fail(token, "unexpected " + describe(token) + " in a value");
    }
}

// The strict form, in which interpretation errors propagate.
Value Parser::parseTypedValue() {
    bool understood = true;
    return parseTypedValue(true, understood);
}

std::optional<Value> Parser::parseInformationalValue() {
    // The value's extent: up to the ',' or ']' that ends it at bracket depth 0.
    size_t extent = 0;
    int64_t brackets = 0;
    // Scans ahead, at most maxLiteralNodes + 1 tokens, for the token that ends the value: a ',' or
    // ']' at depth 0, the end of input, or a closing bracket that would take the depth below zero.
    // Angle brackets count, so the comma inside tensor<int32, [2]> does not end the value.
    while (extent <= static_cast<size_t>(options_.limits.maxLiteralNodes)) {
        const Token& token = peek(extent);
        if (token.kind == Token::Kind::end || (brackets == 0 && (token.is(',') || token.is(']')))) break;
        if (token.is('(') || token.is('[') || token.is('{') || token.is('<')) ++brackets;
        if ((token.is(')') || token.is(']') || token.is('}') || token.is('>')) && --brackets < 0) break;
        ++extent;
    }
    // The terminator's absolute index in the lookahead buffer and its location are recorded so it
    // can be recognized after a failed parse.
    const size_t terminator = lookaheadStart_ + extent;
    const SourceLocation end = peek(extent).location;
    const int depth = depth_;
    try {
        bool understood = true;
        // Non-strict mode: an invalidProgram error while interpreting returns nothing here, while
        // a syntax error lands in the catch below.
        Value value = parseTypedValue(false, understood);
        if (understood) return value;
        return std::nullopt;
    } catch (const ProgramError&) {
        // Skip to the end of the value, unless the parse already went past it.
        if (lookaheadStart_ > terminator || lookahead_.size() <= terminator ||
            !(lookahead_[terminator].location == end))
            throw;
        // Reached only when the parse stopped short of the terminator and the buffer still holds
        // that same token at that index. Resuming there drops the tokens of the unreadable value,
        // and the nesting depth returns to its value before the attempt.
        lookaheadStart_ = terminator;
        depth_ = depth;
        return std::nullopt;
    }
}

Value Parser::parseTypedValue(bool strict, bool& understood) {
    const Token start = peek();
    DepthGuard guard(*this, start);
    const Type type = parseType();
    if (!peek().is('(')) fail(peek(), "expected '(' after the type of a value, found " + describe(peek()));
    Payload payload;
    // The payload root is the '(' group itself; its children are the written contents.
    const int32_t root = parsePayloadNode(payload);
    understood = true;
    try {
        const auto& node = payload.nodes[static_cast<size_t>(root)];
        Value value;
        // For a tuple the root group is normally the tuple itself, as in tuple<A, B>(a, b). A lone
        // parenthesized child is unwrapped only for tuples with other than one member, so
        // tuple<A>((x)) reads (x) as its member.
        if (type.kind == Type::Kind::tuple) {
            // Also accepted: the members in a parenthesized group of their own, `tuple<A, B>((a, b))`.
            const bool grouped =
                type.members.size() != 1 && node.childCount == 1 &&
                payload.nodes[static_cast<size_t>(node.firstChild)].kind == PayloadNode::Kind::parens;
            value = interpret(type, payload, grouped ? node.firstChild : root, start.location);
        } else if (node.childCount == 1) {
            value = interpret(type, payload, node.firstChild, start.location);
        } else if (node.childCount == 0 && type.isTensor() &&
                   elementCount(type.shape) == std::optional<int64_t>(0)) {
            // Empty parentheses are accepted only for a tensor whose element count is zero, such
            // as tensor<fp32, [0, 3]>(), which gives an allocated tensor with no elements.
            value.type = type;
            value.tensor = Tensor::allocate(type.dataType, type.shape);
        } else {
            failInvalid(start.location, "expected one value for " + toString(type));
        }
        value.location = start.location;
        return value;
    } catch (const ProgramError& error) {
        // In non-strict mode only invalidProgram errors become understood = false; other error
        // kinds, and syntax errors raised before the try, still propagate.
        if (strict || error.kind() != ProgramError::Kind::invalidProgram) throw;
        understood = false;
        return Value{};
    }
}

Value Parser::interpret(const Type& type, const Payload& payload, int32_t nodeIndex,
                        SourceLocation at) const {
    const auto& node = payload.nodes[static_cast<size_t>(nodeIndex)];
    if (node.kind == PayloadNode::Kind::typedValue) {
        const Value& value = payload.values[static_cast<size_t>(node.extra)];
        // A nested typed value must match the expected type: the same kind, and for tensors the
        // same element type and rank, with each known size equal. An expected tensor<fp32, [-1,
        // 2]> accepts tensor<fp32, [5, 2]>, and the value keeps its own, more specific type.
        bool fits = value.type.kind == type.kind;
        if (fits && type.isTensor()) {
            fits = value.type.dataType == type.dataType && value.type.shape.size() == type.shape.size();
            for (size_t i = 0; fits && i < type.shape.size(); ++i)
                fits = type.shape[i] < 0 || type.shape[i] == value.type.shape[i];
        } else if (fits) {
            fits = value.type == type;
        }
        if (!fits)
            failInvalid(node.location,
                        toString(value.type) + " given where " + toString(type) + " is expected");
        return value;
    }
    Value value;
    value.type = type;
    value.location = node.location;
    // Visits the node's children in order by following nextSibling until it reaches -1.
    auto children = [&](auto&& visit) {
        for (int32_t child = node.firstChild; child >= 0;
             child = payload.nodes[static_cast<size_t>(child)].nextSibling)
            visit(child);
    };
    switch (type.kind) {
        case Type::Kind::tensor:
            return interpretTensor(type, payload, nodeIndex, at);
        case Type::Kind::state:
            failInvalid(node.location, "a state cannot be written as a value");
        case Type::Kind::tuple: {
            // A tuple may be written in parentheses or square brackets, with one child per member,
            // and each child is read against its member type.
            if (node.kind != PayloadNode::Kind::parens && node.kind != PayloadNode::Kind::array)
                failInvalid(node.location, "expected a parenthesized tuple for " + toString(type));
            if (static_cast<size_t>(node.childCount) != type.members.size())
                failInvalid(node.location, "tuple value has " + std::to_string(node.childCount) +
                                               " members, " + toString(type) + " has " +
                                               std::to_string(type.members.size()));
            size_t member = 0;
            children([&](int32_t child) {
                value.elements.push_back(interpret(type.members[member++], payload, child, at));
            });
            return value;
        }
        case Type::Kind::list: {
            if (node.kind != PayloadNode::Kind::parens && node.kind != PayloadNode::Kind::array)
                failInvalid(node.location, "expected a list for " + toString(type));
            // A list type with a fixed length needs exactly that many elements; each element is
            // read against the single element type.
            if (type.listLength && *type.listLength != node.childCount)
                failInvalid(node.location, "list value length differs from " + toString(type));
            children([&](int32_t child) {
                value.elements.push_back(interpret(type.members[0], payload, child, at));
            });
            return value;
        }
        case Type::Kind::dict: {
            if (node.kind != PayloadNode::Kind::braces)
                failInvalid(node.location, "expected {{key, value}, …} for " + toString(type));
            // Dict entries are {key, value} pairs, flattened into elements as key, value, key,
            // value: {{1, 2}, {3, 4}} gives [1, 2, 3, 4].
            children([&](int32_t child) {
                const auto& pair = payload.nodes[static_cast<size_t>(child)];
                if (pair.kind != PayloadNode::Kind::braces || pair.childCount != 2)
                    failInvalid(pair.location, "expected a {key, value} pair");
                value.elements.push_back(interpret(type.members[0], payload, pair.firstChild, at));
                value.elements.push_back(
                    interpret(type.members[1], payload,
                              payload.nodes[static_cast<size_t>(pair.firstChild)].nextSibling, at));
            });
            return value;
        }
    }
    // Reached only for a type kind that the switch does not handle.
    failInvalid(node.location, "unknown type");
}

Value Parser::interpretTensor(const Type& type, const Payload& payload, int32_t nodeIndex,
                              SourceLocation) const {
    const auto& node = payload.nodes[static_cast<size_t>(nodeIndex)];
    Value value;
    value.type = type;
    value.location = node.location;
    const auto& limits = options_.limits;

    // A BLOBFILE keeps only its reference here. The shape must be fixed and within the element
    // limit, and the element type must be one a weight file can store.
    if (node.kind == PayloadNode::Kind::blob) {
        if (!type.hasFixedShape()) failInvalid(node.location, "a BLOBFILE value needs a fixed shape");
        if (!elementCount(type.shape, limits.maxTensorElements))
            failInvalid(node.location, "tensor " + toString(type) + " has too many elements");
        if (!blobTypeCode(type.dataType))
            failInvalid(node.location, "element type " + std::string(rawValue(type.dataType)) +
                                           " cannot be stored in a weight file");
        value.blob = payload.blobs[static_cast<size_t>(node.extra)];
        return value;
    }

    // Collect the leaves, checking the bracket structure against the shape.
    const size_t rank = type.shape.size();
    Shape shape = type.shape;
    std::vector<int32_t> leaves;
    // A scalar tensor takes exactly one scalar leaf.
    if (rank == 0) {
        if (!node.isScalar()) failInvalid(node.location, "expected a single element for " + toString(type));
        leaves.push_back(nodeIndex);
    } else {
        bool nested = true;
        // Each level must be a square-bracket array whose child count matches that dimension. An
        // unknown dimension takes the first count seen at its level, and later arrays there must
        // agree, so tensor<int32, [-1, 2]>([[1, 2], [3, 4], [5, 6]]) gets shape [3, 2]. At the
        // last level every child must be a scalar.
        auto visit = [&](auto&& self, int32_t index, size_t level) -> void {
            if (!nested) return;
            const auto& current = payload.nodes[static_cast<size_t>(index)];
            if (current.kind != PayloadNode::Kind::array) {
                nested = false;
                return;
            }
            if (shape[level] < 0) shape[level] = current.childCount;
            if (shape[level] != current.childCount) {
                nested = false;
                return;
            }
            for (int32_t child = current.firstChild; child >= 0 && nested;
                 child = payload.nodes[static_cast<size_t>(child)].nextSibling) {
                if (level + 1 == rank) {
                    if (!payload.nodes[static_cast<size_t>(child)].isScalar()) {
                        nested = false;
                        return;
                    }
                    leaves.push_back(child);
                } else {
                    self(self, child, level + 1);
                }
            }
        };
        visit(visit, nodeIndex, 0);
        // With tensor<int32, [-1, -1]>([]) the outer size becomes 0 and the inner one is never
        // visited, so it is set to 0 here.
        if (nested) {
            // A zero size at an outer level leaves the inner unknown sizes undetermined.
            for (auto& size : shape)
                if (size < 0) size = 0;
        } else {
            // Also accepted: all elements in one flat list.
            leaves.clear();
            // The nested walk may already have filled in sizes, so the declared shape is restored.
            // A flat list needs a count from elementCount equal to its child count, as in
            // tensor<int32, [2, 2]>([1, 2, 3, 4]).
            shape = type.shape;
            const auto expected = elementCount(type.shape, limits.maxTensorElements);
            bool flat = node.kind == PayloadNode::Kind::array && expected && *expected == node.childCount;
            for (int32_t child = node.firstChild; flat && child >= 0;
                 child = payload.nodes[static_cast<size_t>(child)].nextSibling) {
                if (!payload.nodes[static_cast<size_t>(child)].isScalar()) flat = false;
                leaves.push_back(child);
            }
            if (!flat) failInvalid(node.location, "the elements do not match the shape of " + toString(type));
        }
    }
    // The final check ties the resolved shape to the number of leaves collected and bounds it by
    // maxTensorElements.
    const auto count = elementCount(shape, limits.maxTensorElements);
    if (!count || *count != static_cast<int64_t>(leaves.size()))
        failInvalid(node.location, "the elements do not match the shape of " + toString(type));
    // The value's type records the sizes resolved from the literal.
    value.type.shape = shape;

    if (type.dataType == DataType::string) {
        std::vector<std::string> strings(leaves.size());
        for (size_t i = 0; i < leaves.size(); ++i)
            storeElement(DataType::string, nullptr, &strings, static_cast<int64_t>(i),
                         payload.nodes[static_cast<size_t>(leaves[i])]);
        value.tensor = Tensor::strings(shape, std::move(strings));
        return value;
    }
    // Starting from zeros matters for sub-byte types, because packSubByte ORs bits into place.
    Tensor tensor = Tensor::zeros(type.dataType, shape);
    for (size_t i = 0; i < leaves.size(); ++i)
        storeElement(type.dataType, &tensor, nullptr, static_cast<int64_t>(i),
                     payload.nodes[static_cast<size_t>(leaves[i])]);
    value.tensor = std::move(tensor);
    return value;
}

void Parser::storeElement(DataType type, Tensor* tensor, std::vector<std::string>* strings, int64_t index,
                          const PayloadNode& leaf) const {
    using Kind = PayloadNode::Kind;
    const auto i = static_cast<size_t>(index);
    const std::string typeName(rawValue(type));
    // String leaves are decoded by the tokenizer's decodeString before they are stored.
    if (type == DataType::string) {
        if (leaf.kind != Kind::string) failInvalid(leaf.location, "expected a string");
        (*strings)[i] = Tokenizer::decodeString(leaf.text);
        return;
    }
    if (type == DataType::boolean) {
        uint8_t bit;
        // Booleans accept true and false, or the integers 0 and 1 written exactly that way.
        if (leaf.kind == Kind::boolean) {
            bit = leaf.text == "true" ? 1 : 0;
        } else if (leaf.kind == Kind::integer && (leaf.text == "0" || leaf.text == "1")) {
            bit = leaf.text == "1" ? 1 : 0;
        } else {
            failInvalid(leaf.location, "expected true or false");
        }
        tensor->mutableData<uint8_t>()[i] = bit;
        return;
    }
    if (isFloatingPoint(type)) {
        if (leaf.kind != Kind::integer && leaf.kind != Kind::floating)
            failInvalid(leaf.location, "expected a number for " + typeName);
        std::optional<double> number;
        // Integers are accepted for floating types and are converted through Int128 to double.
        if (leaf.kind == Kind::integer) {
            const auto integer = parseIntegerText(leaf.text);
            if (integer) number = static_cast<double>(*integer);
        } else {
            number = parseFloatText(leaf.text);
        }
        if (!number)
            failInvalid(leaf.location, "invalid number '" + std::string(leaf.text.substr(0, 40)) + "'");
        switch (type) {
            case DataType::float16:
                tensor->mutableData<uint16_t>()[i] = floatToHalf(static_cast<float>(*number));
                return;
            case DataType::float32:
                tensor->mutableData<float>()[i] = static_cast<float>(*number);
                return;
            case DataType::float64:
                tensor->mutableData<double>()[i] = *number;
                return;
            case DataType::bfloat16:
                tensor->mutableData<uint16_t>()[i] = floatToBfloat16(static_cast<float>(*number));
                return;
            default:
                // Any other floating-point type has no inline form here and is reported as
                // unsupported.
                throw ProgramError::unsupportedFeature("inline " + typeName + " values");
        }
    }
    if (leaf.kind != Kind::integer) failInvalid(leaf.location, "expected an integer for " + typeName);
    const auto integer = parseIntegerText(leaf.text);
    Int128 low = 0, high = 0;
    // These are the allowed ranges per type; the default covers the remaining unsigned types by
    // bit width, so 8 bits gives 0 to 255.
    switch (type) {
        case DataType::int4:
            low = -8, high = 7;
            break;
        case DataType::int8:
            low = INT8_MIN, high = INT8_MAX;
            break;
        case DataType::int16:
            low = INT16_MIN, high = INT16_MAX;
            break;
        case DataType::int32:
            low = INT32_MIN, high = INT32_MAX;
            break;
        case DataType::int64:
            low = INT64_MIN, high = INT64_MAX;
            break;
        case DataType::uint64:
            low = 0, high = UINT64_MAX;
            break;
        default:
            low = 0, high = (Int128{1} << bitWidth(type)) - 1;
            break;
    }
    // A missing result from parseIntegerText, such as a magnitude beyond 64 bits, is also reported
    // as out of range.
    if (!integer || *integer < low || *integer > high)
        failInvalid(leaf.location,
                    "'" + std::string(leaf.text.substr(0, 40)) + "' is out of range for " + typeName);
    const Int128 v = *integer;
    switch (type) {
        case DataType::int8:
            tensor->mutableData<int8_t>()[i] = static_cast<int8_t>(v);
            return;
        case DataType::uint8:
            tensor->mutableData<uint8_t>()[i] = static_cast<uint8_t>(v);
            return;
        case DataType::int16:
            tensor->mutableData<int16_t>()[i] = static_cast<int16_t>(v);
            return;
        case DataType::uint16:
            tensor->mutableData<uint16_t>()[i] = static_cast<uint16_t>(v);
            return;
        case DataType::int32:
            tensor->mutableData<int32_t>()[i] = static_cast<int32_t>(v);
            return;
        case DataType::uint32:
            tensor->mutableData<uint32_t>()[i] = static_cast<uint32_t>(v);
            return;
        case DataType::int64:
            tensor->mutableData<int64_t>()[i] = static_cast<int64_t>(v);
            return;
        case DataType::uint64:
            tensor->mutableData<uint64_t>()[i] = static_cast<uint64_t>(v);
            return;
        default:
            // Sub-byte types are packed at the element index. A negative int4 such as -1 is passed
            // as 0xFFFFFFFF, and packSubByte keeps its low four bits, 0xF, which unpackSubByte
            // reads back as -1.
            packSubByte(tensor->mutableData<uint8_t>(), type, static_cast<uint64_t>(index),
                        static_cast<uint32_t>(static_cast<int64_t>(v)));
            return;
    }
}

}  // namespace platform::ml::program::parsing
