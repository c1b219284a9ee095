/*
 * Turns program text into a Program tree by recursive descent over a token stream, and also parses
 * single standalone values. Parser pulls tokens lazily from its tokenizer into a lookahead buffer,
 * so any method can look several tokens ahead before consuming. The nesting runs program →
 * functions → blocks → statements → operation calls → arguments, attributes and types, and each
 * level calls the next. Syntax errors throw through fail as malformed-file errors. Semantic
 * problems such as duplicate names or oversized dimensions throw through failInvalid as
 * invalid-program errors. Nothing is returned on failure.
 */
#include "platform/ml/program/Parser.hpp"

#include <charconv>
#include <utility>

#include "platform/ml/program/Parser+Internal.hpp"
#include "platform/ml/program/ProgramError.hpp"

namespace platform::ml::program {

namespace parsing {

namespace {

// True for the five composite type words and for any name that fromRawValue accepts as a DataType;
// parseStatement uses it to tell a leading result declaration from an operation call.
bool isTypeKeyword(std::string_view word) {
    return word == "tensor" || word == "state" || word == "list" || word == "tuple" || word == "dict" ||
           fromRawValue<DataType>(word).has_value();
}

}  // namespace

// Fills the buffer from the tokenizer until it holds at least ahead+1 unconsumed tokens. The
// returned reference points into a vector that can reallocate on a later peek, so the callers here
// copy the token before peeking further.
const Token& Parser::peek(size_t ahead) {
    while (lookahead_.size() - lookaheadStart_ <= ahead)
        lookahead_.push_back(tokenizer_.next());
    return lookahead_[lookaheadStart_ + ahead];
}

// Consumes one token by moving the start index. Once every buffered token is consumed, the buffer
// is reset so it does not grow across the whole file.
Token Parser::take() {
    const Token token = peek();
    ++lookaheadStart_;
    if (lookaheadStart_ == lookahead_.size()) {
        lookahead_.clear();
        lookaheadStart_ = 0;
    }
    return token;
}

void Parser::fail(const Token& at, std::string_view reason) const {
    throw ProgramError::malformedFile(tokenizer_.fileName(), at.location, reason);
}

void Parser::failInvalid(SourceLocation at, std::string_view reason) const {
    throw ProgramError::invalidProgram("", reason).withLocation(tokenizer_.fileName(), at);
}

// Quotes at most the first 40 characters of a token for error messages, so a huge literal cannot
// bloat the text.
std::string describe(const Token& token) {
    if (token.kind == Token::Kind::end) return "end of file";
    return "'" + std::string(token.text.substr(0, 40)) + "'";
}

Token Parser::expect(char punctuation, std::string_view what) {
    const Token token = peek();
    if (!token.is(punctuation))
        fail(token, "expected '" + std::string(1, punctuation) + "' " + std::string(what) + ", found " +
                        describe(token));
    return take();
}

Token Parser::expectIdentifier(std::string_view what) {
    const Token token = peek();
    if (token.kind != Token::Kind::identifier)
        fail(token, "expected " + std::string(what) + ", found " + describe(token));
    return take();
}

void Parser::expectWord(std::string_view word) {
    const Token token = peek();
    if (!token.isIdentifier(word))
        fail(token, "expected '" + std::string(word) + "', found " + describe(token));
    take();
}

// Expects the form program(<version>) [attributes] { functions }, followed by end of input.
Program Parser::parseFile() {
    Program program;
    program.fileName = tokenizer_.fileName();
    expectWord("program");
    expect('(', "after 'program'");
    const Token version = take();
    // Version 1.3 lexes as a floating token, and plain 1 lexes as an integer.
    if (version.kind != Token::Kind::floating && version.kind != Token::Kind::integer)
        fail(version, "expected a program version, found " + describe(version));
    {
        // Splits at the first dot and requires each side to be consumed completely. For example,
        // "1.3" gives major 1 and minor 3, "1" gives minor 0, and "1." or "1.x" fails because the
        // minor text does not parse fully.
        const auto text = version.text;
        const auto point = text.find('.');
        int major = 0, minor = 0;
        const auto majorText = text.substr(0, point);
        auto result = std::from_chars(majorText.data(), majorText.data() + majorText.size(), major);
        bool ok = result.ec == std::errc() && result.ptr == majorText.data() + majorText.size();
        if (point != std::string_view::npos) {
            const auto minorText = text.substr(point + 1);
            result = std::from_chars(minorText.data(), minorText.data() + minorText.size(), minor);
            ok = ok && result.ec == std::errc() && result.ptr == minorText.data() + minorText.size();
        }
        if (!ok) fail(version, "invalid program version " + describe(version));
        // A well-formed version with any major other than 1 is reported as unsupported rather than
        // malformed.
        if (major != 1) throw ProgramError::unsupportedFeature("program version " + std::string(text));
        program.versionMajor = major;
        program.versionMinor = minor;
    }
    expect(')', "after the program version");
    // Program-level attributes pass an empty operation type, which makes parseAttributes use
    // informational values.
    if (peek().is('[')) program.attributes = parseAttributes("");
    expect('{', "to open the program body");
    while (!peek().is('}')) {
        // Without this check, a truncated file would reach parseFunction and fail with a less
        // helpful message about expecting 'func'.
        if (peek().kind == Token::Kind::end) fail(peek(), "missing '}' at the end of the program");
        program.functions.push_back(parseFunction());
    }
    take();
    if (peek().kind != Token::Kind::end)
        fail(peek(), "unexpected " + describe(peek()) + " after the program");
    return program;
}

// Requires the input to hold exactly one typed value, so any trailing token is an error.
Value Parser::parseStandaloneValue() {
    Value value = parseTypedValue();
    if (peek().kind != Token::Kind::end) fail(peek(), "unexpected " + describe(peek()) + " after the value");
    return value;
}

// Expects func name<opset>(parameters) [attributes] { statements } -> (results);. An opset tag
// that opsetFromTag does not resolve throws unsupportedFeature, and the message names the
// function.
Function Parser::parseFunction() {
    Function function;
    function.location = peek().location;
    expectWord("func");
    function.name = std::string(expectIdentifier("a function name").text);
    expect('<', "before the opset");
    const Token opset = expectIdentifier("an opset tag");
    function.opsetTag = std::string(opset.text);
    const auto resolved = opsetFromTag(opset.text);
    if (!resolved)
        throw ProgramError::unsupportedFeature("opset " + function.opsetTag + " (function " + function.name +
                                               ")");
    function.opset = *resolved;
    expect('>', "after the opset");
    function.parameters = parseParameterList();
    if (peek().is('[')) function.attributes = parseAttributes("");
    function.body.location = peek().location;
    parseBlockBody(function.body);
    function.body.outputs = parseResultNames();
    expect(';', "after the function's results");
    return function;
}

// Accepts () or a comma-separated list of "type name" pairs. A trailing comma is rejected because
// the loop then calls parseType on ')'.
std::vector<NamedType> Parser::parseParameterList() {
    std::vector<NamedType> parameters;
    expect('(', "to open the parameter list");
    if (peek().is(')')) {
        take();
        return parameters;
    }
    while (true) {
        NamedType parameter;
        parameter.location = peek().location;
        parameter.type = parseType();
        parameter.name = std::string(expectIdentifier("a parameter name").text);
        parameters.push_back(std::move(parameter));
        if (peek().is(',')) {
            take();
            continue;
        }
        expect(')', "to close the parameter list");
        return parameters;
    }
}

// Expects -> followed by a parenthesised, possibly empty, list of bare identifiers naming the
// block's outputs.
std::vector<std::string> Parser::parseResultNames() {
    if (peek().kind != Token::Kind::arrow)
        fail(peek(), "expected '->' after the block, found " + describe(peek()));
    take();
    expect('(', "to open the result list");
    std::vector<std::string> names;
    if (peek().is(')')) {
        take();
        return names;
    }
    while (true) {
        names.emplace_back(expectIdentifier("a result name").text);
        if (peek().is(',')) {
            take();
            continue;
        }
        expect(')', "to close the result list");
        return names;
    }
}

void Parser::parseBlockBody(Block& block) {
    const Token open = expect('{', "to open a block");
    // The guard lives for the whole block, so it spans every nested statement and block.
    DepthGuard guard(*this, open);
    while (!peek().is('}')) {
        if (peek().kind == Token::Kind::end) fail(peek(), "missing '}' at the end of a block");
        parseStatement(block);
    }
    take();
}

NamedType Parser::parseResultDeclaration() {
    NamedType result;
    result.location = peek().location;
    result.type = parseType();
    result.name = std::string(expectIdentifier("a result name").text);
    return result;
}

// A statement has one of three shapes: (t1 a, t2 b) = op(...);, then t1 a, t2 b = op(...);, or
// op(...); with no results.
void Parser::parseStatement(Block& block) {
    Operation operation;
    operation.location = peek().location;
    const Token first = peek();
    if (first.is('(')) {
        take();
        while (true) {
            operation.results.push_back(parseResultDeclaration());
            if (peek().is(',')) {
                take();
                continue;
            }
            expect(')', "to close the result declarations");
            break;
        }
        expect('=', "after the result declarations");
    } else if (first.kind == Token::Kind::identifier && isTypeKeyword(first.text) && !peek(1).is('(')) {
        while (true) {
            operation.results.push_back(parseResultDeclaration());
            if (peek().is(',')) {
                take();
                continue;
            }
            expect('=', "after the result declarations");
            break;
        }
    }
    parseOperationCall(operation);
    block.operations.push_back(std::move(operation));
}

// After the arguments come optional attributes and then any number of nested blocks, each of which
// may start with its own parameter list. The statement ends at ';'.
void Parser::parseOperationCall(Operation& operation) {
    const Token type = expectIdentifier("an operation");
    operation.type = std::string(type.text);
    expect('(', "to open the arguments of " + operation.type);
    if (!peek().is(')')) {
        while (true) {
            Argument argument = parseArgument();
            // A parameter may be bound only once per operation; the lookup runs before the new
            // argument is appended.
            if (operation.argument(argument.parameter) != nullptr)
                failInvalid(argument.location, "argument " + argument.parameter + " given twice");
            operation.arguments.push_back(std::move(argument));
            if (peek().is(',')) {
                take();
                continue;
            }
            break;
        }
    }
    expect(')', "to close the arguments of " + operation.type);
    if (peek().is('[')) operation.attributes = parseAttributes(operation.type);
    while (peek().is('(') || peek().is('{')) {
        Block block;
        block.location = peek().location;
        if (peek().is('(')) block.inputs = parseParameterList();
        parseBlockBody(block);
        block.outputs = parseResultNames();
        operation.blocks.push_back(std::move(block));
    }
    expect(';', "at the end of the statement");
}

// name=(a, b) sets isList even when the parentheses are empty, and name=x produces a single
// binding with isList false.
Argument Parser::parseArgument() {
    Argument argument;
    argument.location = peek().location;
    argument.parameter = std::string(expectIdentifier("a parameter name").text);
    expect('=', "after the parameter name");
    if (peek().is('(')) {
        const Token open = take();
        DepthGuard guard(*this, open);
        argument.isList = true;
        if (!peek().is(')')) {
            while (true) {
                // List elements must be variables or typed values, so a '(' here is rejected
                // instead of recursing.
                if (peek().is('(')) fail(peek(), "nested argument lists are not allowed");
                argument.bindings.push_back(parseBinding());
                if (peek().is(',')) {
                    take();
                    continue;
                }
                break;
            }
        }
        expect(')', "to close the argument list");
    } else {
        argument.bindings.push_back(parseBinding());
    }
    return argument;
}

// An identifier followed by '(' or '<' starts a typed literal such as tensor<...> or a scalar type
// with a value. Any other identifier is taken as a variable name.
Binding Parser::parseBinding() {
    const Token token = peek();
    if (token.kind != Token::Kind::identifier)
        fail(token, "expected a variable or a typed value, found " + describe(token));
    const Token after = peek(1);
    Binding binding;
    if (after.is('(') || after.is('<')) {
        binding.literal = parseTypedValue();
    } else {
        binding.variable = std::string(take().text);
    }
    return binding;
}

// An empty operationType means program or function attributes, which are parsed as informational
// values. For operations, typed values are parsed and told whether the attribute is essential.
std::vector<NamedValue> Parser::parseAttributes(const std::string& operationType) {
    std::vector<NamedValue> attributes;
    const Token open = expect('[', "to open the attributes");
    DepthGuard guard(*this, open);
    // This is a prefix test, because rfind starting at position 0 can only match at the start.
    const bool constexprOperation = operationType.rfind("constexpr_", 0) == 0;
    if (peek().is(']')) {
        take();
        return attributes;
    }
    while (true) {
        const Token key = expectIdentifier("an attribute name");
        expect('=', "after the attribute name");
        // Essential attributes are an operation's "val" and every attribute of a constexpr_
        // operation.
        const bool essential = !operationType.empty() && (key.text == "val" || constexprOperation);
        bool understood = true;
        Value value;
        // An informational value that yields nothing is dropped without error, and parsing
        // continues at the following comma or closing bracket.
        if (operationType.empty()) {
            std::optional<Value> informational = parseInformationalValue();
            understood = informational.has_value();
            if (understood) value = std::move(*informational);
        } else {
            value = parseTypedValue(essential, understood);
        }
        // Duplicates are checked only among attributes that were kept.
        if (understood) {
            for (const auto& existing : attributes)
                if (existing.name == key.text)
                    failInvalid(key.location, "attribute " + std::string(key.text) + " given twice");
            attributes.push_back(NamedValue{std::string(key.text), std::move(value)});
        }
        if (peek().is(',')) {
            take();
            continue;
        }
        expect(']', "to close the attributes");
        return attributes;
    }
}

// Handles tensor<dtype, [dims]>, state<T>, list<T, n or ?>, tuple<T...>, dict<K, V> and bare
// scalar data types. Nested types recurse through parseType, one DepthGuard per level.
Type Parser::parseType() {
    const Token word = expectIdentifier("a type");
    DepthGuard guard(*this, word);
    if (word.text == "tensor") {
        expect('<', "after 'tensor'");
        const Token dtype = expectIdentifier("an element type");
        const auto dataType = fromRawValue<DataType>(dtype.text);
        if (!dataType)
            throw ProgramError::unsupportedFeature("data type " + std::string(dtype.text.substr(0, 40)));
        expect(',', "after the element type");
        expect('[', "to open the shape");
        Shape shape;
        if (!peek().is(']')) {
            while (true) {
                const Token size = take();
                // A '?' dimension is stored as kUnknownDimension, and integers become concrete
                // sizes.
                if (size.is('?')) {
                    shape.push_back(kUnknownDimension);
                } else if (size.kind == Token::Kind::integer) {
                    const auto value = parseIntegerText(size.text);
                    if (!value || *value < 0) fail(size, "invalid dimension " + describe(size));
                    // A single dimension may not exceed maxTensorElements.
                    if (*value > options_.limits.maxTensorElements)
                        failInvalid(size.location, "dimension " + std::string(size.text) + " too large");
                    shape.push_back(static_cast<int64_t>(*value));
                } else {
                    fail(size, "expected a dimension, found " + describe(size));
                }
                // Rank is checked after each push. For example, with maxRank 2, the third
                // dimension fails.
                if (static_cast<int64_t>(shape.size()) > options_.limits.maxRank)
                    fail(size, "tensor rank too large");
                if (peek().is(',')) {
                    take();
                    continue;
                }
                break;
            }
        }
        expect(']', "to close the shape");
        expect('>', "to close the tensor type");
        return Type::tensor(*dataType, std::move(shape));
    }
    if (word.text == "state") {
        expect('<', "after 'state'");
        Type wrapped = parseType();
        expect('>', "to close the state type");
        return Type::state(std::move(wrapped));
    }
    if (word.text == "list") {
        expect('<', "after 'list'");
        Type element = parseType();
        expect(',', "after the list's element type");
        // length stays empty when the list length is written as '?'.
        std::optional<int64_t> length;
        const Token size = take();
        if (size.kind == Token::Kind::integer) {
            const auto value = parseIntegerText(size.text);
            if (!value || *value < 0 || *value > options_.limits.maxTensorElements)
                fail(size, "invalid list length " + describe(size));
            length = static_cast<int64_t>(*value);
        } else if (!size.is('?')) {
            fail(size, "expected a list length, found " + describe(size));
        }
        expect('>', "to close the list type");
        return Type::list(std::move(element), length);
    }
    if (word.text == "tuple") {
        expect('<', "after 'tuple'");
        std::vector<Type> members;
        // tuple<> is allowed and yields a tuple with no members.
        if (!peek().is('>')) {
            while (true) {
                members.push_back(parseType());
                if (peek().is(',')) {
                    take();
                    continue;
                }
                break;
            }
        }
        expect('>', "to close the tuple type");
        return Type::tuple(std::move(members));
    }
    if (word.text == "dict") {
        expect('<', "after 'dict'");
        Type key = parseType();
        expect(',', "after the dictionary's key type");
        Type value = parseType();
        expect('>', "to close the dictionary type");
        return Type::dict(std::move(key), std::move(value));
    }
    if (const auto dataType = fromRawValue<DataType>(word.text)) return Type::scalar(*dataType);
    // fail always throws, so control never leaves the function without a return.
    fail(word, "unknown type " + describe(word));
}

}  // namespace parsing

Program parseProgram(std::string_view text, const ParseOptions& options) {
    if (text.size() > options.limits.maxProgramBytes)
        throw ProgramError::malformedFile(options.fileName, SourceLocation{1, 1}, "program text too large");
    parsing::Parser parser(text, options);
    return parser.parseFile();
}

Value parseValue(std::string_view text, const ParseOptions& options) {
    parsing::Parser parser(text, options);
    return parser.parseStandaloneValue();
}

}  // namespace platform::ml::program
