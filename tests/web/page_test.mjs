// The page in headless Chromium, served as `make serve-web` serves it (scripts/serve-web:
// Python's http.server on 127.0.0.1), driven with puppeteer-core. One case per run, for ctest:
//   node page_test.mjs CASE PAGE_DIR NATIVE_BUILD NODE_DIR
// CASE: frozen-ticks, scaling, audio-clock, keys, load-failures. Exit 77: no Chromium here.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { decodePng } from './png.mjs';

const kWidth = 640;
const kHeight = 400;
const kSkip = 77;

const [testCase, pageDir, nativeBuild, nodeDir] = process.argv.slice(2).map((a, i) => (i > 0 ? path.resolve(a) : a));
const work = fs.mkdtempSync(path.join(os.tmpdir(), `zora6-page-${testCase}-`));

function findChromium() {
  if (process.env.CHROMIUM)
    return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome'])
    for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
      const candidate = path.join(dir, name);
      if (dir && fs.existsSync(candidate))
        return candidate;
    }
  return null;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// scripts/serve-web (make serve-web's server) on a free loopback port, serving dir; stopped
// by the returned function.
async function serve(dir) {
  const script = path.join(path.dirname(new URL(import.meta.url).pathname), '..', '..', 'scripts', 'serve-web');
  const server = spawn('python3', ['-u', script, dir, '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`serve-web did not start: ${output}`)), 10000);
    const read = (chunk) => {
      output += chunk;
      const found = /(http:\/\/127\.0\.0\.1:\d+\/)/.exec(output);
      if (found) {
        clearTimeout(timer);
        resolve(found[1]);
      }
    };
    server.stdout.on('data', read);
    server.stderr.on('data', read);
    server.on('exit', (code) => reject(new Error(`serve-web exited (${code}): ${output}`)));
  });
  return { url, stop: () => server.kill() };
}

// A copy of the page with some files left out or replaced: { name: null | Buffer }.
function pageVariant(name, changes) {
  const dir = path.join(work, name);
  fs.mkdirSync(dir);
  for (const file of fs.readdirSync(pageDir)) {
    if (file in changes)
      continue;
    fs.symlinkSync(path.join(pageDir, file), path.join(dir, file));
  }
  for (const [file, bytes] of Object.entries(changes))
    if (bytes !== null)
      fs.writeFileSync(path.join(dir, file), bytes);
  return dir;
}

async function launch(extraArgs = []) {
  const require = createRequire(path.join(nodeDir, 'package.json'));
  const puppeteer = require('puppeteer-core');
  const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', ...extraArgs];
  // Chromium will not start as root with its sandbox; a user's run keeps it.
  if (process.getuid?.() === 0)
    args.push('--no-sandbox');
  return puppeteer.launch({
    executablePath: findChromium(),
    headless: true,
    userDataDir: path.join(work, 'profile'),
    args,
  });
}

// A page of the browser at url with the viewport given (CSS pixels, ratio device pixels to
// each), its console lines collected.
async function open(browser, url, width, height, ratio = 1) {
  const page = await browser.newPage();
  const consoleLines = [];
  page.on('console', (line) => consoleLines.push(`${line.type()}: ${line.text()}`));
  page.on('pageerror', (error) => consoleLines.push(`pageerror: ${error.message}`));
  await page.setViewport({ width, height, deviceScaleFactor: ratio });
  await page.goto(url, { waitUntil: 'load' });
  return { page, consoleLines };
}

async function waitForState(page, states, timeoutMs) {
  await page.waitForFunction((wanted) => wanted.includes(document.body.dataset.state),
                             { timeout: timeoutMs, polling: 50 }, states);
  return page.evaluate(() => document.body.dataset.state);
}

// The cell pictures of ticks first, first + every, ... last from one zora6-frames run; the
// picture of one of them by nativeCells(dir, tick).
function nativeRun(first, last, every) {
  const out = path.join(work, 'native');
  const result = spawnSync(path.join(nativeBuild, 'zora6-frames'),
                           ['--data', nativeBuild, '--ticks', `${first}..${last}`, '--every', String(every),
                            '--cells-png', '--out', out],
                           { stdio: 'inherit' });
  if (result.status !== 0)
    throw new Error(`zora6-frames --ticks ${first}..${last}: exit ${result.status}`);
  return out;
}

function nativeCells(dir, tick) {
  return decodePng(fs.readFileSync(path.join(dir, `cells-${String(tick).padStart(4, '0')}.png`)));
}

