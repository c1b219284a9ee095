#!/usr/bin/env python3
"""Writes the network of a compiled ML-program bundle as ONNX models with the same weights.

    mil_to_onnx.py BUNDLE OUT_DIR

BUNDLE is a compiled bundle (model.mil + weights/weight.bin) of an fp32 program whose matrices
and convolution kernels are int8 with a per-output-channel scale (constexpr_affine_dequantize);
the benchmark generates it with tests/support/ConformerWriter. Three models are written to
OUT_DIR, each as NAME.onnx with its tensors in NAME.onnx.data beside it:

  fp32.onnx          every weight dequantised to fp32 (scale * (q - zero_point)), as the fp32
                     and fp16 bundles hold it.
  int8.onnx          the int8 weights themselves behind DequantizeLinear with the bundle's
                     scales and zero points: the same int8 weights computed exactly.
  dynamic_int8.onnx  as int8.onnx, but every product of a weight quantises its input per call
                     (DynamicQuantizeLinear) and multiplies in integers, in the form ONNX
                     Runtime's own dynamic quantiser gives: linear layers and 1x1 convolutions
                     (products over the channel axis, written as a product between two
                     transposes) become DynamicQuantizeLinear + MatMulInteger + Cast + Mul, the
                     pattern ONNX Runtime fuses into one integer product; true convolutions
                     (more than one tap, a stride, padding or groups) become ConvInteger.

Beside each model, NAME.nodes lists its node histogram, one "OPERATOR COUNT" line per operator
(the benchmark prints it, and a test checks that no product is written as ConvInteger).

The converter reads the program operation by operation and knows only the operations the
generated encoders use; anything else stops it with an error naming the operation. Needs the
onnx and numpy Python packages (Debian: python3-onnx).
"""

import os
import re
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper

OPSET = 17
DATA_ALIGNMENT = 4096  # tensors in the data file start on page boundaries, so they can be mapped

# ---------------------------------------------------------------------------------------------
# Reading the bundle


class BundleError(Exception):
    pass


_TOKEN = re.compile(
    r"\s*(?:"
    r'(?P<str>"(?:[^"\\]|\\.)*")'
    r"|(?P<num>[-+]?0[xX][0-9a-fA-F]*\.?[0-9a-fA-F]*[pP][-+]?\d+|[-+]?\d+\.?\d*(?:[eE][-+]?\d+)?|[-+]?inf|nan)"
    r"|(?P<id>[A-Za-z_][A-Za-z0-9_@]*)"
    r"|(?P<arrow>->)"
    r"|(?P<punct>[<>\[\](){},=;])"
    r")"
)

