// Runs one ONNX model on ONNX Runtime (the onnxruntime-node package) for the peer benchmark, and
// answers its requests one line at a time, so that the benchmark can interleave runs of this model
// with runs of ours:
//
//   node runner.js MODEL THREADS [KEY=VALUE...]   (NODE_PATH names the folder holding onnxruntime-node)
//
// Replies "ready <load seconds>" once the session is made (THREADS intra-op threads, one inter-op
// thread, sequential execution, every graph optimisation, and the session configuration entries
// given, e.g. session.qdq_matmulnbits_accuracy_level=1), then reads commands from stdin:
//
//   input PATH D0,D1,...   the model's first input: raw little-endian float32 of that shape -> "ok"
//   input NAME PATH TYPE D0,D1,...
//                          the input NAME: raw little-endian TYPE (float32, float16 or int32),
//                          converted to the input's own type (float32 or float16) -> "ok"
//   state NAME PATH TYPE D0,D1,...
//                          the same: a state is an input of the model (its new value the output
//                          NAME__next, see mil_to_onnx.py)
//   run                    one prediction on the inputs -> "ok <seconds> <CPU seconds of the process>"
//   save PATH              writes the last prediction's first output as raw float32 -> "ok"
//   save NAME PATH         the same for the output NAME, or NAME__next for a state -> "ok"
//   quit                   exits
//
// Any failure is answered "error <message>" and ends the process.

'use strict';

const fs = require('fs');
const readline = require('readline');

function reply(line) {
  process.stdout.write(line + '\n');
}

function fail(error) {
  reply('error ' + String((error && error.message) || error).replace(/\s+/g, ' '));
  process.exit(1);
}

// float16 <-> float32, one value at a time (rounding to nearest even).
const f32 = new Float32Array(1);
const u32 = new Uint32Array(f32.buffer);

function halfToFloat(h) {
  const sign = h & 0x8000 ? -1 : 1;
  const exponent = (h >> 10) & 0x1f;
  const fraction = h & 0x3ff;
  if (exponent === 0) return sign * fraction * 2 ** -24;
  if (exponent === 31) return fraction ? NaN : sign * Infinity;
  return sign * (1 + fraction / 1024) * 2 ** (exponent - 15);
}

function floatToHalf(value) {
  f32[0] = value;
  const x = u32[0];
  const sign = (x >>> 16) & 0x8000;
  const exponent = (x >>> 23) & 0xff;
  let fraction = x & 0x7fffff;
  if (exponent === 0xff) return sign | 0x7c00 | (fraction ? 0x200 : 0);
  let e = exponent - 127 + 15;
  if (e >= 31) return sign | 0x7c00;
  if (e <= 0) {
    if (e < -10) return sign;
    fraction |= 0x800000;
    const shift = 14 - e;
    let half = fraction >>> shift;
    const rest = fraction & ((1 << shift) - 1);
    const halfway = 1 << (shift - 1);
    if (rest > halfway || (rest === halfway && (half & 1))) half += 1;
    return sign | half;
  }
  let half = (e << 10) | (fraction >>> 13);
  const rest = fraction & 0x1fff;
  if (rest > 0x1000 || (rest === 0x1000 && (half & 1))) half += 1;
  return sign | half;
}

/// The element type of a model input ('float32', 'float16', 'int32', ...).
function inputType(session, name) {
  const metadata = session.inputMetadata;
  if (Array.isArray(metadata)) {
    const entry = metadata.find((m) => m.name === name);
    if (entry && entry.type) return entry.type;
  } else if (metadata && metadata[name] && metadata[name].type) {
    return metadata[name].type;
  }
  throw new Error('the type of input ' + name + ' is not known');
}

