"""Reads a compiled ML-program bundle for mil_to_onnx.py: the function "main" of model.mil
operation by operation (types, values and attributes as written) and the weight records of
weights/weight.bin as numpy arrays."""

import os
import re

import numpy as np


class BundleError(Exception):
    pass


_TOKEN = re.compile(
    r"\s*(?:"
    r'(?P<str>"(?:[^"\\]|\\.)*")'
    r"|(?P<num>[-+]?0[xX][0-9a-fA-F]*\.?[0-9a-fA-F]*[pP][-+]?\d+|[-+]?\d+\.?\d*(?:[eE][-+]?\d+)?|[-+]?inf|nan)"
    r"|(?P<id>[A-Za-z_][A-Za-z0-9_@]*)"
    r"|(?P<arrow>->)"
    r"|(?P<punct>[<>\[\](){},=;?])"
    r")"
)

DTYPES = {
    "fp16": np.float16,
    "fp32": np.float32,
    "fp64": np.float64,
    "int8": np.int8,
    "uint8": np.uint8,
    "int16": np.int16,
    "uint16": np.uint16,
    "int32": np.int32,
    "int64": np.int64,
    "uint64": np.uint64,
    "bool": np.bool_,
}
# Element type codes of weight.bin records.
_BLOB_DTYPES = {1: np.float16, 2: np.float32, 3: np.uint8, 4: np.int8}


def tokenize(text):
    tokens = []
    position = 0
    while position < len(text):
        if text[position:].strip() == "":
            break
        match = _TOKEN.match(text, position)
        if not match or match.end() == position:
            raise BundleError("cannot read model.mil near: " + text[position : position + 40])
        kind = match.lastgroup
        tokens.append((kind, match.group(kind)))
        position = match.end()
    return tokens


class Literal:
    """A typed value of the program text: dtype, shape and either data or a weight-file offset."""

    def __init__(self, dtype, shape, data=None, blob=None):
        self.dtype, self.shape, self.data, self.blob = dtype, shape, data, blob


class Parser:
    def __init__(self, tokens):
        self.tokens, self.index = tokens, 0

    def peek(self, offset=0):
        i = self.index + offset
        return self.tokens[i] if i < len(self.tokens) else (None, None)

    def take(self, expected=None):
        token = self.peek()
        if token[0] is None or (expected is not None and token[1] != expected):
            raise BundleError("model.mil: expected %r, found %r" % (expected, token[1]))
        self.index += 1
        return token[1]

    def type(self):
        """tensor<dtype, [dims]> or a bare scalar dtype; returns (dtype, shape)."""
        name = self.take()
        if name != "tensor":
            if name not in DTYPES and name != "string":
                raise BundleError("model.mil: unknown type " + name)
            return name, []
        self.take("<")
        dtype = self.take()
        self.take(",")
        self.take("[")
        shape = []
        while self.peek()[1] != "]":
            size = self.take()
            shape.append(None if size == "?" else int(size))  # None: a flexible size
            if self.peek()[1] == ",":
                self.take(",")
        self.take("]")
        self.take(">")
        return dtype, shape

    def sequence(self, opening, closing, item):
        """Items read by `item`, separated by commas, between `opening` and `closing`."""
        self.take(opening)
        values = []
        while self.peek()[1] != closing:
            values.append(item())
            if self.peek()[1] == ",":
                self.take(",")
        self.take(closing)
        return values

    def payload(self):
        kind, text = self.peek()
        if text == "[":
            return self.sequence("[", "]", self.payload)
        self.index += 1
        if kind == "str":
            return bytes(text[1:-1], "utf-8").decode("unicode_escape")
        if kind == "num":
            if re.fullmatch(r"[-+]?\d+", text):
                return int(text)
            return float.fromhex(text) if "x" in text.lower() else float(text)
        if text in ("true", "false"):
            return text == "true"
        raise BundleError("model.mil: unexpected " + text)

    def value(self):
        """An argument: a name, a typed literal, or a parenthesised tuple of them."""
        kind, text = self.peek()
        if text == "(":
            return self.sequence("(", ")", self.value)
        if kind == "id" and self.peek(1)[1] not in ("<", "("):
            self.index += 1
            return text
        dtype, shape = self.type()
        self.take("(")
        if self.peek()[1] == "BLOBFILE":
            self.take("BLOBFILE")
            self.take("(")
            fields = self.arguments(")")
            self.take(")")
            literal = Literal(dtype, shape, blob=int(fields["offset"].data))
        else:
            literal = Literal(dtype, shape, data=self.payload())
        self.take(")")
        return literal

    def arguments(self, closing):
        fields = {}
        while self.peek()[1] != closing:
            key = self.take()
            self.take("=")
            fields[key] = self.value()
            if self.peek()[1] == ",":
                self.take(",")
        return fields