// The canvas as the browser shows it, step device pixels per cell-picture pixel at ratio
// device pixels per CSS pixel.
async function screenshotCanvas(page, step, ratio) {
  const box = await page.evaluate(() => {
    const r = document.getElementById('zora6-screen').getBoundingClientRect();
    return { x: r.left, y: r.top, width: r.width, height: r.height };
  });
  if (box.width * ratio !== kWidth * step || box.height * ratio !== kHeight * step)
    throw new Error(`canvas shown ${box.width} x ${box.height} CSS pixels, not ${kWidth * step} x ${kHeight * step} device pixels`);
  const file = path.join(work, `shot-${Date.now()}.png`);
  await page.screenshot({ path: file, clip: box });
  return decodePng(fs.readFileSync(file));
}

// Pixels of shot (step x the cell picture) that differ from the native picture scaled by step.
function differingPixels(shot, native, step) {
  let differ = 0;
  for (let y = 0; y < shot.height; ++y)
    for (let x = 0; x < shot.width; ++x) {
      const s = (y * shot.width + x) * 3;
      const n = (Math.floor(y / step) * native.width + Math.floor(x / step)) * 3;
      if (shot.rgb[s] !== native.rgb[n] || shot.rgb[s + 1] !== native.rgb[n + 1] ||
          shot.rgb[s + 2] !== native.rgb[n + 2])
        ++differ;
    }
  return differ;
}

function check(ok, what) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  return ok;
}

// index.html?tick=K shows tick K as zora6-frames --cells-png draws it, pixel for pixel: the
// slides (50), the picture (450), the invitation (1150), the landscape's fade (2050), the dice
// (2300), the tower (2900), the figure (3700) and the question (4250), at step 1; one at step 2,
// and one at step 3 on a screen of 2 device pixels per CSS pixel (a window of 960 x 600 CSS).
async function frozenTicks(server) {
  const kEvery = 50;  // every case's tick is a multiple, so one native run draws them all
  const cases = [
    { tick: 50, step: 1 }, { tick: 450, step: 1 }, { tick: 1150, step: 1 }, { tick: 2050, step: 1 },
    { tick: 2300, step: 1 }, { tick: 2900, step: 1 }, { tick: 3700, step: 1 }, { tick: 4250, step: 1 },
    { tick: 1150, step: 2 }, { tick: 450, step: 3, ratio: 2 },
  ];
  const native = nativeRun(kEvery, Math.max(...cases.map((c) => c.tick)), kEvery);
  const browser = await launch();
  let ok = true;
  try {
    for (const { tick, step, ratio = 1 } of cases) {
      const { page, consoleLines } = await open(browser, `${server.url}index.html?tick=${tick}`,
                                                kWidth * step / ratio, kHeight * step / ratio, ratio);
      const started = Date.now();
      const state = await waitForState(page, ['frozen', 'failed'], 30000);
      const ms = Date.now() - started;
      if (!check(state === 'frozen', `tick ${tick}: page frozen (${state}, ${ms} ms) ${consoleLines.join(' | ')}`)) {
        ok = false;
        continue;
      }
      const differ = differingPixels(await screenshotCanvas(page, step, ratio), nativeCells(native, tick), step);
      ok = check(differ === 0, `tick ${tick} at step ${step} (${ratio} device pixels per CSS pixel): ${differ} of ` +
                 `${kWidth * kHeight * step * step} pixels differ from zora6-frames --cells-png`) && ok;
      await page.close();
    }
  } finally {
    await browser.close();
  }
  return ok;
}

