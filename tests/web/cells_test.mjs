// The engine compiled to WebAssembly against the native build: the converter's table, the
// cells of every tick of the whole show (every section, past the restart's tick too) and the
// frames of every 10th tick, byte for byte. Run by ctest in the web build tree:
//   node cells_test.mjs cells|table WASM_TOOL NATIVE_BUILD
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const kCellBytes = 8000;  // 80 x 50 cells, character and attribute
const kFrameBytes = 64000;  // 160 x 100 pixels, 4 bytes each
const kFramesEvery = 10;  // as the native whole-show test samples the frames

const [mode, wasmTool, nativeBuild] = process.argv.slice(2);
if (!['cells', 'table'].includes(mode) || !wasmTool || !nativeBuild) {
  console.error('usage: node cells_test.mjs cells|table WASM_TOOL NATIVE_BUILD');
  process.exit(2);
}
// The tick counts at which the section goes up, to name a differing tick's section: as the
// native zora6-frames --describe gives them.
const described = spawnSync(path.join(nativeBuild, 'zora6-frames'), ['--describe'], { encoding: 'utf8' });
if (described.status !== 0)
  throw new Error(`zora6-frames --describe: exit ${described.status ?? described.signal}`);
const facts = JSON.parse(described.stdout);
const kThresholds = facts.sectionThresholds;
const kTicks = facts.lastTick + 10;  // past the restart, as the native whole-show test plays
const work = fs.mkdtempSync(path.join(os.tmpdir(), `zora6-web-${mode}-`));

function run(command, args) {
  const started = process.hrtime.bigint();
  const result = spawnSync(command, args, { stdio: ['ignore', 'inherit', 'inherit'] });
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  if (result.status !== 0)
    throw new Error(`${command} ${args.join(' ')}: exit ${result.status ?? result.signal}`);
  return ms;
}

function wasm(args) {
  return run(process.execPath, ['--no-experimental-fetch', wasmTool, ...args]);
}

function sectionOf(tick) {
  return kThresholds.filter((t) => t < tick).length;
}

function compareTables() {
  const native = path.join(work, 'native.tbl');
  const web = path.join(work, 'wasm.tbl');
  run(path.join(nativeBuild, 'zora6-frames'), ['--shade-table', native]);
  const ms = wasm(['--shade-table', web]);
  const a = fs.readFileSync(native);
  const b = fs.readFileSync(web);
  let differ = 0;
  for (let i = 0; i < Math.min(a.length, b.length); i += 2)
    if (a[i] !== b[i] || a[i + 1] !== b[i + 1])
      ++differ;
  console.log(`shade table: ${a.length / 2} entries, ${differ} differ; wasm built it in ${ms.toFixed(0)} ms (node start included)`);
  return a.length === b.length && a.length > 0 && differ === 0;
}

// The ticks whose native file differs from the wasm tool's slice of the same tick.
function differingTicks(ticks, native, web, size, name) {
  const differing = [];
  ticks.forEach((tick, k) => {
    const file = fs.readFileSync(path.join(native, `${name}-${String(tick).padStart(4, '0')}.${size === kCellBytes ? 'bin' : 'raw'}`));
    if (file.length !== size || !file.equals(web.subarray(k * size, (k + 1) * size)))
      differing.push(tick);
  });
  return differing;
}

function compareCells() {
  const cellsDir = path.join(work, 'native-cells');
  const framesDir = path.join(work, 'native-frames');
  const frames = path.join(nativeBuild, 'zora6-frames');
  let nativeMs = run(frames, ['--data', nativeBuild, '--ticks', `1..${kTicks}`, '--cells', '--out', cellsDir]);
  nativeMs += run(frames, ['--data', nativeBuild, '--ticks', `1..${kTicks}`, '--every', String(kFramesEvery),
                           '--raw', '--out', framesDir]);
  const cellsFile = path.join(work, 'wasm.cells');
  const framesFile = path.join(work, 'wasm.frames');
  const wasmMs = wasm(['--data', nativeBuild, '--ticks', String(kTicks), '--cells', cellsFile,
                       '--frames', String(kFramesEvery), framesFile]);
  const webCells = fs.readFileSync(cellsFile);
  const webFrames = fs.readFileSync(framesFile);
  const allTicks = Array.from({ length: kTicks }, (_, k) => k + 1);
  const frameTicks = allTicks.filter((tick) => (tick - 1) % kFramesEvery === 0);
  if (webCells.length !== kTicks * kCellBytes || webFrames.length !== frameTicks.length * kFrameBytes) {
    console.log(`wasm wrote ${webCells.length} bytes of cells and ${webFrames.length} of frames`);
    return false;
  }
  const sections = new Set(allTicks.map(sectionOf));
  const cellsDiffer = differingTicks(allTicks, cellsDir, webCells, kCellBytes, 'cells');
  const framesDiffer = differingTicks(frameTicks, framesDir, webFrames, kFrameBytes, 'frame');
  console.log(`cells of ticks 1..${kTicks}: ${kTicks - cellsDiffer.length} equal, ${cellsDiffer.length} differ; ` +
              `frames of ${frameTicks.length} ticks (every ${kFramesEvery}th): ${frameTicks.length - framesDiffer.length} equal, ` +
              `${framesDiffer.length} differ; sections: ${sections.size} of 22`);
  console.log(`native zora6-frames ${nativeMs.toFixed(0)} ms, wasm under node ${wasmMs.toFixed(0)} ms`);
  for (const tick of cellsDiffer.slice(0, 10))
    console.log(`  tick ${tick} (section ${sectionOf(tick)}): the cells differ`);
  for (const tick of framesDiffer.slice(0, 10))
    console.log(`  tick ${tick} (section ${sectionOf(tick)}): the frame differs`);
  return cellsDiffer.length === 0 && framesDiffer.length === 0 && sections.size === 22;
}

let ok = false;
try {
  ok = mode === 'table' ? compareTables() : compareCells();
} catch (error) {
  console.error(error.message);
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}
process.exit(ok ? 0 : 1);