_DTYPES = {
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
            if name not in _DTYPES and name != "string":
                raise BundleError("model.mil: unknown type " + name)
            return name, []
        self.take("<")
        dtype = self.take()
        self.take(",")
        self.take("[")
        shape = []
        while self.peek()[1] != "]":
            shape.append(int(self.take()))
            if self.peek()[1] == ",":
                self.take(",")
        self.take("]")
        self.take(">")
        return dtype, shape

    def payload(self):
        kind, text = self.peek()
        if text == "[":
            self.take("[")
            values = []
            while self.peek()[1] != "]":
                values.append(self.payload())
                if self.peek()[1] == ",":
                    self.take(",")
            self.take("]")
            return values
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
        """An argument: a name, or a typed literal."""
        kind, text = self.peek()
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
    """Returns (inputs [(name, dtype, shape)], operations, outputs, shapes of every result) of the
    function "main"."""
    with open(os.path.join(bundle, "model.mil"), encoding="utf-8") as file:
        lines = file.read().splitlines()
    inputs, operations, outputs, shapes, in_main = [], [], None, {}, False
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
                    dtype, shape = parser.type()
                    inputs.append((parser.take(), dtype, shape))
                    shapes[inputs[-1][0]] = shape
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
        while True:
            _, shape = parser.type()
            names.append(parser.take())
            shapes[names[-1]] = shape
            if parser.peek()[1] != ",":
                break
            parser.take(",")
        parser.take("=")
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
    return inputs, operations, outputs, shapes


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
        if np.dtype(dtype) != np.dtype(_DTYPES[literal.dtype]):
            raise BundleError("weight record at %d is not %s" % (offset, literal.dtype))
        count = int(np.prod(literal.shape, dtype=np.int64))
        if count * np.dtype(dtype).itemsize != size:
            raise BundleError("weight record at %d does not hold %s" % (offset, literal.shape))
        return self.data[start : start + size].view(dtype).reshape(literal.shape)


# ---------------------------------------------------------------------------------------------
# Writing ONNX


class Quantized:
    """An int8 weight with a scale and zero point per index along `axis`."""

    def __init__(self, q, scale, zero_point, axis):
        self.q, self.scale, self.zero_point, self.axis = q, scale, zero_point, axis

    def dequantized(self):
        shape = [1] * self.q.ndim
        shape[self.axis] = -1
        scale = self.scale.astype(np.float32).reshape(shape)
        zero = self.zero_point.astype(np.float32).reshape(shape)
        return (self.q.astype(np.float32) - zero) * scale


def tensor_type(dtype):
    """The ONNX element type of a numpy dtype (onnx 1.12 keeps the table in onnx.mapping)."""
    if hasattr(helper, "np_dtype_to_tensor_dtype"):
        return helper.np_dtype_to_tensor_dtype(np.dtype(dtype))
    return onnx.mapping.NP_TYPE_TO_TENSOR_TYPE[np.dtype(dtype)]


class GraphWriter:
    """Collects nodes and initialisers; tensors go to NAME.onnx.data as they are added."""

    def __init__(self, directory, name):
        self.directory, self.name = directory, name
        self.data_name = name + ".onnx.data"
        self.data = open(os.path.join(directory, self.data_name + ".partial"), "wb")
        self.nodes, self.initializers, self.counter = [], [], 0

    def fresh(self, base):
        self.counter += 1
        return "%s__%d" % (base, self.counter)

    def constant(self, base, array):
        array = np.ascontiguousarray(array)
        name = self.fresh(base)
        tensor = TensorProto()
        tensor.name = name
        tensor.data_type = tensor_type(array.dtype)
        tensor.dims.extend(array.shape)
        if array.nbytes <= 256:
            tensor.raw_data = array.tobytes()
        else:
            offset = self.data.tell()
            padding = (-offset) % DATA_ALIGNMENT
            self.data.write(b"\0" * padding)
            offset += padding
            self.data.write(array.tobytes())
            tensor.data_location = TensorProto.EXTERNAL
            for key, value in (("location", self.data_name), ("offset", str(offset)), ("length", str(array.nbytes))):
                entry = tensor.external_data.add()
                entry.key, entry.value = key, value
        self.initializers.append(tensor)
        return name

    def node(self, op, inputs, base, outputs=1, **attributes):
        names = [self.fresh(base) for _ in range(outputs)]
        self.nodes.append(helper.make_node(op, inputs, names, name=self.fresh(op), **attributes))
        return names if outputs > 1 else names[0]

    def finish(self, inputs, outputs):
        self.data.close()
        graph = helper.make_graph(
            self.nodes,
            "encoder",
            [helper.make_tensor_value_info(n, TensorProto.FLOAT, s) for n, s in inputs],
            [helper.make_tensor_value_info(n, TensorProto.FLOAT, s) for n, s in outputs],
            self.initializers,
        )
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)], producer_name="tessaphone-bench")
        model.ir_version = 8
        path = os.path.join(self.directory, self.name + ".onnx")
        with open(path + ".partial", "wb") as file:
            file.write(model.SerializeToString())
        os.replace(os.path.join(self.directory, self.data_name + ".partial"), os.path.join(self.directory, self.data_name))
        os.replace(path + ".partial", path)
        return path


_BINARY = {"add": "Add", "sub": "Sub", "mul": "Mul"}
_ELEMENTWISE = dict(_BINARY, relu="Relu", sigmoid="Sigmoid")


def integer_product_fits(weight):
    """Whether a dynamic integer product can take the weight: int8 with a scale per output channel
    and one zero point for all of them."""
    return isinstance(weight, Quantized) and weight.axis == 0 and bool(np.all(weight.zero_point == weight.zero_point[0]))