// The canvas scales by the largest whole step of device pixels that fits the window, centred
// on whole device pixels; a window smaller than the picture shrinks it to fit, smoothed.
async function scaling(server) {
  const cases = [
    { width: 640, height: 400, step: 1 }, { width: 1279, height: 900, step: 1 },
    { width: 1280, height: 800, step: 2 }, { width: 1600, height: 800, step: 2 },
    { width: 2000, height: 1300, step: 3 }, { width: 500, height: 300, step: 0.75 },
    { width: 1000, height: 700, step: 3, ratio: 2 }, { width: 700, height: 500, step: 1, ratio: 1.5 },
  ];
  const browser = await launch();
  let ok = true;
  try {
    const { page } = await open(browser, `${server.url}index.html?tick=1150`, 640, 400);
    await waitForState(page, ['frozen'], 30000);
    for (const { width, height, step, ratio = 1 } of cases) {
      await page.setViewport({ width, height, deviceScaleFactor: ratio });
      // The resize reaches the page's listener after the viewport changes.
      await page.waitForFunction((w, h) => innerWidth === w && innerHeight === h, { polling: 20 }, width, height);
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      const shown = await page.evaluate(() => {
        const canvas = document.getElementById('zora6-screen');
        const r = canvas.getBoundingClientRect();
        return { step: Number(canvas.dataset.step), left: r.left, top: r.top, width: r.width,
                 height: r.height, rendering: getComputedStyle(canvas).imageRendering };
      });
      const left = Math.max(0, Math.floor((width * ratio - kWidth * step) / 2)) / ratio;
      const top = Math.max(0, Math.floor((height * ratio - kHeight * step) / 2)) / ratio;
      // Layout keeps sizes in 1/64 CSS pixel: at a ratio such as 1.5 a device pixel is not a whole number of them.
      const near = (a, b) => Math.abs(a - b) <= 1 / 64 * ratio;
      ok = check(shown.step === step && near(shown.width * ratio, kWidth * step) &&
                 near(shown.height * ratio, kHeight * step) && near(shown.left, left) && near(shown.top, top) &&
                 shown.rendering === (step < 1 ? 'auto' : 'pixelated'),
                 `window ${width} x ${height} at ${ratio}: step ${shown.step} (${step}), ${shown.width} x ${shown.height} ` +
                 `at ${shown.left},${shown.top} (${left},${top}), ${shown.rendering}`) && ok;
    }
  } finally {
    await browser.close();
  }
  return ok;
}

// With the music playing, the page's tick follows the <audio> element's clock: tick x 40 ms
// within 80 ms of currentTime, sampled for a few seconds from the start, then across the
// restart (the music sought to 169 s: at 171.6 s the show starts again and rewinds it); and
// paused music holds the show.
async function audioClock(server) {
  const kSamples = 80;
  const kEveryMs = 50;
  const kRestartTick = 4290;
  const browser = await launch(['--autoplay-policy=no-user-gesture-required']);
  let ok = true;
  try {
    const { page, consoleLines } = await open(browser, `${server.url}index.html`, kWidth, kHeight);
    const sample = async () => {
      const samples = [];
      for (let i = 0; i < kSamples; ++i) {
        samples.push(await page.evaluate(() => ({
          tick: window.zora6Page.tick(),
          audioMs: document.getElementById('zora6-music').currentTime * 1000,
          pageMs: performance.now(),
        })));
        await sleep(kEveryMs);
      }
      return samples;
    };
    const drifts = (samples) => samples.map((s) => s.tick * 40 - s.audioMs);
    const report = (what, samples) => {
      const d = drifts(samples);
      const worst = Math.max(...d.map(Math.abs));
      const mean = d.reduce((a, b) => a + b, 0) / d.length;
      console.log(`${what}: ${samples.length} samples over ${(samples.at(-1).pageMs - samples[0].pageMs).toFixed(0)} ms, ` +
                  `ticks ${samples[0].tick}..${samples.at(-1).tick}; tick x 40 - currentTime: mean ${mean.toFixed(1)} ms, ` +
                  `from ${Math.min(...d).toFixed(1)} to ${Math.max(...d).toFixed(1)} ms`);
      return check(worst <= 80, `${what}: the tick stays within 80 ms of the music (worst ${worst.toFixed(1)} ms)`);
    };

    await waitForState(page, ['ready', 'failed'], 30000);
    await page.mouse.click(320, 200);
    await page.waitForFunction(() => window.zora6Page.tick() > 0, { timeout: 20000, polling: 20 });
    const first = await sample();
    ok = report('from the start', first) && ok;
    const heard = first.at(-1).audioMs - first[0].audioMs;
    const elapsed = first.at(-1).pageMs - first[0].pageMs;
    ok = check(heard > 0.9 * elapsed && heard > 2000, `the music played (${heard.toFixed(0)} ms heard in ${elapsed.toFixed(0)} ms)`) && ok;
    ok = check(first.every((s, i) => i === 0 || s.tick >= first[i - 1].tick), 'the tick never goes back') && ok;

    // Music that stops (paused here; a stall on the network alike) holds the show where it is.
    await page.evaluate(() => document.getElementById('zora6-music').pause());
    await sleep(100);
    const held = await page.evaluate(() => window.zora6Page.tick());
    await sleep(500);
    const still = await page.evaluate(() => ({
      tick: window.zora6Page.tick(), audioMs: document.getElementById('zora6-music').currentTime * 1000 }));
    ok = check(still.tick === held && Math.abs(still.tick * 40 - still.audioMs) <= 80,
               `paused music holds the show (tick ${held}, then ${still.tick}; music at ${still.audioMs.toFixed(0)} ms)`) && ok;
    await page.evaluate(() => document.getElementById('zora6-music').play());
    await page.waitForFunction((t) => window.zora6Page.tick() > t + 5, { timeout: 5000, polling: 20 }, held);

    await page.evaluate(() => { document.getElementById('zora6-music').currentTime = 169; });
    await page.waitForFunction(() => window.zora6Page.tick() > 4200, { timeout: 10000, polling: 20 });
    const across = await sample();
    ok = report('across the restart', across) && ok;
    const top = across.findIndex((s) => s.tick >= kRestartTick - 10);
    const restarted = top >= 0 && across.slice(top).some((s) => s.tick > 0 && s.tick < 100 && s.audioMs < 4000);
    ok = check(restarted, `the show starts again at tick ${kRestartTick} and rewinds the music ` +
               `(last sample: tick ${across.at(-1).tick}, music at ${across.at(-1).audioMs.toFixed(0)} ms)`) && ok;
    ok = check(!consoleLines.some((l) => l.startsWith('error') || l.startsWith('pageerror')),
               `no errors in the console ${consoleLines.join(' | ')}`) && ok;
  } finally {
    await browser.close();
  }
  return ok;
}

