#!/usr/bin/env python3
"""Writes the network of a compiled ML-program bundle as ONNX models with the same weights.

    mil_to_onnx.py [--forms=fp32,int8,dynamic_int8] BUNDLE OUT_DIR

BUNDLE is a compiled bundle (model.mil + weights/weight.bin); its function "main" is converted.
For the conformer the benchmark generates (tests/support/ConformerWriter), an fp32 program whose
matrices and convolution kernels are int8 with a per-output-channel scale
(constexpr_affine_dequantize), three models are written to OUT_DIR, each as NAME.onnx with its
tensors in NAME.onnx.data beside it (--forms picks some of them):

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
                     (more than one tap, a stride, padding or groups) stay float Conv with the
                     dequantised weights, as a user keeps them (ONNX Runtime runs ConvInteger
                     several times slower than its float convolution).

The engines' per-step networks (float16 or float32 weights, states, integer positions) are
written in the fp32 form: float16 weights are widened and the arithmetic is float32, as ONNX
Runtime computes on the CPU, while a cast to float16 in the program stays a cast (the value is
rounded as ours rounds it). A state becomes an input of its name in its own element type and,
when the program writes it, an output NAME__next with the value written last; a slice update
becomes ScatterND. Float16 inputs that are not states are float32 inputs; every output is float32.

Beside each model, NAME.nodes lists its node histogram, one "OPERATOR COUNT" line per operator
(the benchmark prints it, and a test checks which operators the dynamic model's products and
convolutions use).

The converter reads the program operation by operation and knows only the operations the
generated encoders and the engines' stand-ins use; anything else stops it with an error naming
the operation. Needs the onnx and numpy Python packages (Debian: python3-onnx).
"""

import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper

from mil_reader import DTYPES, BundleError, Literal, WeightFile, read_program

OPSET = 17
DATA_ALIGNMENT = 4096  # tensors in the data file start on page boundaries, so they can be mapped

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


# Element types of the program and of ONNX.
_ONNX_TYPES = {"fp32": TensorProto.FLOAT, "fp16": TensorProto.FLOAT16, "int32": TensorProto.INT32,
               "int64": TensorProto.INT64, "bool": TensorProto.BOOL}
_NUMPY_NAMES = {np.dtype(np.float32): "fp32", np.dtype(np.float16): "fp16", np.dtype(np.int32): "int32",
                np.dtype(np.int64): "int64", np.dtype(np.bool_): "bool", np.dtype(np.int8): "int8",
                np.dtype(np.uint8): "uint8"}


def is_float(dtype):
    return dtype in ("fp16", "fp32")