class Operation:
    def __init__(self, op, outputs, arguments, attributes):
        self.op, self.outputs, self.arguments, self.attributes = op, outputs, arguments, attributes

    def get(self, key):
        """A parameter, looked up among the arguments, then the attributes."""
        if key in self.arguments:
            return self.arguments[key]
        return self.attributes.get(key)


def read_program(bundle):
    """Returns (inputs [(name, dtype, shape, is_state)], operations, outputs, shapes and element types
    of every value) of the function "main"."""
    with open(os.path.join(bundle, "model.mil"), encoding="utf-8") as file:
        lines = file.read().splitlines()
    inputs, operations, outputs, shapes, dtypes, in_main = [], [], None, {}, {}, False
    for line in lines:
        stripped = line.strip()
        if stripped.startswith("func "):
            signature = re.match(r"func\s+(\w+)<\w+>\((.*)\)\s*(\[.*\])?\s*\{$", stripped)
            if not signature:
                raise BundleError("model.mil: cannot read " + stripped)
            in_main = signature.group(1) == "main"
            if in_main and signature.group(2).strip():
                parser = Parser(tokenize(signature.group(2)))
                while parser.peek()[0] is not None:
                    is_state = parser.peek()[1] == "state"
                    if is_state:
                        parser.take("state")
                        parser.take("<")
                    dtype, shape = parser.type()
                    if is_state:
                        parser.take(">")
                    inputs.append((parser.take(), dtype, shape, is_state))
                    shapes[inputs[-1][0]], dtypes[inputs[-1][0]] = shape, dtype
                    if parser.peek()[1] == ",":
                        parser.take(",")
            continue
        if not in_main:
            continue
        if stripped.startswith("}"):
            result = re.match(r"\}\s*->\s*\((.*)\);$", stripped)
            if result:
                outputs = [name.strip() for name in result.group(1).split(",")]
                in_main = False
            continue
        parser = Parser(tokenize(stripped))
        names = []
        # An operation without results (write_state) starts with its name.
        while parser.peek(1)[1] != "(":
            dtype, shape = parser.type()
            names.append(parser.take())
            shapes[names[-1]], dtypes[names[-1]] = shape, dtype
            if parser.peek()[1] != ",":
                parser.take("=")
                break
            parser.take(",")
        op = parser.take()
        parser.take("(")
        arguments = parser.arguments(")")
        parser.take(")")
        attributes = {}
        if parser.peek()[1] == "[":
            parser.take("[")
            attributes = parser.arguments("]")
            parser.take("]")
        parser.take(";")
        operations.append(Operation(op, names, arguments, attributes))
    if not inputs or outputs is None:
        raise BundleError("model.mil has no function main")
    return inputs, operations, outputs, shapes, dtypes


class WeightFile:
    def __init__(self, bundle):
        self.data = np.memmap(os.path.join(bundle, "weights", "weight.bin"), dtype=np.uint8, mode="r")

    def array(self, literal):
        offset = literal.blob
        if offset + 64 > len(self.data):
            raise BundleError("weight offset %d is outside weight.bin" % offset)
        header = self.data[offset : offset + 24].view(np.uint64)
        sentinel, code = int(header[0]) & 0xFFFFFFFF, int(header[0]) >> 32
        size, start = int(header[1]), int(header[2])
        if sentinel != 0xDEADBEEF or code not in _BLOB_DTYPES or start + size > len(self.data):
            raise BundleError("bad weight record at offset %d" % offset)
        dtype = _BLOB_DTYPES[code]
        if np.dtype(dtype) != np.dtype(DTYPES[literal.dtype]):
            raise BundleError("weight record at %d is not %s" % (offset, literal.dtype))
        count = int(np.prod(literal.shape, dtype=np.int64))
        if count * np.dtype(dtype).itemsize != size:
            raise BundleError("weight record at %d does not hold %s" % (offset, literal.shape))
        return self.data[start : start + size].view(dtype).reshape(literal.shape)