// "click to start"; any key or click ends the show and offers to play again; `f` toggles
// full screen and does not end it; playing again starts from the beginning.
async function keys(server) {
  const browser = await launch(['--autoplay-policy=no-user-gesture-required']);
  let ok = true;
  const stateOf = (page) => page.evaluate(() => document.body.dataset.state);
  const messageOf = (page) => page.evaluate(() => {
    const m = document.getElementById('zora6-message');
    return m.hidden ? '' : m.textContent;
  });
  try {
    const { page } = await open(browser, `${server.url}index.html`, kWidth, kHeight);
    await waitForState(page, ['ready', 'failed'], 30000);
    ok = check(/click to start/.test(await messageOf(page)), `before the show: "${await messageOf(page)}"`) && ok;
    const enders = [
      { name: 'a key (x)', end: () => page.keyboard.press('x') },
      { name: 'Escape', end: () => page.keyboard.press('Escape') },
      { name: 'a click', end: () => page.mouse.click(100, 100) },
    ];
    for (const { name, end } of enders) {
      await page.mouse.click(320, 200);
      await page.waitForFunction(() => window.zora6Page.tick() > 10, { timeout: 20000, polling: 20 });
      const tickAtStart = await page.evaluate(() => window.zora6Page.tick());
      ok = check(tickAtStart < 100, `the show starts from the beginning (tick ${tickAtStart})`) && ok;
      await end();
      const state = await waitForState(page, ['ended', 'failed'], 5000).catch(() => 'still ' + 'playing');
      const paused = await page.evaluate(() => document.getElementById('zora6-music').paused);
      ok = check(state === 'ended' && paused && /play again/.test(await messageOf(page)),
                 `${name} ends the show (${state}, music paused: ${paused}): "${await messageOf(page)}"`) && ok;
      const tick = await page.evaluate(() => window.zora6Page.tick());
      ok = check(tick === 0, `no show runs after the end (tick ${tick})`) && ok;
    }
    await page.mouse.click(320, 200);
    await page.waitForFunction(() => window.zora6Page.tick() > 10, { timeout: 20000, polling: 20 });
    // Full screen comes and goes a moment after the key (longer on a loaded machine).
    const fullScreenIs = (on) => page.waitForFunction((want) => (document.fullscreenElement !== null) === want,
                                                      { timeout: 10000, polling: 20 }, on).catch(() => {});
    await page.keyboard.press('f');
    await fullScreenIs(true);
    const full = await page.evaluate(() => document.fullscreenElement !== null);
    ok = check(full && (await stateOf(page)) === 'playing', `f: full screen ${full}, show ${await stateOf(page)}`) && ok;
    await page.keyboard.press('f');
    await fullScreenIs(false);
    const left = await page.evaluate(() => document.fullscreenElement === null);
    ok = check(left && (await stateOf(page)) === 'playing', `f again: full screen left ${left}, show ${await stateOf(page)}`) && ok;
  } finally {
    await browser.close();
  }
  return ok;
}