class GraphWriter:
    """Collects nodes and initialisers; tensors go to NAME.onnx.data as they are added. Remembers the
    element type of every tensor it names ("fp32", "fp16", "int32", "int64", "bool")."""

    def __init__(self, directory, name):
        self.directory, self.name = directory, name
        self.data_name = name + ".onnx.data"
        self.data = open(os.path.join(directory, self.data_name + ".partial"), "wb")
        self.nodes, self.initializers, self.counter = [], [], 0
        self.types = {}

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
        self.types[name] = _NUMPY_NAMES.get(array.dtype, "other")
        return name

    def node(self, op, inputs, base, outputs=1, dtype="fp32", **attributes):
        """Adds a node; its results have the element type `dtype`."""
        names = [self.fresh(base) for _ in range(outputs)]
        self.nodes.append(helper.make_node(op, inputs, names, name=self.fresh(op), **attributes))
        for name in names:
            self.types[name] = dtype
        return names if outputs > 1 else names[0]

    def cast(self, name, dtype):
        """`name` with the element type `dtype` (a Cast node when it has another)."""
        if self.types.get(name, "fp32") == dtype:
            return name
        return self.node("Cast", [name], name + "_as_" + dtype, dtype=dtype, to=_ONNX_TYPES[dtype])

    def finish(self, inputs, outputs):
        """`inputs` and `outputs` are (name, program element type, shape)."""
        self.data.close()
        graph = helper.make_graph(
            self.nodes,
            "network",
            [helper.make_tensor_value_info(n, _ONNX_TYPES[t], s) for n, t, s in inputs],
            [helper.make_tensor_value_info(n, _ONNX_TYPES[t], s) for n, t, s in outputs],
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


_BINARY = {"add": "Add", "sub": "Sub", "mul": "Mul", "real_div": "Div", "maximum": "Max", "minimum": "Min",
           "pow": "Pow"}
_UNARY = {"relu": "Relu", "sigmoid": "Sigmoid", "tanh": "Tanh", "sin": "Sin", "cos": "Cos", "exp": "Exp",
          "sqrt": "Sqrt", "abs": "Abs", "floor": "Floor", "ceil": "Ceil", "round": "Round", "erf": "Erf"}
_ELEMENTWISE = dict(_BINARY, **_UNARY)
_COMPARISONS = {"equal": "Equal", "not_equal": "Equal", "greater": "Greater", "greater_equal": "GreaterOrEqual",
                "less": "Less", "less_equal": "LessOrEqual"}
_LOGICAL = {"logical_and": "And", "logical_or": "Or", "logical_xor": "Xor"}


def integer_product_fits(weight):
    """Whether a dynamic integer product can take the weight: int8 with a scale per output channel
    and one zero point for all of them."""
    return isinstance(weight, Quantized) and weight.axis == 0 and bool(np.all(weight.zero_point == weight.zero_point[0]))


class Converter:
    """Translates the program's operations into one ONNX graph for a weight form."""

    def __init__(self, form, weights, shapes, writer, dtypes=None):
        self.form, self.weights, self.shapes, self.out = form, weights, shapes, writer
        self.dtypes = dtypes or {}  # program name -> element type the program declares
        self.constants = {}  # program name -> numpy array or Quantized
        self.names = {}  # program name -> ONNX tensor name
        self.states = {}  # state name -> its element type
        self.state_values = {}  # state name -> ONNX tensor of the value last written into it

    # Values --------------------------------------------------------------------------------

    def literal(self, value):
        if value.blob is not None:
            return np.asarray(self.weights.array(value))
        dtype = DTYPES.get(value.dtype)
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
        """The argument as an ONNX tensor for arithmetic: float16 values are widened (ONNX Runtime
        computes in float32 on the CPU), other types are kept."""
        name = self.raw(operation, key)
        return self.out.cast(name, "fp32") if self.out.types.get(name) == "fp16" else name

    def raw(self, operation, key, value=None):
        """The argument as an ONNX tensor in the element type it is held in: float16 only where the
        program casts to float16 or keeps a float16 state or input; constants are float32."""
        value = operation.get(key) if value is None else value
        if isinstance(value, Literal):
            return self.out.constant(key, self.widened(self.literal(value)))
        if value in self.names:
            return self.names[value]
        if value in self.constants:
            constant = self.constants[value]
            if isinstance(constant, Quantized):
                return self.dequantize(value, constant)
            self.names[value] = self.out.constant(value, self.widened(constant))
            return self.names[value]
        raise BundleError("%s: unknown value %s" % (operation.op, value))

    @staticmethod
    def widened(array):
        array = np.asarray(array)
        return array.astype(np.float32) if array.dtype in (np.float16, np.float64) else array

    def values(self, operation, key):
        """A tuple argument (concat's values) as ONNX tensors of one element type: the common type,
        or float32 when they differ."""
        items = operation.get(key)
        if not isinstance(items, list):
            items = [items]
        names = [self.raw(operation, key, item) for item in items]
        return self.unified(names)

    def unified(self, names):
        types = {self.out.types.get(n, "fp32") for n in names}
        if len(types) == 1:
            return names, types.pop()
        common = "fp32" if any(is_float(t) for t in types) else "int32"
        return [self.out.cast(n, common) for n in names], common

    def int64s(self, operation, key):
        """An integer argument as an int64 tensor (a constant, or a Cast of a computed one)."""
        value = operation.get(key)
        if isinstance(value, Literal) or value in self.constants:
            return self.out.constant(key, np.asarray(self.const(operation, key), dtype=np.int64).reshape(-1))
        return self.out.cast(self.raw(operation, key), "int64")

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
        """Converts the program; returns the graph's inputs and outputs as (name, element type, shape).
        A state becomes an input of its name and, when the program writes it, an output named
        NAME__next holding the value written last, both in the state's element type. Float16
        inputs that are not states are float32 in the graph; every output is float32."""
        graph_inputs = []
        for name, dtype, shape, is_state in inputs:
            if dtype not in _ONNX_TYPES:
                raise BundleError("input %s is %s" % (name, dtype))
            if is_state:
                self.states[name] = dtype
            elif dtype == "fp16":
                dtype = "fp32"
            self.names[name] = name
            self.out.types[name] = dtype
            graph_inputs.append((name, dtype, shape))
        for operation in operations:
            handler = getattr(self, "op_" + operation.op, None)
            if operation.op in _ELEMENTWISE:
                handler = self.elementwise
            elif operation.op in _COMPARISONS:
                handler = self.comparison
            elif operation.op in _LOGICAL:
                handler = self.logical
            if handler is None:
                raise BundleError("unsupported operation: " + operation.op)
            handler(operation)
        graph_outputs = []
        for name in outputs:
            value = self.names[name]
            if is_float(self.out.types.get(value, "fp32")):
                value = self.out.cast(value, "fp32")
            self.out.nodes.append(helper.make_node("Identity", [value], [name], name="output_" + name))
            graph_outputs.append((name, self.out.types.get(value, "fp32"), self.shapes.get(name)))
        for state, value in self.state_values.items():
            name = state + "__next"
            self.out.nodes.append(helper.make_node("Identity", [value], [name], name="output_" + name))
            graph_outputs.append((name, self.states[state], self.shapes.get(state)))
        return graph_inputs, graph_outputs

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
        """An operation that maps to one ONNX operator of the same inputs, x then y: integers stay
        integers when both operands are, anything with a float is float32."""
        op = _ELEMENTWISE[operation.op]
        if operation.op in _BINARY:
            inputs, dtype = self.unified([self.tensor(operation, "x"), self.tensor(operation, "y")])
        else:
            inputs, dtype = [self.out.cast(self.tensor(operation, "x"), "fp32")], "fp32"
        self.define(operation, self.out.node(op, inputs, operation.outputs[0], dtype=dtype))

    def comparison(self, operation):
        inputs, _ = self.unified([self.tensor(operation, "x"), self.tensor(operation, "y")])
        result = self.out.node(_COMPARISONS[operation.op], inputs, operation.outputs[0], dtype="bool")
        if operation.op == "not_equal":
            result = self.out.node("Not", [result], operation.outputs[0] + "_not", dtype="bool")
        self.define(operation, result)

    def logical(self, operation):
        inputs = [self.raw(operation, "x"), self.raw(operation, "y")]
        self.define(operation, self.out.node(_LOGICAL[operation.op], inputs, operation.outputs[0], dtype="bool"))

    def op_logical_not(self, operation):
        self.define(operation, self.out.node("Not", [self.raw(operation, "x")], operation.outputs[0], dtype="bool"))

    def moved(self, operation, op, inputs, **attributes):
        """A node that moves the elements of its first input: its result keeps that input's type."""
        dtype = self.out.types.get(inputs[0], "fp32")
        self.define(operation, self.out.node(op, inputs, operation.outputs[0], dtype=dtype, **attributes))

    def op_mod(self, operation):
        inputs, dtype = self.unified([self.tensor(operation, "x"), self.tensor(operation, "y")])
        self.define(operation, self.out.node("Mod", inputs, operation.outputs[0], dtype=dtype, fmod=int(is_float(dtype))))

    def op_floor_div(self, operation):
        inputs, dtype = self.unified([self.tensor(operation, "x"), self.tensor(operation, "y")])
        result = self.out.node("Div", inputs, operation.outputs[0], dtype=dtype)
        if is_float(dtype):
            result = self.out.node("Floor", [result], operation.outputs[0] + "_floor")
        self.define(operation, result)

    def op_cast(self, operation):
        dtype = self.const(operation, "dtype")
        if dtype not in _ONNX_TYPES:
            raise BundleError("cast: unsupported type %s" % dtype)
        x = self.raw(operation, "x")
        if self.out.types.get(x) == dtype:
            self.define(operation, x)
        else:
            self.define(operation, self.out.node("Cast", [x], operation.outputs[0], dtype=dtype, to=_ONNX_TYPES[dtype]))

    def op_identity(self, operation):
        self.define(operation, self.raw(operation, "x"))

    def op_select(self, operation):
        (a, b), dtype = self.unified([self.raw(operation, "a"), self.raw(operation, "b")])
        cond = self.raw(operation, "cond")
        self.define(operation, self.out.node("Where", [cond, a, b], operation.outputs[0], dtype=dtype))

    def op_fill(self, operation):
        dtype = self.dtypes.get(operation.outputs[0], "fp32")
        dtype = "fp32" if dtype == "fp16" else dtype
        value = np.asarray([self.scalar(operation, "value", 0)], dtype={"fp32": np.float32, "int32": np.int32,
                                                                        "bool": np.bool_}[dtype])
        self.define(operation, self.out.node("ConstantOfShape", [self.int64s(operation, "shape")], operation.outputs[0],
                                             dtype=dtype, value=helper.make_tensor("value", _ONNX_TYPES[dtype], [1], value)))

    def op_range_1d(self, operation):
        (start, end, step), dtype = self.unified([self.tensor(operation, k) for k in ("start", "end", "step")])
        scalar = self.out.constant("scalar", np.zeros([0], dtype=np.int64))
        start, end, step = (self.out.node("Reshape", [v, scalar], operation.outputs[0] + "_bound", dtype=dtype)
                            for v in (start, end, step))
        self.define(operation, self.out.node("Range", [start, end, step], operation.outputs[0], dtype=dtype))

    def op_read_state(self, operation):
        state = operation.get("input")
        self.define(operation, self.state_values.get(state, state))

    def write(self, state, value):
        value = self.out.cast(value, self.states[state])
        self.state_values[state] = value
        return value

    def op_coreml_update_state(self, operation):
        self.define(operation, self.write(operation.get("state"), self.raw(operation, "value")))

    def op_write_state(self, operation):
        self.write(operation.get("input"), self.raw(operation, "data"))

    def op_slice_by_index(self, operation):
        x = self.raw(operation, "x")
        rank = len(self.shapes[operation.arguments["x"]])
        steps = self.ints(operation, "stride", [1] * rank)
        axes = self.out.constant("axes", np.arange(rank, dtype=np.int64))
        begin_mask = self.ints(operation, "begin_mask", [0] * rank)
        end_mask = self.ints(operation, "end_mask", [0] * rank)
        squeeze = self.ints(operation, "squeeze_mask", [0] * rank)
        try:
            begin = self.ints(operation, "begin")
            end = self.ints(operation, "end")
        except BundleError:
            begin = end = None
        if begin is None or end is None:
            if any(begin_mask) or any(end_mask):
                raise BundleError("slice_by_index: masks with computed bounds are not supported")
            starts, ends = self.int64s(operation, "begin"), self.int64s(operation, "end")
        else:
            big = np.iinfo(np.int64).max
            starts = self.out.constant("starts", np.asarray(
                [(0 if steps[i] > 0 else -1) if begin_mask[i] else begin[i] for i in range(rank)], dtype=np.int64))
            ends = self.out.constant("ends", np.asarray(
                [(big if steps[i] > 0 else -big) if end_mask[i] else end[i] for i in range(rank)], dtype=np.int64))
        steps = self.out.constant("steps", np.asarray(steps, dtype=np.int64))
        dtype = self.out.types.get(x, "fp32")
        result = self.out.node("Slice", [x, starts, ends, axes, steps], operation.outputs[0], dtype=dtype)
        if any(squeeze):
            axes = self.out.constant("squeeze", np.asarray([i for i in range(rank) if squeeze[i]], dtype=np.int64))
            result = self.out.node("Squeeze", [result, axes], operation.outputs[0] + "_squeezed", dtype=dtype)
        self.define(operation, result)

    def op_slice_update(self, operation):
        """ScatterND of the update into x at the indices of the slice [begin, end)."""
        for key in ("stride", "begin_mask", "end_mask", "squeeze_mask"):
            values = self.ints(operation, key)
            if values is not None and any(v != (1 if key == "stride" else 0) for v in values):
                raise BundleError("slice_update: %s is not supported" % key)
        x = self.raw(operation, "x")
        dtype = self.out.types.get(x, "fp32")
        update = self.out.cast(self.raw(operation, "update"), dtype)
        shape = self.shapes[operation.arguments["x"]]
        update_shape = self.shapes[operation.arguments["update"]]
        if len(update_shape) != len(shape):
            raise BundleError("slice_update: the update must have the rank of x")
        grid = np.stack(np.indices(update_shape, dtype=np.int64), axis=-1)
        try:
            indices = self.out.constant("indices", grid + np.asarray(self.ints(operation, "begin"), dtype=np.int64))
        except BundleError:
            indices = self.out.node("Add", [self.out.constant("grid", grid), self.int64s(operation, "begin")],
                                    operation.outputs[0] + "_indices", dtype="int64")
        self.define(operation, self.out.node("ScatterND", [x, indices, update], operation.outputs[0], dtype=dtype))

    def op_concat(self, operation):
        if self.scalar(operation, "interleave", False):
            raise BundleError("concat: interleave is not supported")
        names, dtype = self.values(operation, "values")
        self.define(operation, self.out.node("Concat", names, operation.outputs[0], dtype=dtype,
                                             axis=int(self.scalar(operation, "axis", 0))))

    def op_stack(self, operation):
        names, dtype = self.values(operation, "values")
        axis = int(self.scalar(operation, "axis", 0))
        axes = self.out.constant("axes", np.asarray([axis], dtype=np.int64))
        names = [self.out.node("Unsqueeze", [n, axes], operation.outputs[0] + "_item", dtype=dtype) for n in names]
        self.define(operation, self.out.node("Concat", names, operation.outputs[0], dtype=dtype, axis=axis))

    def op_tile(self, operation):
        self.moved(operation, "Tile", [self.raw(operation, "x"), self.int64s(operation, "reps")])

    def op_expand_dims(self, operation):
        self.moved(operation, "Unsqueeze", [self.raw(operation, "x"), self.int64s(operation, "axes")])

    def op_squeeze(self, operation):
        inputs = [self.raw(operation, "x")]
        if operation.get("axes") is not None:
            inputs.append(self.int64s(operation, "axes"))
        self.moved(operation, "Squeeze", inputs)

    def op_pad(self, operation):
        if self.const(operation, "mode", "constant") != "constant":
            raise BundleError("pad: only constant padding is supported")
        x = self.raw(operation, "x")
        rank = len(self.shapes[operation.arguments["x"]])
        pad = self.ints(operation, "pad")
        lead = rank - len(pad) // 2
        pads = [0] * lead + pad[0::2] + [0] * lead + pad[1::2]
        dtype = self.out.types.get(x, "fp32")
        numpy_type = {"fp32": np.float32, "fp16": np.float16, "int32": np.int32}[dtype]
        value = self.out.constant("pad_value", np.asarray(self.scalar(operation, "constant_val", 0), dtype=numpy_type))
        self.moved(operation, "Pad", [x, self.out.constant("pads", np.asarray(pads, dtype=np.int64)), value])

    def op_gather(self, operation):
        if int(self.scalar(operation, "batch_dims", 0)) != 0:
            raise BundleError("gather: batch_dims is not supported")
        self.moved(operation, "Gather", [self.raw(operation, "x"), self.raw(operation, "indices")],
                   axis=int(self.scalar(operation, "axis", 0)))

    def reduction(self, operation, op):
        x = self.tensor(operation, "x")
        keep = int(bool(self.scalar(operation, "keep_dims", False)))
        axes = self.ints(operation, "axes")
        dtype = self.out.types.get(x, "fp32")
        if op == "ReduceSum":
            inputs = [x] + ([] if axes is None else [self.out.constant("axes", np.asarray(axes, dtype=np.int64))])
            result = self.out.node(op, inputs, operation.outputs[0], dtype=dtype, keepdims=keep)
        elif axes is None:
            result = self.out.node(op, [x], operation.outputs[0], dtype=dtype, keepdims=keep)
        else:
            result = self.out.node(op, [x], operation.outputs[0], dtype=dtype, keepdims=keep, axes=axes)
        self.define(operation, result)

    def op_reduce_sum(self, operation):
        self.reduction(operation, "ReduceSum")

    def op_reduce_mean(self, operation):
        self.reduction(operation, "ReduceMean")

    def op_reduce_max(self, operation):
        self.reduction(operation, "ReduceMax")

    def op_reduce_min(self, operation):
        self.reduction(operation, "ReduceMin")

    def op_reduce_argmax(self, operation):
        keep = int(bool(self.scalar(operation, "keep_dims", False)))
        index = self.out.node("ArgMax", [self.tensor(operation, "x")], operation.outputs[0] + "_index", dtype="int64",
                              axis=int(self.scalar(operation, "axis", -1)), keepdims=keep)
        self.define(operation, self.out.cast(index, "int32"))

    def op_cumsum(self, operation):
        axis = self.out.constant("axis", np.asarray(int(self.scalar(operation, "axis", 0)), dtype=np.int64))
        x = self.tensor(operation, "x")
        self.define(operation, self.out.node(
            "CumSum", [x, axis], operation.outputs[0], dtype=self.out.types.get(x, "fp32"),
            exclusive=int(bool(self.scalar(operation, "exclusive", False))),
            reverse=int(bool(self.scalar(operation, "reverse", False)))))

    def op_one_hot(self, operation):
        depth = self.out.constant("depth", np.asarray([int(self.scalar(operation, "one_hot_vector_size", 0))], dtype=np.int64))
        values = self.out.constant("values", np.asarray([self.scalar(operation, "off_value", 0.0),
                                                         self.scalar(operation, "on_value", 1.0)], dtype=np.float32))
        self.define(operation, self.out.node("OneHot", [self.raw(operation, "indices"), depth, values],
                                             operation.outputs[0], axis=int(self.scalar(operation, "axis", -1))))

    def op_clip(self, operation):
        bounds = [self.out.constant(k, np.asarray(self.scalar(operation, k, 0.0), dtype=np.float32))
                  for k in ("alpha", "beta")]
        self.define(operation, self.out.node("Clip", [self.tensor(operation, "x")] + bounds, operation.outputs[0]))

    def op_leaky_relu(self, operation):
        self.define(operation, self.out.node("LeakyRelu", [self.tensor(operation, "x")], operation.outputs[0],
                                             alpha=float(self.scalar(operation, "alpha", 0.01))))

    def op_shape(self, operation):
        shape = self.out.node("Shape", [self.raw(operation, "x")], operation.outputs[0] + "_int64", dtype="int64")
        self.define(operation, self.out.cast(shape, "int32"))

    def op_gelu(self, operation):
        """The forms a converter from a training framework writes, which ONNX Runtime fuses."""
        x = self.tensor(operation, "x")
        base = operation.outputs[0]
        c = lambda name, value: self.out.constant(name, np.asarray(value, dtype=np.float32))
        mode = self.const(operation, "mode", "EXACT")
        if mode == "EXACT":
            inner = self.out.node("Erf", [self.out.node("Div", [x, c("sqrt2", np.sqrt(2.0))], base + "_scaled")], base + "_erf")
        elif mode == "TANH_APPROXIMATION":
            cube = self.out.node("Pow", [x, c("three", 3.0)], base + "_cube")
            sum_ = self.out.node("Add", [x, self.out.node("Mul", [cube, c("k", 0.044715)], base + "_k")], base + "_sum")
            inner = self.out.node("Tanh", [self.out.node("Mul", [sum_, c("s", np.sqrt(2.0 / np.pi))], base + "_s")], base + "_tanh")
        elif mode == "SIGMOID_APPROXIMATION":
            gate = self.out.node("Sigmoid", [self.out.node("Mul", [x, c("k", 1.702)], base + "_k")], base + "_gate")
            self.define(operation, self.out.node("Mul", [x, gate], base))
            return
        else:
            raise BundleError("gelu: unsupported mode %s" % mode)
        half = self.out.node("Mul", [x, c("half", 0.5)], base + "_half")
        self.define(operation, self.out.node("Mul", [half, self.out.node("Add", [inner, c("one", 1.0)], base + "_one")], base))

    def op_scaled_dot_product_attention(self, operation):
        """softmax(q kᵀ / sqrt(d) + mask) v, with a float mask added and a boolean one keeping where true."""
        q, k, v = (self.tensor(operation, key) for key in ("query", "key", "value"))
        base = operation.outputs[0]
        key_shape = self.shapes[operation.arguments["key"]]
        rank = len(key_shape)
        k_t = self.out.node("Transpose", [k], base + "_kt", perm=list(range(rank - 2)) + [rank - 1, rank - 2])
        scores = self.out.node("MatMul", [q, k_t], base + "_scores")
        scores = self.out.node("Mul", [scores, self.out.constant("scale", np.asarray(1.0 / np.sqrt(key_shape[-1]), dtype=np.float32))], base + "_scaled")
        if operation.get("attn_mask") is not None:
            mask = self.raw(operation, "attn_mask")
            if self.out.types.get(mask) == "bool":
                scores = self.out.node("Where", [mask, scores, self.out.constant("masked", np.asarray(-np.inf, dtype=np.float32))], base + "_masked")
            else:
                scores = self.out.node("Add", [scores, self.out.cast(mask, "fp32")], base + "_masked")
        probs = self.out.node("Softmax", [scores], base + "_probs", axis=-1)
        self.define(operation, self.out.node("MatMul", [probs, v], base))

    def op_silu(self, operation):
        x = self.tensor(operation, "x")
        gate = self.out.node("Sigmoid", [x], operation.outputs[0] + "_gate")
        self.define(operation, self.out.node("Mul", [x, gate], operation.outputs[0]))

    def op_transpose(self, operation):
        self.moved(operation, "Transpose", [self.raw(operation, "x")], perm=self.ints(operation, "perm"))

    def op_reshape(self, operation):
        self.moved(operation, "Reshape", [self.raw(operation, "x"), self.int64s(operation, "shape")])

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
        shape = self.shapes.get(operation.arguments["x"], [])
        if axes not in ([-1], [len(shape) - 1]):
            raise BundleError("layer_norm: only the last axis is supported")
        # Without gamma or beta the scale is one and the offset zero.
        inputs = [self.tensor(operation, "x")]
        for key, fill in (("gamma", np.ones), ("beta", np.zeros)):
            if operation.get(key) is not None:
                inputs.append(self.tensor(operation, key))
            else:
                inputs.append(self.out.constant(key, fill([shape[-1]], dtype=np.float32)))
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

    def pads(self, operation, spatial, same):
        """ONNX's pads (all beginnings, then all ends) of a convolution; None for "same" padding."""
        pad_type = self.const(operation, "pad_type", "valid")
        if pad_type == "custom":
            pad = self.ints(operation, "pad", [0] * (2 * spatial))
            return pad[0::2] + pad[1::2]
        if pad_type == "valid":
            return [0] * (2 * spatial)
        if pad_type == "same" and same:
            return None
        raise BundleError("%s: pad_type %s is not supported" % (operation.op, pad_type))

    def op_conv(self, operation):
        x = self.tensor(operation, "x")
        name, weight = self.weight(operation, "weight")
        if weight is None:
            raise BundleError("conv: the weight must be a constant")
        shape = weight.q.shape if isinstance(weight, Quantized) else weight.shape
        spatial = len(shape) - 2
        pads = self.pads(operation, spatial, same=True)
        groups = int(self.scalar(operation, "groups", 1))
        geometry = dict(
            strides=self.ints(operation, "strides", [1] * spatial),
            dilations=self.ints(operation, "dilations", [1] * spatial),
            group=groups,
        )
        if pads is None:
            geometry["auto_pad"] = "SAME_UPPER"
        else:
            geometry["pads"] = pads
        base = operation.outputs[0]
        # A product over the channel axis: one tap, no stride, no padding, no groups.
        product = groups == 1 and all(k == 1 for k in shape[2:]) and all(
            s == 1 for s in geometry["strides"]) and pads is not None and not any(pads)
        if self.form == "dynamic_int8" and integer_product_fits(weight) and product:
            result = self.channel_product(x, base, weight, spatial)
            if operation.get("bias") is not None:
                bias = np.asarray(self.const(operation, "bias"), dtype=np.float32).reshape(-1)
                result = self.out.node("Add", [result, self.out.constant(base + "_bias", bias)], base + "_biased")
            # Channels back in place of the second axis.
            result = self.out.node("Transpose", [result], base, perm=[0, spatial + 1] + list(range(1, spatial + 1)))
            self.define(operation, result)
            return
        if self.form == "dynamic_int8" and isinstance(weight, Quantized):
            # True convolutions stay in float, as a user of the dynamic quantiser keeps them: ONNX
            # Runtime's ConvInteger runs them several times slower than its float convolution.
            w = self.out.constant(name, weight.dequantized())
        elif isinstance(weight, Quantized):
            w = self.dequantize(name, weight)
        else:
            w = self.out.constant(name, np.asarray(weight, dtype=np.float32))
        inputs = [x, w]
        if operation.get("bias") is not None:
            inputs.append(self.tensor(operation, "bias"))
        self.define(operation, self.out.node("Conv", inputs, base, **geometry))

    def op_conv_transpose(self, operation):
        """The weight is [C_in, C_out / groups, kernel...], as ONNX's ConvTranspose takes it."""
        x = self.tensor(operation, "x")
        _, weight = self.weight(operation, "weight")
        if weight is None:
            raise BundleError("conv_transpose: the weight must be a constant")
        weight = weight.dequantized() if isinstance(weight, Quantized) else np.asarray(weight, dtype=np.float32)
        spatial = weight.ndim - 2
        pads = self.pads(operation, spatial, same=False)
        inputs = [x, self.out.constant(operation.outputs[0] + "_w", weight)]
        if operation.get("bias") is not None:
            inputs.append(self.tensor(operation, "bias"))
        geometry = dict(strides=self.ints(operation, "strides", [1] * spatial),
                        dilations=self.ints(operation, "dilations", [1] * spatial), pads=pads,
                        group=int(self.scalar(operation, "groups", 1)))
        output_shape = self.ints(operation, "output_shape")
        if output_shape is not None:
            # The whole shape, or its spatial part: ONNX takes the spatial part and pads to it.
            geometry["output_shape"] = output_shape[-spatial:]
            del geometry["pads"]
            if any(pads):
                raise BundleError("conv_transpose: padding with an output shape is not supported")
        self.define(operation, self.out.node("ConvTranspose", inputs, operation.outputs[0], **geometry))


FORMS = ("fp32", "int8", "dynamic_int8")


def convert(bundle, directory, forms=FORMS):
    inputs, operations, outputs, shapes, dtypes = read_program(bundle)
    weights = WeightFile(bundle)
    os.makedirs(directory, exist_ok=True)
    written = []
    for form in forms:
        writer = GraphWriter(directory, form)
        converter = Converter(form, weights, shapes, writer, dtypes)
        graph_inputs, graph_outputs = converter.run(inputs, operations, outputs)
        histogram = {}
        for node in writer.nodes:
            histogram[node.op_type] = histogram.get(node.op_type, 0) + 1
        path = writer.finish(graph_inputs, graph_outputs)
        onnx.checker.check_model(path)
        with open(os.path.join(directory, form + ".nodes"), "w", encoding="utf-8") as file:
            for op in sorted(histogram):
                file.write("%s %d\n" % (op, histogram[op]))
        # The graph's inputs, one "NAME TYPE D0,D1,... input|state" line each (float32, float16 or
        # int32): the benchmark makes their values.
        file_types = {"fp32": "float32", "fp16": "float16", "int32": "int32"}
        with open(os.path.join(directory, form + ".inputs"), "w", encoding="utf-8") as file:
            for name, dtype, shape in graph_inputs:
                kind = "state" if name in converter.states else "input"
                dims = ",".join("?" if d is None else str(d) for d in shape)
                file.write("%s %s %s %s\n" % (name, file_types[dtype], dims, kind))
        written.append(path)
    return written


def main(argv):
    forms = FORMS
    if len(argv) == 4 and argv[1].startswith("--forms="):
        forms = tuple(argv[1][len("--forms="):].split(","))
        argv = argv[:1] + argv[2:]
    if len(argv) != 3 or any(form not in FORMS for form in forms):
        sys.stderr.write("usage: mil_to_onnx.py [--forms=fp32,int8,dynamic_int8] BUNDLE OUT_DIR\n")
        return 2
    try:
        convert(argv[1], argv[2], forms)
    except BundleError as error:
        sys.stderr.write("mil_to_onnx: %s\n" % error)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