class Converter:
    """Translates the program's operations into one ONNX graph for a weight form."""

    def __init__(self, form, weights, shapes, writer):
        self.form, self.weights, self.shapes, self.out = form, weights, shapes, writer
        self.constants = {}  # program name -> numpy array or Quantized
        self.names = {}  # program name -> ONNX tensor name

    # Values --------------------------------------------------------------------------------

    def literal(self, value):
        if value.blob is not None:
            return np.asarray(self.weights.array(value))
        dtype = _DTYPES.get(value.dtype)
        if dtype is None:
            return value.data  # strings
        return np.asarray(value.data, dtype=dtype).reshape(value.shape)

    def const(self, operation, key, default=None):
        value = operation.get(key)
        if value is None:
            return default
        if isinstance(value, Literal):
            return self.literal(value)
        if value in self.constants:
            return self.constants[value]
        raise BundleError("%s: %s must be a constant" % (operation.op, key))

    def tensor(self, operation, key):
        value = operation.get(key)
        if isinstance(value, Literal):
            return self.out.constant(key, self.literal(value))
        if value in self.names:
            return self.names[value]
        if value in self.constants:
            constant = self.constants[value]
            if isinstance(constant, Quantized):
                return self.dequantize(value, constant)
            self.names[value] = self.out.constant(value, constant.astype(np.float32) if constant.dtype == np.float64 else constant)
            return self.names[value]
        raise BundleError("%s: unknown value %s" % (operation.op, value))

    def dequantize(self, base, weight, transpose=False):
        """The weight as fp32: an initialiser (fp32 form) or DequantizeLinear of the int8 data."""
        q, axis = weight.q, weight.axis
        if transpose:
            q, axis = q.T, 1 - axis
        if self.form == "fp32":
            array = weight.dequantized()
            return self.out.constant(base, array.T if transpose else array)
        return self.out.node(
            "DequantizeLinear",
            [self.out.constant(base + "_q", q), self.out.constant(base + "_scale", weight.scale.astype(np.float32)),
             self.out.constant(base + "_zero_point", weight.zero_point.astype(np.int8))],
            base,
            axis=axis,
        )

    def weight(self, operation, key):
        name = operation.get(key)
        constant = self.constants.get(name) if isinstance(name, str) else None
        return name, constant

    def ints(self, operation, key, default=None):
        value = self.const(operation, key, default)
        return None if value is None else [int(v) for v in np.asarray(value).reshape(-1)]

    def scalar(self, operation, key, default):
        value = self.const(operation, key, None)
        return default if value is None else np.asarray(value).reshape(-1)[0].item()

    def dynamic_product(self, x, base, weight, conv=None):
        """DynamicQuantizeLinear(x), an integer product with the int8 weight, then the scales."""
        quantized, x_scale, x_zero = self.out.node("DynamicQuantizeLinear", [x], base + "_xq", outputs=3)
        # One zero point for the whole weight (ConvInteger accepts no other); the scales are
        # applied per output channel after the integer product.
        w_zero = self.out.constant(base + "_w_zero_point", np.asarray(weight.zero_point[0], dtype=np.int8))
        if conv is None:
            product = self.out.node(
                "MatMulInteger",
                [quantized, self.out.constant(base + "_wq", np.ascontiguousarray(weight.q.T)), x_zero, w_zero],
                base + "_int",
            )
            scale_shape = [-1]
        else:
            product = self.out.node(
                "ConvInteger", [quantized, self.out.constant(base + "_wq", weight.q), x_zero, w_zero], base + "_int", **conv
            )
            scale_shape = [-1] + [1] * (weight.q.ndim - 2)
        as_float = self.out.node("Cast", [product], base + "_float", to=TensorProto.FLOAT)
        w_scale = self.out.constant(base + "_w_scale", weight.scale.astype(np.float32).reshape(scale_shape))
        scales = self.out.node("Mul", [x_scale, w_scale], base + "_scales")
        return self.out.node("Mul", [as_float, scales], base)

    def channel_product(self, x, base, weight, spatial):
        """A 1x1 convolution written as a product over its channels: x with its channels last, then
        the integer product with the [C_out, C_in] weight; channels stay last (the caller adds the
        bias and moves them back)."""
        channels_last = self.out.node("Transpose", [x], base + "_channels_last", perm=[0] + list(range(2, spatial + 2)) + [1])
        rows = weight.q.reshape(weight.q.shape[0], -1)
        return self.dynamic_product(channels_last, base + "_product", Quantized(rows, weight.scale, weight.zero_point, 0))

    # Operations ----------------------------------------------------------------------------

    def run(self, inputs, operations, outputs):
        for name, dtype, _ in inputs:
            if dtype != "fp32":
                raise BundleError("input %s is %s; only fp32 inputs are supported" % (name, dtype))
            self.names[name] = name
        for operation in operations:
            handler = self.elementwise if operation.op in _ELEMENTWISE else getattr(self, "op_" + operation.op, None)
            if handler is None:
                raise BundleError("unsupported operation: " + operation.op)
            handler(operation)
        for name in outputs:
            self.out.nodes.append(helper.make_node("Identity", [self.names[name]], [name], name="output_" + name))

    def define(self, operation, onnx_name):
        self.names[operation.outputs[0]] = onnx_name

    def op_const(self, operation):
        self.constants[operation.outputs[0]] = self.literal(operation.attributes["val"])

    def op_constexpr_affine_dequantize(self, operation):
        q = self.const(operation, "quantized_data")
        if q.dtype != np.int8:
            raise BundleError("constexpr_affine_dequantize: only int8 data is supported")
        scale = np.asarray(self.const(operation, "scale"), dtype=np.float32)
        zero = np.asarray(self.const(operation, "zero_point"))
        axis = int(self.scalar(operation, "axis", 0)) % q.ndim
        count = q.shape[axis]
        scale = np.broadcast_to(scale.reshape(-1), (count,)) if scale.size == 1 else scale.reshape(-1)
        zero = np.broadcast_to(zero.reshape(-1), (count,)) if zero.size == 1 else zero.reshape(-1)
        if zero.dtype != np.int8 or scale.size != count or zero.size != count:
            raise BundleError("constexpr_affine_dequantize: unsupported scale or zero point")
        self.constants[operation.outputs[0]] = Quantized(q, np.ascontiguousarray(scale), np.ascontiguousarray(zero), axis)

    def elementwise(self, operation):
        """An operation that maps to one ONNX operator of the same inputs, x then y."""
        op = _ELEMENTWISE[operation.op]
        keys = ["x", "y"] if operation.op in _BINARY else ["x"]
        inputs = [self.tensor(operation, key) for key in keys]
        self.define(operation, self.out.node(op, inputs, operation.outputs[0]))

    def op_silu(self, operation):
        x = self.tensor(operation, "x")
        gate = self.out.node("Sigmoid", [x], operation.outputs[0] + "_gate")
        self.define(operation, self.out.node("Mul", [x, gate], operation.outputs[0]))

    def op_transpose(self, operation):
        x = self.tensor(operation, "x")
        self.define(operation, self.out.node("Transpose", [x], operation.outputs[0], perm=self.ints(operation, "perm")))

    def op_reshape(self, operation):
        x = self.tensor(operation, "x")
        shape = self.out.constant("shape", np.asarray(self.ints(operation, "shape"), dtype=np.int64))
        self.define(operation, self.out.node("Reshape", [x, shape], operation.outputs[0]))

    def op_softmax(self, operation):
        x = self.tensor(operation, "x")
        axis = int(self.scalar(operation, "axis", -1))
        self.define(operation, self.out.node("Softmax", [x], operation.outputs[0], axis=axis))

    def op_split(self, operation):
        """split into the given split_sizes, or into num_splits equal parts of the input's axis."""
        x = self.tensor(operation, "x")
        axis = int(self.scalar(operation, "axis", 0))
        count = int(self.scalar(operation, "num_splits", 0)) or len(operation.outputs)
        sizes = self.ints(operation, "split_sizes")
        if sizes is None:
            length = self.shapes.get(operation.arguments["x"])
            if length is None:
                raise BundleError("split: unknown input shape")
            total = length[axis]
            if total % count:
                raise BundleError("split: %d does not divide %d" % (count, total))
            sizes = [total // count] * count
        self.split(operation, x, axis, sizes, count)

    def split(self, operation, x, axis, sizes, count):
        names = self.out.node("Split", [x, self.out.constant("split", np.asarray(sizes, dtype=np.int64))], operation.outputs[0], outputs=count, axis=axis)
        for program_name, onnx_name in zip(operation.outputs, names if count > 1 else [names]):
            self.names[program_name] = onnx_name

    def op_layer_norm(self, operation):
        axes = self.ints(operation, "axes")
        if axes != [-1]:
            raise BundleError("layer_norm: only the last axis is supported")
        inputs = [self.tensor(operation, "x"), self.tensor(operation, "gamma"), self.tensor(operation, "beta")]
        epsilon = float(self.scalar(operation, "epsilon", 1e-5))
        self.define(operation, self.out.node("LayerNormalization", inputs, operation.outputs[0], axis=-1, epsilon=epsilon))

    def op_batch_norm(self, operation):
        inputs = [self.tensor(operation, key) for key in ("x", "gamma", "beta", "mean", "variance")]
        epsilon = float(self.scalar(operation, "epsilon", 1e-5))
        self.define(operation, self.out.node("BatchNormalization", inputs, operation.outputs[0], epsilon=epsilon))

    def op_matmul(self, operation):
        operands = []
        for key in ("x", "y"):
            value = self.tensor(operation, key)
            if self.scalar(operation, "transpose_" + key, False):
                rank = len(self.shapes.get(operation.arguments.get(key), []))
                if rank < 2:
                    raise BundleError("matmul: transpose_%s needs an operand of known rank 2 or more" % key)
                perm = list(range(rank - 2)) + [rank - 1, rank - 2]
                value = self.out.node("Transpose", [value], operation.outputs[0] + "_" + key + "t", perm=perm)
            operands.append(value)
        self.define(operation, self.out.node("MatMul", operands, operation.outputs[0]))

    def op_linear(self, operation):
        x = self.tensor(operation, "x")
        name, weight = self.weight(operation, "weight")
        base = operation.outputs[0]
        if self.form == "dynamic_int8" and integer_product_fits(weight):
            product = self.dynamic_product(x, base + "_product", weight)
        elif isinstance(weight, Quantized) and weight.axis == 0:
            product = self.out.node("MatMul", [x, self.dequantize(name + "_t", weight, transpose=True)], base + "_product")
        elif weight is not None and not isinstance(weight, Quantized):
            w = self.out.constant(name + "_t", np.ascontiguousarray(np.asarray(weight, dtype=np.float32).T))
            product = self.out.node("MatMul", [x, w], base + "_product")
        else:
            raise BundleError("linear: the weight must be a constant")
        if operation.get("bias") is None:
            self.define(operation, product)
        else:
            self.define(operation, self.out.node("Add", [product, self.tensor(operation, "bias")], base))

    def op_conv(self, operation):
        x = self.tensor(operation, "x")
        name, weight = self.weight(operation, "weight")
        if weight is None:
            raise BundleError("conv: the weight must be a constant")
        shape = weight.q.shape if isinstance(weight, Quantized) else weight.shape
        spatial = len(shape) - 2
        pad_type = self.const(operation, "pad_type", "valid")
        if pad_type == "custom":
            pad = self.ints(operation, "pad", [0] * (2 * spatial))
            pads = pad[0::2] + pad[1::2]
        elif pad_type == "valid":
            pads = [0] * (2 * spatial)
        else:
            raise BundleError("conv: pad_type %s is not supported" % pad_type)
        groups = int(self.scalar(operation, "groups", 1))
        geometry = dict(
            strides=self.ints(operation, "strides", [1] * spatial),
            dilations=self.ints(operation, "dilations", [1] * spatial),
            pads=pads,
            group=groups,
        )
        base = operation.outputs[0]
        if self.form == "dynamic_int8" and integer_product_fits(weight):
            # A product over the channel axis: one tap, no stride, no padding, no groups.
            product = groups == 1 and all(k == 1 for k in shape[2:]) and all(
                s == 1 for s in geometry["strides"]) and not any(pads)
            if product:
                result = self.channel_product(x, base, weight, spatial)
            else:
                result = self.dynamic_product(x, base + "_product", weight, conv=geometry)
            if operation.get("bias") is not None:
                bias = np.asarray(self.const(operation, "bias"), dtype=np.float32)
                bias = bias.reshape([-1] + [1] * spatial) if not product else bias.reshape(-1)
                result = self.out.node("Add", [result, self.out.constant(base + "_bias", bias)], base + "_biased")
            if product:
                # Channels back in place of the second axis.
                result = self.out.node("Transpose", [result], base, perm=[0, spatial + 1] + list(range(1, spatial + 1)))
            self.define(operation, result)
            return
        if isinstance(weight, Quantized):
            w = self.dequantize(name, weight)
        else:
            w = self.out.constant(name, np.asarray(weight, dtype=np.float32))
        inputs = [x, w]
        if operation.get("bias") is not None:
            inputs.append(self.tensor(operation, "bias"))
        self.define(operation, self.out.node("Conv", inputs, base, **geometry))


def convert(bundle, directory):
    inputs, operations, outputs, shapes = read_program(bundle)
    weights = WeightFile(bundle)
    output_shapes = [(name, shapes[name]) for name in outputs]
    os.makedirs(directory, exist_ok=True)
    written = []
    for form in ("fp32", "int8", "dynamic_int8"):
        writer = GraphWriter(directory, form)
        converter = Converter(form, weights, shapes, writer)
        converter.run(inputs, operations, outputs)
        histogram = {}
        for node in writer.nodes:
            histogram[node.op_type] = histogram.get(node.op_type, 0) + 1
        path = writer.finish([(name, shape) for name, _, shape in inputs], output_shapes)
        onnx.checker.check_model(path)
        with open(os.path.join(directory, form + ".nodes"), "w", encoding="utf-8") as file:
            for op in sorted(histogram):
                file.write("%s %d\n" % (op, histogram[op]))
        written.append(path)
    return written


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: mil_to_onnx.py BUNDLE OUT_DIR\n")
        return 2
    try:
        convert(argv[1], argv[2])
    except BundleError as error:
        sys.stderr.write("mil_to_onnx: %s\n" % error)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
