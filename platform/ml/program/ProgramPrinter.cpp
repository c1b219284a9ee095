/*
 * Serialises a Program or a single Value back to model.mil text by appending to one growing
 * string. Printer::program walks functions, their bodies and nested blocks recursively. Every name
 * written goes through name(), which throws instead of emitting text the parser could not read
 * back. Literal values print as a type followed by parenthesised contents, with tensor data laid
 * out as nested brackets in row-major order. printProgram and printValue each use a fresh Printer
 * and hand over its string.
 */
#include "platform/ml/program/ProgramPrinter.hpp"

#include <cmath>
#include <cstdio>

#include "platform/ml/program/ProgramError.hpp"

namespace platform::ml::program {

namespace {

// Accepts a letter or underscore first, then letters, digits, underscores or '@': "x_1@2" passes,
// while "1x", "a-b" and the empty name fail.
bool isIdentifier(const std::string& name) {
    if (name.empty()) return false;
    auto start = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!start(name[0])) return false;
    for (char c : name)
        if (!start(c) && !(c >= '0' && c <= '9') && c != '@') return false;
    return true;
}

// Holds the output in text; every method only appends, so the printed order is the call order.
class Printer {
public:
    std::string text;

    void program(const Program& program);
    void value(const Value& value);

private:
    void name(const std::string& name);
    void function(const Function& function);
    void block(const Block& block, int indent);
    void operation(const Operation& operation, int indent);
    void attributes(const std::vector<NamedValue>& attributes);
    void namedType(const NamedType& named);
    void tensorElements(const Tensor& tensor, size_t dimension, int64_t& index);
    void element(const Tensor& tensor, int64_t index);
    void floating(double number);
    void string(const std::string& text);
};

void Printer::name(const std::string& name) {
    // The subject is cut to 64 characters, which keeps the message bounded for an overlong invalid
    // name.
    if (!isIdentifier(name))
        throw ProgramError::invalidProgram(name.substr(0, 64), "is not a name the text format can hold");
    text += name;
}

void Printer::program(const Program& program) {
    // The header keeps the program's own version, for example program(1.3).
    text += "program(" + std::to_string(program.versionMajor) + "." + std::to_string(program.versionMinor) +
            ")\n";
    if (!program.attributes.empty()) {
        attributes(program.attributes);
        text += "\n";
    }
    text += "{\n";
    for (const Function& function : program.functions)
        this->function(function);
    text += "}\n";
}

void Printer::function(const Function& function) {
    text += "    func ";
    name(function.name);
    text += "<" + std::string(rawValue(function.opset)) + ">(";
    for (size_t i = 0; i < function.parameters.size(); ++i) {
        if (i > 0) text += ", ";
        namedType(function.parameters[i]);
    }
    text += ")";
    if (!function.attributes.empty()) {
        text += " ";
        attributes(function.attributes);
    }
    text += " ";
    // The body's statements go four columns deeper than the value passed, at 12 spaces, and its
    // closing brace sits at 8.
    block(function.body, 8);
    text += ";\n";
}

void Printer::block(const Block& block, int indent) {
    text += "{\n";
    for (const Operation& operation : block.operations)
        this->operation(operation, indent + 4);
    text += std::string(static_cast<size_t>(indent), ' ') + "} -> (";
    for (size_t i = 0; i < block.outputs.size(); ++i) {
        if (i > 0) text += ", ";
        name(block.outputs[i]);
    }
    text += ")";
}

void Printer::operation(const Operation& operation, int indent) {
    text += std::string(static_cast<size_t>(indent), ' ');
    for (size_t i = 0; i < operation.results.size(); ++i) {
        if (i > 0) text += ", ";
        namedType(operation.results[i]);
    }
    if (!operation.results.empty()) text += " = ";
    name(operation.type);
    text += "(";
    for (size_t i = 0; i < operation.arguments.size(); ++i) {
        const Argument& argument = operation.arguments[i];
        if (i > 0) text += ", ";
        name(argument.parameter);
        text += " = ";
        // Parentheses mark a list argument and also any argument with zero or several bindings, so
        // a one-element list still prints as (x) and an empty binding set as ().
        const bool list = argument.isList || argument.bindings.size() != 1;
        if (list) text += "(";
        for (size_t k = 0; k < argument.bindings.size(); ++k) {
            if (k > 0) text += ", ";
            const Binding& binding = argument.bindings[k];
            if (binding.literal) {
                value(*binding.literal);
            } else {
                name(binding.variable);
            }
        }
        if (list) text += ")";
    }
    text += ")";
    if (!operation.attributes.empty()) attributes(operation.attributes);
    for (const Block& nested : operation.blocks) {
        text += " ";
        if (!nested.inputs.empty()) {
            text += "(";
            for (size_t i = 0; i < nested.inputs.size(); ++i) {
                if (i > 0) text += ", ";
                namedType(nested.inputs[i]);
            }
            text += ") ";
        }
        // A nested block gets the operation's own indent, so its statements sit four columns
        // deeper and its closing brace lines up with the operation.
        block(nested, indent);
    }
    text += ";\n";
}

void Printer::attributes(const std::vector<NamedValue>& attributes) {
    text += "[";
    for (size_t i = 0; i < attributes.size(); ++i) {
        if (i > 0) text += ", ";
        name(attributes[i].name);
        text += " = ";
        value(attributes[i].value);
    }
    text += "]";
}

void Printer::namedType(const NamedType& named) {
    text += toString(named.type) + " ";
    name(named.name);
}

void Printer::value(const Value& value) {
    text += toString(value.type);
    text += "(";
    // Each kind prints its contents between the parenthesis opened above and the one closed after
    // the switch.
    switch (value.type.kind) {
        case Type::Kind::tensor:
            // A weight-file literal prints its reference, never the data behind it, even when its
            // tensor has been resolved.
            if (value.blob) {
                text += "BLOBFILE(path = tensor<string, []>(";
                string(value.blob->path);
                text += "), offset = tensor<uint64, []>(" + std::to_string(value.blob->offset) + "))";
            } else if (!value.tensor.valid()) {
                throw ProgramError::invalidProgram(toString(value.type),
                                                   "a literal without data cannot be printed");
            } else if (value.tensor.elementCount() > 0) {
                int64_t index = 0;
                tensorElements(value.tensor, 0, index);
            }
            break;
        case Type::Kind::tuple:
            for (size_t i = 0; i < value.elements.size(); ++i) {
                if (i > 0) text += ", ";
                this->value(value.elements[i]);
            }
            break;
        case Type::Kind::list:
            text += "[";
            for (size_t i = 0; i < value.elements.size(); ++i) {
                if (i > 0) text += ", ";
                this->value(value.elements[i]);
            }
            text += "]";
            break;
        case Type::Kind::dict:
            text += "{";
            // Keys and values are stored alternately, with the key at the even index, and each
            // pair prints as {key, value}.
            for (size_t i = 0; i + 1 < value.elements.size(); i += 2) {
                if (i > 0) text += ", ";
                text += "{";
                this->value(value.elements[i]);
                text += ", ";
                this->value(value.elements[i + 1]);
                text += "}";
            }
            text += "}";
            break;
        case Type::Kind::state:
            throw ProgramError::invalidProgram(toString(value.type), "a state cannot be written as a value");
    }
    text += ")";
}

// Walks dimensions depth-first while index, shared by reference, counts leaves in row-major order:
// for shape [2, 3] this prints [[e0, e1, e2], [e3, e4, e5]]. A rank-0 tensor reaches the leaf at
// once and prints its single element without brackets.
void Printer::tensorElements(const Tensor& tensor, size_t dimension, int64_t& index) {
    const Shape& shape = tensor.shape();
    if (dimension == shape.size()) {
        element(tensor, index++);
        return;
    }
    text += "[";
    for (int64_t i = 0; i < shape[dimension]; ++i) {
        if (i > 0) text += ", ";
        tensorElements(tensor, dimension + 1, index);
    }
    text += "]";
}

void Printer::element(const Tensor& tensor, int64_t index) {
    const auto i = static_cast<size_t>(index);
    // Strings, booleans and 64-bit integers are read straight from their storage; all other types
    // go through elementAsDouble or elementAsInt64, which also covers sub-byte integers.
    switch (tensor.dataType()) {
        case DataType::string:
            string(tensor.strings()[i]);
            return;
        case DataType::boolean:
            text += tensor.data<uint8_t>()[i] != 0 ? "true" : "false";
            return;
        case DataType::uint64:
            text += std::to_string(tensor.data<uint64_t>()[i]);
            return;
        case DataType::int64:
            text += std::to_string(tensor.data<int64_t>()[i]);
            return;
        default:
            break;
    }
    if (isFloatingPoint(tensor.dataType())) {
        floating(tensor.elementAsDouble(index));
    } else {
        text += std::to_string(tensor.elementAsInt64(index));
    }
}

void Printer::floating(double number) {
    // NaN prints without a sign; infinities keep theirs.
    if (std::isnan(number)) {
        text += "nan";
    } else if (std::isinf(number)) {
        text += number < 0 ? "-inf" : "inf";
    } else {
        char buffer[64];
        // %a writes the exact binary value, for example 1.5 as 0x1.8p+0, so reading it back gives
        // the same number.
        std::snprintf(buffer, sizeof buffer, "%a", number);
        text += buffer;
    }
}

void Printer::string(const std::string& value) {
    static const char* const hex = "0123456789abcdef";
    text += "\"";
    for (unsigned char c : value) {
        switch (c) {
            case '"':
                text += "\\\"";
                break;
            case '\\':
                text += "\\\\";
                break;
            case '\n':
                text += "\\n";
                break;
            case '\t':
                text += "\\t";
                break;
            default:
                // Other control bytes and DEL become two lowercase hex digits, so byte 0x1B prints
                // as \x1b; bytes from 0x80 up are copied unchanged.
                if (c < 0x20 || c == 0x7F) {
                    text += "\\x";
                    text += hex[c >> 4];
                    text += hex[c & 15];
                } else {
                    text += static_cast<char>(c);
                }
        }
    }
    text += "\"";
}

}  // namespace

std::string printProgram(const Program& program) {
    Printer printer;
    printer.program(program);
    return std::move(printer.text);
}

std::string printValue(const Value& value) {
    Printer printer;
    printer.value(value);
    return std::move(printer.text);
}

}  // namespace platform::ml::program
