#pragma once

// The parser's state and the literal tree it reads values into, shared by Parser.cpp
// (file structure, statements, types) and Parser+Literals.cpp (typed values and their
// interpretation against a type).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ml/program/Parser.hpp"
#include "platform/ml/program/Tokenizer.hpp"

namespace platform::ml::program::parsing {

using Int128 = __int128;

/// Literal payloads are first read into this small tree, then interpreted against
/// the literal's type; the tree never holds more nodes than the limit allows.
struct PayloadNode {
    enum class Kind : uint8_t { integer, floating, string, boolean, array, braces, parens, blob, typedValue };

    Kind kind = Kind::integer;
    std::string_view text;
    int32_t firstChild = -1;
    int32_t lastChild = -1;
    int32_t nextSibling = -1;
    int32_t childCount = 0;
    int32_t extra = -1;  // index into blobs or values
    SourceLocation location;

    static PayloadNode make(Kind kind, std::string_view text) {
        PayloadNode node;
        node.kind = kind;
        node.text = text;
        return node;
    }

    bool isScalar() const {
        return kind == Kind::integer || kind == Kind::floating || kind == Kind::string ||
               kind == Kind::boolean;
    }
};

struct Payload {
    std::vector<PayloadNode> nodes;
    std::vector<BlobReference> blobs;
    std::vector<Value> values;
};

/// An integer literal's value (decimal or `0x` hexadecimal, optionally signed), or none.
std::optional<Int128> parseIntegerText(std::string_view text);

/// A token quoted for an error message (`end of file` at the end).
std::string describe(const Token& token);

class Parser {
public:
    Parser(std::string_view text, const ParseOptions& options)
        : tokenizer_(text, options.fileName), options_(options) {}

    Program parseFile();
    Value parseStandaloneValue();

private:
    struct DepthGuard {
        DepthGuard(Parser& parser, const Token& at) : parser(parser) {
            if (++parser.depth_ > parser.options_.limits.maxNestingDepth) parser.fail(at, "nesting too deep");
        }
        ~DepthGuard() { --parser.depth_; }
        Parser& parser;
    };

    const Token& peek(size_t ahead = 0);
    Token take();
    Token expect(char punctuation, std::string_view what);
    Token expectIdentifier(std::string_view what);
    void expectWord(std::string_view word);
    [[noreturn]] void fail(const Token& at, std::string_view reason) const;
    [[noreturn]] void failInvalid(SourceLocation at, std::string_view reason) const;

    Function parseFunction();
    std::vector<NamedType> parseParameterList();
    std::vector<std::string> parseResultNames();
    void parseBlockBody(Block& block);
    void parseStatement(Block& block);
    NamedType parseResultDeclaration();
    void parseOperationCall(Operation& operation);
    Argument parseArgument();
    Binding parseBinding();
    std::vector<NamedValue> parseAttributes(const std::string& operationType);
    Type parseType();
    Value parseTypedValue(bool strict, bool& understood);
    /// A program or function attribute's value, or nothing when it cannot be read: such attributes
    /// are informational, so one written in a form this parser does not know is skipped.
    std::optional<Value> parseInformationalValue();
    Value parseTypedValue();
    int32_t parsePayloadNode(Payload& payload);
    int32_t addNode(Payload& payload, PayloadNode node, const Token& at);
    void appendChild(Payload& payload, int32_t parent, int32_t child);

    Value interpret(const Type& type, const Payload& payload, int32_t node, SourceLocation at) const;
    Value interpretTensor(const Type& type, const Payload& payload, int32_t node, SourceLocation at) const;
    void storeElement(DataType type, Tensor* tensor, std::vector<std::string>* strings, int64_t index,
                      const PayloadNode& leaf) const;

    Tokenizer tokenizer_;
    const ParseOptions& options_;
    std::vector<Token> lookahead_;
    size_t lookaheadStart_ = 0;
    int depth_ = 0;
};

}  // namespace platform::ml::program::parsing