// A server that sends the first kStalledBytes of zora6.cfl and then nothing more (the rest of
// the page as it is); stopped by the returned function.
const kStalledBytes = 4096;
async function stallingServer() {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm' };
  const held = [];
  const server = http.createServer((request, response) => {
    const name = path.basename(new URL(request.url, 'http://x/').pathname) || 'index.html';
    const file = path.join(pageDir, name);
    if (!fs.existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    const bytes = fs.readFileSync(file);
    response.writeHead(200, { 'Content-Type': types[path.extname(name)] ?? 'application/octet-stream',
                              'Content-Length': bytes.length });
    if (name === 'zora6.cfl') {
      response.write(bytes.subarray(0, kStalledBytes));
      held.push(response);
    } else {
      response.end(bytes);
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`,
           stop: () => { held.forEach((r) => r.destroy()); server.close(); } };
}

// A page whose data or program does not load says so on the page and in the console, and
// does not hang: not when a file is missing or wrong, nor when the server stops sending.
async function loadFailures() {
  const archive = fs.readFileSync(path.join(pageDir, 'zora6.cfl'));
  const cases = [
    { name: 'no zora6.cfl', changes: { 'zora6.cfl': null }, says: /zora6\.cfl: could not be fetched \(HTTP 404/ },
    { name: 'a cut zora6.cfl', changes: { 'zora6.cfl': archive.subarray(0, archive.length >> 1) },
      says: /zora6\.cfl: / },
    { name: 'not an archive', changes: { 'zora6.cfl': Buffer.from('not an archive') },
      says: /zora6\.cfl: not a zora6 archive/ },
    { name: 'no zora6.wasm', changes: { 'zora6.wasm': null }, says: /zora6: zora6\.wasm: / },
    { name: 'no zora6.js', changes: { 'zora6.js': null }, says: /zora6: zora6\.js: did not load/ },
    { name: 'zora6.cfl stalls', stalls: true, says: /zora6: zora6\.cfl: no answer for 30 s/ },
    { name: 'a tick out of range', changes: {}, query: '?tick=10000', says: /zora6: tick: "10000" is not a tick from 1 to 9999/ },
  ];
  const browser = await launch();
  let ok = true;
  try {
    for (const { name, changes, stalls, query = '', says } of cases) {
      const server = stalls ? await stallingServer() : await serve(pageVariant(name.replace(/\W+/g, '-'), changes));
      try {
        const { page, consoleLines } = await open(browser, `${server.url}index.html${query}`, kWidth, kHeight);
        const started = Date.now();
        const state = await waitForState(page, ['failed', 'ready', 'frozen'], 45000).catch(() => 'hung');
        const shown = await page.evaluate(() => document.getElementById('zora6-message').textContent);
        const logged = consoleLines.some((l) => l.startsWith('error') && says.test(l));
        ok = check(state === 'failed' && says.test(shown) && logged,
                   `${name}: ${state} after ${Date.now() - started} ms, page says "${shown}", ` +
                   `console ${logged ? 'says so' : `has: ${consoleLines.join(' | ')}`}`) && ok;
        await page.close();
      } finally {
        server.stop();
      }
    }
  } finally {
    await browser.close();
  }
  return ok;
}

const cases = { 'frozen-ticks': frozenTicks, scaling, 'audio-clock': audioClock, keys,
                'load-failures': loadFailures };

async function main() {
  if (!(testCase in cases) || !pageDir || !nativeBuild || !nodeDir) {
    console.error(`usage: node page_test.mjs ${Object.keys(cases).join('|')} PAGE_DIR NATIVE_BUILD NODE_DIR`);
    return 2;
  }
  if (!findChromium()) {
    console.log('skipped: no chromium on PATH (install Debian\'s chromium, or set CHROMIUM to its path)');
    return kSkip;
  }
  const server = testCase === 'load-failures' ? null : await serve(pageDir);
  try {
    return (await cases[testCase](server)) ? 0 : 1;
  } finally {
    server?.stop();
  }
}

let status = 1;
try {
  status = await main();
} catch (error) {
  console.error(`FAIL ${error.stack ?? error}`);
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}
process.exit(status);
