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
//   input PATH D0,D1,...   the model's input: raw little-endian float32 of that shape -> "ok"
//   run                    one prediction on that input -> "ok <seconds> <CPU seconds of the process>"
//   save PATH              writes the last prediction's output as raw float32 -> "ok"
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

  const inputName = session.inputNames[0];
  const outputName = session.outputNames[0];
  let feeds = null;
  let output = null;
  const lines = readline.createInterface({ input: process.stdin, terminal: false });
  for await (const line of lines) {
    const [command, ...words] = line.trim().split(/\s+/);
    if (command === 'input') {
      const bytes = fs.readFileSync(words[0]);
      const dims = words[1].split(',').map((d) => Number.parseInt(d, 10));
      const count = dims.reduce((a, b) => a * b, 1);
      if (bytes.length !== count * 4) throw new Error(`${words[0]} does not hold ${count} floats`);
      const data = new Float32Array(count);
      new Uint8Array(data.buffer).set(bytes);
      feeds = { [inputName]: new ort.Tensor('float32', data, dims) };
      reply('ok');
    } else if (command === 'run') {
      if (!feeds) throw new Error('no input');
      const cpuStart = process.cpuUsage();
      const start = process.hrtime.bigint();
      const results = await session.run(feeds);
      const seconds = Number(process.hrtime.bigint() - start) / 1e9;
      const cpu = process.cpuUsage(cpuStart);
      output = results[outputName];
      reply('ok ' + seconds + ' ' + (cpu.user + cpu.system) / 1e6);
    } else if (command === 'save') {
      if (!output) throw new Error('no output yet');
      const data = output.data;
      fs.writeFileSync(words[0], Buffer.from(data.buffer, data.byteOffset, data.byteLength));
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
