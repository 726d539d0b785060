// The engine compiled to WebAssembly against the native build: the converter's table, and the
// cells of every tick of the whole show (every section, the restart's first ticks too), byte
// for byte. Run by ctest in the web build tree:
//   node cells_test.mjs cells|table WASM_TOOL NATIVE_BUILD
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const kTicks = 4300;      // past the restart at 4290, as the native whole-show test plays
const kCellBytes = 8000;  // 80 x 50 cells, character and attribute
// The tick counts at which the section goes up (demo/main_loop.h), to name a differing tick's section.
const kThresholds = [100, 200, 240, 250, 300, 305, 320, 325, 350, 355, 380,
                     410, 500, 590, 1950, 2000, 2050, 2500, 2620, 3300, 4240];

const [mode, wasmTool, nativeBuild] = process.argv.slice(2);
if (!['cells', 'table'].includes(mode) || !wasmTool || !nativeBuild) {
  console.error('usage: node cells_test.mjs cells|table WASM_TOOL NATIVE_BUILD');
  process.exit(2);
}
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

function compareCells() {
  const outDir = path.join(work, 'native');
  const nativeMs = run(path.join(nativeBuild, 'zora6-frames'),
                       ['--data', nativeBuild, '--ticks', `1..${kTicks}`, '--cells', '--out', outDir]);
  const webFile = path.join(work, 'wasm.cells');
  const wasmMs = wasm(['--data', nativeBuild, '--ticks', String(kTicks), '--out', webFile]);
  const web = fs.readFileSync(webFile);
  if (web.length !== kTicks * kCellBytes) {
    console.log(`wasm wrote ${web.length} bytes, not ${kTicks * kCellBytes}`);
    return false;
  }
  const differing = [];
  const perSection = new Map();
  for (let tick = 1; tick <= kTicks; ++tick) {
    const name = `cells-${String(tick).padStart(4, '0')}.bin`;
    const native = fs.readFileSync(path.join(outDir, name));
    const slice = web.subarray((tick - 1) * kCellBytes, tick * kCellBytes);
    const section = sectionOf(tick);
    perSection.set(section, (perSection.get(section) ?? 0) + 1);
    if (native.length !== kCellBytes || !native.equals(slice))
      differing.push(tick);
  }
  console.log(`ticks 1..${kTicks}: ${kTicks - differing.length} equal, ${differing.length} differ; ` +
              `sections compared: ${[...perSection.keys()].length} of 22`);
  console.log(`native zora6-frames ${nativeMs.toFixed(0)} ms, wasm under node ${wasmMs.toFixed(0)} ms`);
  for (const tick of differing.slice(0, 10))
    console.log(`  tick ${tick} (section ${sectionOf(tick)}) differs`);
  return differing.length === 0 && perSection.size === 22;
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