/// A tensor of `wanted` type from a raw file of `type` values.
function readTensor(ort, path, type, dimsText, wanted) {
  const bytes = fs.readFileSync(path);
  const dims = dimsText.split(',').map((d) => Number.parseInt(d, 10));
  const count = dims.reduce((a, b) => a * b, 1);
  const arrays = { float32: Float32Array, float16: Uint16Array, int32: Int32Array };
  if (!arrays[type]) throw new Error('unknown element type ' + type);
  if (bytes.length !== count * arrays[type].BYTES_PER_ELEMENT) throw new Error(`${path} does not hold ${count} ${type} values`);
  const values = new arrays[type](count);
  new Uint8Array(values.buffer).set(bytes);
  if (wanted === type) return new ort.Tensor(type, values, dims);
  if (wanted === 'float16' && type === 'float32') return new ort.Tensor('float16', Uint16Array.from(values, floatToHalf), dims);
  if (wanted === 'float32' && type === 'float16') return new ort.Tensor('float32', Float32Array.from(values, halfToFloat), dims);
  throw new Error(`a ${type} file cannot feed a ${wanted} input`);
}

/// The values of an output tensor as float32.
function asFloat32(tensor) {
  if (tensor.type === 'float32') return tensor.data;
  if (tensor.type === 'float16') return Float32Array.from(tensor.data, halfToFloat);
  return Float32Array.from(tensor.data, Number);
}

async function main() {
  const [modelPath, threadText, ...entries] = process.argv.slice(2);
  const threads = Number.parseInt(threadText, 10);
  if (!modelPath || !(threads > 0)) throw new Error('usage: runner.js MODEL THREADS [KEY=VALUE...]');
  // Configuration entries travel as a nested object whose key paths are joined with dots.
  const extra = {};
  for (const entry of entries) {
    const equals = entry.indexOf('=');
    if (equals <= 0) throw new Error('not KEY=VALUE: ' + entry);
    const path = entry.slice(0, equals).split('.');
    let node = extra;
    for (const key of path.slice(0, -1)) node = node[key] = node[key] || {};
    node[path[path.length - 1]] = entry.slice(equals + 1);
  }
  let ort;
  try {
    ort = require('onnxruntime-node');
  } catch (error) {
    throw new Error('onnxruntime-node is not installed: ' + error.message);
  }
  const loadStart = process.hrtime.bigint();
  const session = await ort.InferenceSession.create(modelPath, {
    intraOpNumThreads: threads,
    interOpNumThreads: 1,
    executionMode: 'sequential',
    graphOptimizationLevel: 'all',
    extra,
  });
  reply('ready ' + Number(process.hrtime.bigint() - loadStart) / 1e9);

  let feeds = null;
  let outputs = null;
  const lines = readline.createInterface({ input: process.stdin, terminal: false });
  for await (const line of lines) {
    const [command, ...words] = line.trim().split(/\s+/);
    if ((command === 'input' || command === 'state') && (words.length === 2 || words.length === 4)) {
      const [name, path, type, dimsText] = words.length === 2 ? [session.inputNames[0], words[0], 'float32', words[1]] : words;
      if (!session.inputNames.includes(name)) throw new Error('the model has no input ' + name);
      feeds = feeds || {};
      feeds[name] = readTensor(ort, path, type, dimsText, inputType(session, name));
      outputs = null;
      reply('ok');
    } else if (command === 'run') {
      if (!feeds) throw new Error('no input');
      const cpuStart = process.cpuUsage();
      const start = process.hrtime.bigint();
      // From the second run on, the outputs are written into the previous run's tensors, as a
      // caller binding its outputs would have them: allocating hundreds of megabytes of caches in
      // JavaScript at every run is the binding's cost, not the runtime's.
      const results = outputs ? await session.run(feeds, outputs) : await session.run(feeds);
      const seconds = Number(process.hrtime.bigint() - start) / 1e9;
      const cpu = process.cpuUsage(cpuStart);
      outputs = results;
      reply('ok ' + seconds + ' ' + (cpu.user + cpu.system) / 1e6);
    } else if (command === 'save' && (words.length === 1 || words.length === 2)) {
      if (!outputs) throw new Error('no output yet');
      const [name, path] = words.length === 1 ? [session.outputNames[0], words[0]] : words;
      const output = outputs[name] || outputs[name + '__next'];
      if (!output) throw new Error('no output ' + name);
      const data = asFloat32(output);
      fs.writeFileSync(path, Buffer.from(data.buffer, data.byteOffset, data.byteLength));
      reply('ok');
    } else if (command === 'quit') {
      break;
    } else {
      throw new Error('unknown command: ' + line);
    }
  }
  await session.release();
  process.exit(0);
}

main().catch(fail);
