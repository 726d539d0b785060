// The page in a headless browser (Debian's Chromium, or Firefox ESR), served as `make serve-web`
// serves it (scripts/serve-web on 127.0.0.1), driven with puppeteer-core. One case per run:
//   node page_test.mjs BROWSER CASE PAGE_DIR NATIVE_BUILD NODE_DIR
// BROWSER: chromium or firefox. CASE: pictures, scaling, keys, controls, loading, audio-clock,
// coarse-clock, load-failures. Exit 77: that browser is not installed here, or cannot do what
// the case needs (said in one line).
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { decodePng } from './png.mjs';

const kWidth = 640;
const kHeight = 400;
const kSkip = 77;

const [browserKind, testCase, pageDir, nativeBuild, nodeDir] =
  process.argv.slice(2).map((a, i) => (i > 1 ? path.resolve(a) : a));
const work = fs.mkdtempSync(path.join(os.tmpdir(), `zora6-page-${browserKind}-${testCase}-`));
const isFirefox = browserKind === 'firefox';

function findProgram(names, variable) {
  if (process.env[variable])
    return process.env[variable];
  for (const name of names)
    for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
      const candidate = path.join(dir, name);
      if (dir && fs.existsSync(candidate))
        return candidate;
    }
  return null;
}

const findBrowser = () => (isFirefox ? findProgram(['firefox-esr', 'firefox'], 'FIREFOX')
                                     : findProgram(['chromium', 'chromium-browser', 'google-chrome'], 'CHROMIUM'));

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

class Skip extends Error {}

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

// A copy of the page with some files left out or replaced: { name: null | Buffer }. The
// compressed twins of a changed file go with it.
function pageVariant(name, changes) {
  const dir = path.join(work, name);
  fs.mkdirSync(dir);
  const changed = (file) => Object.keys(changes).some((c) => file === c || file.startsWith(`${c}.`));
  for (const file of fs.readdirSync(pageDir))
    if (!changed(file))
      fs.symlinkSync(path.join(pageDir, file), path.join(dir, file));
  for (const [file, bytes] of Object.entries(changes))
    if (bytes !== null)
      fs.writeFileSync(path.join(dir, file), bytes);
  return dir;
}

async function launch() {
  const require = createRequire(path.join(nodeDir, 'package.json'));
  const puppeteer = require('puppeteer-core');
  if (isFirefox)
    return puppeteer.launch({
      browser: 'firefox', executablePath: findBrowser(), headless: true,
      userDataDir: path.join(work, 'profile'),
      extraPrefsFirefox: { 'media.autoplay.default': 0, 'full-screen-api.allow-trusted-requests-only': false },
    });
  const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required'];
  // Chromium will not start as root with its sandbox; a user's run keeps it.
  if (process.getuid?.() === 0)
    args.push('--no-sandbox');
  return puppeteer.launch({ executablePath: findBrowser(), headless: true,
                            userDataDir: path.join(work, 'profile'), args });
}

// A page of the browser at url with the viewport given (CSS pixels, ratio device pixels to
// each, a phone's touch screen when mobile), its console lines collected; before: a script
// run in the page before its own.
async function open(browser, url, { width = kWidth, height = kHeight, ratio = 1, mobile = false, before } = {}) {
  const page = await browser.newPage();
  const consoleLines = [];
  page.on('console', (line) => consoleLines.push(`${line.type()}: ${line.text()}`));
  page.on('pageerror', (error) => consoleLines.push(`pageerror: ${error.message}`));
  await page.setViewport({ width, height, deviceScaleFactor: ratio, isMobile: mobile, hasTouch: mobile });
  if (before)
    await page.evaluateOnNewDocument(before);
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

// Where the canvas is, in CSS pixels, with the window's size.
const canvasBox = (page) => page.evaluate(() => {
  const canvas = document.getElementById('zora6-screen');
  const r = canvas.getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height, innerWidth, innerHeight,
           step: Number(canvas.dataset.step), rendering: getComputedStyle(canvas).imageRendering,
           scrollWidth: document.documentElement.scrollWidth, scrollHeight: document.documentElement.scrollHeight };
});

// The picture as the browser shows it, step device pixels per cell-picture pixel: cut from a
// screenshot of the whole window in device pixels (a clip in CSS pixels would round).
async function screenshotCanvas(page, box, ratio, step) {
  const file = path.join(work, `shot-${Date.now()}.png`);
  await page.screenshot({ path: file });
  const whole = decodePng(fs.readFileSync(file));
  const width = kWidth * step, height = kHeight * step;
  const left = Math.round(box.left * whole.width / box.innerWidth);
  const top = Math.round(box.top * whole.height / box.innerHeight);
  if (whole.width !== Math.round(box.innerWidth * ratio) || left + width > whole.width || top + height > whole.height)
    return { width: whole.width, height: whole.height, rgb: whole.rgb };
  const rgb = new Uint8Array(width * height * 3);
  for (let y = 0; y < height; ++y)
    rgb.set(whole.rgb.subarray(((top + y) * whole.width + left) * 3, ((top + y) * whole.width + left + width) * 3), y * width * 3);
  return { width, height, rgb };
}

// The canvas's own pixels (what the page drew, before any scaling).
async function canvasPixels(page) {
  const rgba = await page.evaluate(() => {
    const canvas = document.getElementById('zora6-screen');
    return Array.from(canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data);
  });
  const rgb = new Uint8Array(kWidth * kHeight * 3);
  for (let i = 0; i < kWidth * kHeight; ++i)
    rgb.set(rgba.slice(i * 4, i * 4 + 3), i * 3);
  return { width: kWidth, height: kHeight, rgb };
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

// The step the page should choose for a window, and the picture's place (CSS pixels): the
// largest whole step that fits and that layout's 1/64 CSS pixel can hold exactly at the ratio,
// on such a place, if it fills two thirds of the room; else smoothed to fit.
function expectedFit(width, height, ratio) {
  const fits = Math.min(width * ratio / kWidth, height * ratio / kHeight);
  const unit = ratio === 1.5 || ratio === 3 ? 3 : 1;  // device pixels per whole 1/64 CSS pixel
  let step = Math.floor(fits);
  while (step >= 1 && (kWidth * step) % unit + (kHeight * step) % unit !== 0)
    --step;
  const whole = step >= 1 && step >= 2 / 3 * fits;
  if (!whole)
    step = fits;
  const corner = (room, size) => {
    const spare = Math.max(0, room * ratio - size * step) / 2;
    return (whole ? Math.floor(spare / unit) * unit : Math.floor(spare)) / ratio;
  };
  return { step, whole, left: corner(width, kWidth), top: corner(height, kHeight) };
}

// The picture in view and where it should be: whole, centred, at the step expected.
function checkPlace(box, width, height, ratio, what) {
  const want = expectedFit(width, height, ratio);
  // Layout keeps sizes in 1/64 CSS pixel (Firefox 1/60): a device pixel at 1.5 is not a whole number of them.
  const near = (a, b) => Math.abs(a - b) <= 1 / 32;
  const inView = box.left >= 0 && box.top >= 0 && box.left + box.width <= width + 1 / 32 &&
                 box.top + box.height <= height + 1 / 32 && box.innerWidth === width && box.innerHeight === height &&
                 box.scrollWidth <= width && box.scrollHeight <= height;
  return check(inView && near(box.step, want.step) && near(box.width * ratio, kWidth * want.step) &&
               near(box.height * ratio, kHeight * want.step) && near(box.left, want.left) && near(box.top, want.top) &&
               box.rendering === (want.whole ? 'pixelated' : 'auto'),
               `${what}: window ${box.innerWidth} x ${box.innerHeight} (${width} x ${height}), step ${box.step} ` +
               `(${want.step.toFixed(3)}), ${box.width} x ${box.height} at ${box.left},${box.top} ` +
               `(${want.left},${want.top}), ${box.rendering}, page ${box.scrollWidth} x ${box.scrollHeight}`);
}

const kViewports = [
  { name: 'phone portrait', width: 390, height: 844, ratio: 3, mobile: true },
  { name: 'phone landscape', width: 844, height: 390, ratio: 3, mobile: true },
  { name: 'small phone', width: 320, height: 568, ratio: 2, mobile: true },
  { name: '800 x 600', width: 800, height: 600, ratio: 1 },
  { name: '800 x 600 at 1.5', width: 800, height: 600, ratio: 1.5 },
  { name: '1280 x 800 at 1.5', width: 1280, height: 800, ratio: 1.5 },
  { name: '960 x 600 at 2', width: 960, height: 600, ratio: 2 },
  { name: '1920 x 1080', width: 1920, height: 1080, ratio: 1 },
];

// index.html?tick=K shows tick K as zora6-frames --cells-png draws it: the slides (50), the
// picture (450), the invitation (1150), the landscape's fade (2050), the dice (2300), the tower
// (2900), the figure (3700) and the question (4250), all at 800 x 600 and two of them at each
// other viewport. At a whole step every screen pixel is checked; where the picture is
// smoothed, the canvas's own pixels are, and its place.
async function pictures(server) {
  const ticks = [50, 450, 1150, 2050, 2300, 2900, 3700, 4250];
  const cases = [];
  kViewports.forEach((viewport, v) => {
    const chosen = viewport.name === '800 x 600' ? ticks : [ticks[(2 * v) % 8], ticks[(2 * v + 5) % 8]];
    for (const tick of chosen)
      cases.push({ tick, viewport });
  });
  const native = nativeRun(50, 4250, 50);
  const browser = await launch();
  let ok = true;
  try {
    for (const { tick, viewport } of cases) {
      const { width, height, ratio, name } = viewport;
      const { page, consoleLines } = await open(browser, `${server.url}index.html?tick=${tick}`, viewport);
      const state = await waitForState(page, ['frozen', 'failed'], 30000);
      if (!check(state === 'frozen', `tick ${tick}, ${name}: page frozen (${state}) ${consoleLines.join(' | ')}`)) {
        ok = false;
        continue;
      }
      const box = await canvasBox(page);
      ok = checkPlace(box, width, height, ratio, `tick ${tick}, ${name}`) && ok;
      const want = expectedFit(width, height, ratio);
      const shot = want.whole ? await screenshotCanvas(page, box, ratio, want.step) : await canvasPixels(page);
      const step = want.whole ? want.step : 1;
      const sizeOk = shot.width === kWidth * step && shot.height === kHeight * step;
      const differ = sizeOk ? differingPixels(shot, nativeCells(native, tick), step) : -1;
      ok = check(differ === 0, `tick ${tick}, ${name}: ${want.whole ? `screen at step ${step}` : 'canvas'} ` +
                 `${shot.width} x ${shot.height}, ${differ} pixels differ from zora6-frames --cells-png`) && ok;
      await page.close();
    }
  } finally {
    await browser.close();
  }
  return ok;
}

// The picture follows the window: every viewport, a phone turned both ways, a 4K screen,
// and windows just below and at a step.
async function scaling(server) {
  const sizes = [...kViewports,
    { name: 'phone turned', width: 844, height: 390, ratio: 3, mobile: true },
    { name: 'phone turned back', width: 390, height: 844, ratio: 3, mobile: true },
    { name: 'just below step 2', width: 1279, height: 900, ratio: 1 },
    { name: 'step 2', width: 1280, height: 800, ratio: 1 },
    { name: '4K', width: 3840, height: 2160, ratio: 1 },
    { name: '4K at 2', width: 1920, height: 1080, ratio: 2 },
    { name: 'under the picture', width: 500, height: 300, ratio: 1 }];
  const browser = await launch();
  let ok = true;
  try {
    const { page } = await open(browser, `${server.url}index.html?tick=1150`);
    await waitForState(page, ['frozen'], 30000);
    for (const { name, width, height, ratio, mobile = false } of sizes) {
      await page.setViewport({ width, height, deviceScaleFactor: ratio, isMobile: mobile, hasTouch: mobile });
      // The emulated ratio changes without the event a real change of screen or zoom fires.
      await page.evaluate(() => window.dispatchEvent(new Event('resize')));
      await page.waitForFunction((w, h, r) => innerWidth === w && innerHeight === h && devicePixelRatio === r,
                                 { polling: 20, timeout: 5000 }, width, height, ratio).catch(() => {});
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      ok = checkPlace(await canvasBox(page), width, height, ratio, name) && ok;
    }
  } finally {
    await browser.close();
  }
  return ok;
}

// Starts the show with a click on the picture and waits for it to run.
async function startShow(page) {
  await page.mouse.click(5, 5);
  await page.waitForFunction(() => window.zora6Page.tick() > 5, { timeout: 20000, polling: 20 });
}

const stateOf = (page) => page.evaluate(() => document.body.dataset.state);

// Each keydown the page saw, and whether the page took it from the browser (registered after
// the page's own listener, so it sees what that one did).
async function watchKeys(page) {
  await page.evaluate(() => {
    window.keysSeen = [];
    window.addEventListener('keydown', (event) => window.keysSeen.push({ key: event.key, taken: event.defaultPrevented }));
  });
}

// The browser's keys pass untouched while the show runs; the show's keys act: m mutes, f goes
// full screen (neither ends the show), and any other plain key ends it. Before the show Tab
// moves the focus and starts nothing.
async function keys(server) {
  const browser = await launch();
  let ok = true;
  try {
    const { page } = await open(browser, `${server.url}index.html`);
    await waitForState(page, ['ready', 'failed'], 30000);
    await watchKeys(page);
    await page.keyboard.press('Tab');
    ok = check((await stateOf(page)) === 'ready', `before the show, Tab starts nothing (${await stateOf(page)})`) && ok;
    await startShow(page);
    const browserKeys = [['Control', 'r'], ['Control', '='], ['Control', '-'], ['Control', 'f'], ['F5'], ['F11'],
                         ['F12'], ['Alt', 'ArrowLeft'], ['Meta', 'c'], ['Tab'], ['Shift'],
                         ...(isFirefox ? [] : [['AudioVolumeUp']])];  // a key puppeteer cannot send to Firefox
    for (const combo of browserKeys) {
      await page.evaluate(() => { window.keysSeen = []; });
      for (const key of combo)
        await page.keyboard.down(key);
      for (const key of [...combo].reverse())
        await page.keyboard.up(key);
      await sleep(100);
      const seen = await page.evaluate(() => window.keysSeen);
      const taken = seen.filter((k) => k.taken).map((k) => k.key);
      ok = check(taken.length === 0 && (await stateOf(page)) === 'playing',
                 `${combo.join('+')}: left to the browser (taken: ${taken.join(',') || 'none'}), show ${await stateOf(page)}`) && ok;
    }
    await page.keyboard.press('m');
    const muted = await page.evaluate(() => [document.getElementById('zora6-music').muted,
                                             document.getElementById('zora6-mute').getAttribute('aria-pressed')]);
    ok = check(muted[0] === true && muted[1] === 'true' && (await stateOf(page)) === 'playing',
               `m: muted ${muted[0]} (button pressed ${muted[1]}), show ${await stateOf(page)}`) && ok;
    await page.keyboard.press('m');
    ok = check(!(await page.evaluate(() => document.getElementById('zora6-music').muted)), 'm again: sound back') && ok;
    const fullScreenIs = (on) => page.waitForFunction((want) => (document.fullscreenElement !== null) === want,
                                                      { timeout: 10000, polling: 20 }, on).then(() => true, () => false);
    await page.keyboard.press('f');
    const full = await fullScreenIs(true);
    ok = check(full && (await stateOf(page)) === 'playing', `f: full screen ${full}, show ${await stateOf(page)}`) && ok;
    await page.keyboard.press('f');
    const left = await fullScreenIs(false);
    ok = check(left && (await stateOf(page)) === 'playing', `f again: full screen left ${left}, show ${await stateOf(page)}`) && ok;
    for (const key of ['x', 'Escape', 'Enter', ' ', 'ArrowUp']) {
      if ((await stateOf(page)) !== 'playing') {
        await page.keyboard.press('s');
        await page.waitForFunction(() => window.zora6Page.tick() > 5, { timeout: 20000, polling: 20 });
      }
      await page.evaluate(() => document.activeElement && document.activeElement.blur());
      await page.keyboard.press(key);
      const state = await waitForState(page, ['ended'], 5000).catch(() => 'still playing');
      const paused = await page.evaluate(() => document.getElementById('zora6-music').paused);
      ok = check(state === 'ended' && paused, `"${key}" ends the show (${state}, music paused: ${paused})`) && ok;
      ok = check((await page.evaluate(() => window.zora6Page.tick())) === 0, 'no show runs after the end') && ok;
    }
  } finally {
    await browser.close();
  }
  return ok;
}

// The controls by keyboard (Tab to them, Enter or Space) and by click: start, mute, full
// screen, stop, play again; a click on the picture ends the show, a touch starts it.
async function controls(server) {
  const browser = await launch();
  let ok = true;
  const focused = (page) => page.evaluate(() => document.activeElement && document.activeElement.id);
  const visible = (page, id) => page.evaluate((i) => {
    const e = document.getElementById(i);
    const r = e.getBoundingClientRect();
    return !e.hidden && r.width > 0 && r.height > 0 && e.textContent.trim() !== '';
  }, id);
  try {
    const { page } = await open(browser, `${server.url}index.html`);
    await waitForState(page, ['ready', 'failed'], 30000);
    const label = await page.evaluate(() => document.getElementById('zora6-screen').getAttribute('aria-label'));
    ok = check(/ZORA6/.test(label ?? ''), `the picture has a label ("${label}")`) && ok;
    ok = check(await visible(page, 'zora6-start') && (await focused(page)) === 'zora6-start',
               `Start shows and has the focus (${await focused(page)})`) && ok;
    // Tab from Start: each control takes the focus in turn.
    const order = [];
    for (let i = 0; i < 2; ++i) {
      await page.keyboard.press('Tab');
      order.push(await focused(page));
    }
    ok = check(order.includes('zora6-mute') && order.includes('zora6-full'), `Tab goes through ${order.join(', ')}`) && ok;
    await page.focus('#zora6-start');
    // Firefox under WebDriver BiDi does not turn a sent Enter into the button's click (a
    // person's Enter does); Space it does.
    await page.keyboard.press(isFirefox ? ' ' : 'Enter');
    await page.waitForFunction(() => window.zora6Page.tick() > 5, { timeout: 20000, polling: 20 });
    ok = check((await stateOf(page)) === 'playing' && await visible(page, 'zora6-stop'),
               `${isFirefox ? 'Space' : 'Enter'} on Start starts the show, Stop shows (${await stateOf(page)})`) && ok;
    await page.focus('#zora6-mute');
    await page.keyboard.press(' ');
    ok = check((await page.evaluate(() => document.getElementById('zora6-music').muted)) && (await stateOf(page)) === 'playing',
               'Space on Mute mutes and the show goes on') && ok;
    await page.click('#zora6-mute');
    ok = check(!(await page.evaluate(() => document.getElementById('zora6-music').muted)) && (await stateOf(page)) === 'playing',
               'a click on Mute brings the sound back and the show goes on') && ok;
    await page.click('#zora6-full');
    const full = await page.waitForFunction(() => document.fullscreenElement !== null &&
      document.getElementById('zora6-full').getAttribute('aria-pressed') === 'true', { timeout: 10000 }).then(() => true, () => false);
    const pressed = await page.evaluate(() => document.getElementById('zora6-full').getAttribute('aria-pressed'));
    ok = check(full && pressed === 'true' && (await stateOf(page)) === 'playing', `Full screen: ${full}, pressed ${pressed}`) && ok;
    await page.click('#zora6-full');
    await page.waitForFunction(() => document.fullscreenElement === null, { timeout: 10000 }).catch(() => {});
    await page.focus('#zora6-stop');
    await page.keyboard.press(isFirefox ? ' ' : 'Enter');
    const ended = await waitForState(page, ['ended'], 5000).catch(() => 'still playing');
    ok = check(ended === 'ended' && await visible(page, 'zora6-again') && (await focused(page)) === 'zora6-again',
               `${isFirefox ? 'Space' : 'Enter'} on Stop ends the show (${ended}), Play again shows and has the focus`) && ok;
    await page.click('#zora6-again');
    await page.waitForFunction(() => window.zora6Page.tick() > 5, { timeout: 20000, polling: 20 });
    const tick = await page.evaluate(() => window.zora6Page.tick());
    ok = check((await stateOf(page)) === 'playing' && tick < 100, `a click on Play again starts from the beginning (tick ${tick})`) && ok;
    await page.mouse.click(300, 150);
    ok = check((await waitForState(page, ['ended'], 5000).catch(() => 'still playing')) === 'ended',
               'a click on the picture ends the show') && ok;
    // Left alone, the controls step aside while the show runs; with reduced motion asked for
    // they stay (and the start panel says what the show is).
    const controlsAfterIdle = async (p) => {
      await p.click('#zora6-start');
      await p.waitForFunction(() => document.body.dataset.idle !== undefined, { timeout: 6000 }).catch(() => {});
      await sleep(600);  // the fade's 0.4 s
      return p.evaluate(() => getComputedStyle(document.getElementById('zora6-controls')).opacity);
    };
    const plain = await open(browser, `${server.url}index.html`);
    await waitForState(plain.page, ['ready'], 30000);
    const faded = await controlsAfterIdle(plain.page);
    ok = check(Number(faded) < 0.5, `the controls step aside while the show runs (opacity ${faded})`) && ok;
    if (!isFirefox) {
      // Chromium's DevTools protocol emulates the setting.
      const still = await browser.newPage();
      await still.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: 'reduce' }]);
      await still.setViewport({ width: kWidth, height: kHeight });
      await still.goto(`${server.url}index.html`, { waitUntil: 'load' });
      await waitForState(still, ['ready'], 30000);
      const said = await still.evaluate(() => document.getElementById('zora6-message').textContent);
      const kept = await controlsAfterIdle(still);
      ok = check(Number(kept) === 1 && /moving pictures and flashing colour/.test(said),
                 `with reduced motion the controls stay (opacity ${kept}) and the panel says so ("${said}")`) && ok;
    }
    if (!isFirefox) {
      // A touch is a click: puppeteer's touch screen is Chromium's alone.
      const phone = await open(browser, `${server.url}index.html`, kViewports[0]);
      await waitForState(phone.page, ['ready'], 30000);
      await phone.page.touchscreen.tap(200, 100);
      await phone.page.waitForFunction(() => window.zora6Page.tick() > 5, { timeout: 20000, polling: 20 });
      await phone.page.waitForFunction(() => document.body.dataset.idle !== undefined, { timeout: 6000 }).catch(() => {});
      await sleep(600);
      const shown = await phone.page.evaluate(() => getComputedStyle(document.getElementById('zora6-controls')).opacity);
      ok = check(Number(shown) === 1, `on a touch screen the controls stay in view (opacity ${shown})`) && ok;
      await phone.page.touchscreen.tap(200, 100);
      ok = check((await waitForState(phone.page, ['ended'], 5000).catch(() => 'still playing')) === 'ended',
                 'on a phone a touch starts the show and a touch ends it') && ok;
    }
  } finally {
    await browser.close();
  }
  return ok;
}

// A slow line in front of url: every answer waits latencyMs, then all of them share
// bytesPerSecond (one link, as a visitor's). Each request is logged: when it was asked for and
// finished (ms from the start) and how it was encoded. Stopped by the returned function.
async function slowLine(url, bytesPerSecond, latencyMs) {
  const upstream = new URL(url);
  const log = {};
  const started = Date.now();
  let linkFreeAt = 0;  // when the link has sent what it was given so far
  const server = http.createServer((request, response) => {
    const name = path.basename(new URL(request.url, upstream).pathname) || 'index.html';
    log[name] ??= { asked: Date.now() - started };
    setTimeout(() => {
      const ahead = http.request(new URL(request.url, upstream),
                                 { method: request.method, headers: request.headers }, (answer) => {
        response.writeHead(answer.statusCode, answer.headers);
        log[name].encoding = answer.headers['content-encoding'] ?? 'none';
        // One pump per answer sends its chunks in order, slice by slice as the link allows,
        // and ends the answer after the last (the stream may say "end" while it still sends).
        let sending = Promise.resolve();
        answer.on('data', (chunk) => {
          sending = sending.then(async () => {
            for (let at = 0; at < chunk.length && !response.destroyed; at += 2048) {
              const slice = chunk.subarray(at, at + 2048);
              linkFreeAt = Math.max(linkFreeAt, Date.now()) + slice.length / bytesPerSecond * 1000;
              await sleep(linkFreeAt - Date.now());
              response.write(slice);
            }
          });
        });
        answer.on('end', () => {
          sending.then(() => {
            response.end();
            log[name].done = Date.now() - started;
          });
        });
      });
      ahead.on('error', () => response.destroy());
      request.pipe(ahead);
    }, latencyMs);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`, log,
           stop: () => { server.closeAllConnections?.(); server.close(); } };
}

// One GET to url with the headers given: status, headers and the body as sent.
function get(url, headers) {
  return new Promise((resolve, reject) => {
    http.get(url, { headers }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({ status: response.statusCode, headers: response.headers,
                                         body: Buffer.concat(chunks) }));
    }).on('error', reject);
  });
}

// serve-web answers as the page needs: the compressed twin the browser accepts, with its
// encoding and the file's type, the plain file otherwise, and byte ranges of the music.
async function checkServer(server) {
  const wasm = fs.readFileSync(path.join(pageDir, 'zora6.wasm'));
  const hasBr = fs.existsSync(path.join(pageDir, 'zora6.wasm.br'));
  const cases = [
    { accept: 'gzip, deflate, br', coding: hasBr ? 'br' : 'gzip' },
    { accept: 'gzip', coding: 'gzip' },
    { accept: 'br;q=0, gzip', coding: 'gzip' },
    { accept: 'identity', coding: undefined },
    { accept: undefined, coding: undefined },
  ];
  let ok = true;
  for (const { accept, coding } of cases) {
    const answer = await get(`${server.url}zora6.wasm`, accept ? { 'Accept-Encoding': accept } : {});
    const body = coding === 'br' ? zlib.brotliDecompressSync(answer.body)
               : coding === 'gzip' ? zlib.gunzipSync(answer.body) : answer.body;
    ok = check(answer.status === 200 && answer.headers['content-encoding'] === coding &&
               answer.headers['content-type'] === 'application/wasm' && body.equals(wasm) &&
               (coding === undefined || answer.headers.vary === 'Accept-Encoding'),
               `serve-web, Accept-Encoding "${accept}": ${answer.status}, ${answer.headers['content-encoding'] ?? 'plain'}, ` +
               `${answer.headers['content-type']}, ${body.equals(wasm) ? 'the file' : 'not the file'}`) && ok;
  }
  const music = fs.readFileSync(path.join(pageDir, 'zora6.ogg'));
  const part = await get(`${server.url}zora6.ogg`, { Range: 'bytes=1000-1999', 'Accept-Encoding': 'gzip, br' });
  ok = check(part.status === 206 && part.body.equals(music.subarray(1000, 2000)) &&
             part.headers['content-range'] === `bytes 1000-1999/${music.length}`,
             `serve-web: a range of the music is ${part.status}, ${part.headers['content-range']}`) && ok;
  return ok;
}

// On a slow line (3 Mbit/s, 40 ms) the progress bar moves while the program and the data
// arrive, compressed; the music is asked for only after them; tick 1 is on the screen when the
// click's handler has run.
async function loading(server) {
  // The server's side is the browser's no matter: checked in one of the two runs.
  let ok = isFirefox ? true : await checkServer(server);
  const line = await slowLine(server.url, 3e6 / 8, 40);
  const browser = await launch();
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: kWidth, height: kHeight });
    const started = Date.now();
    await page.goto(`${line.url}index.html`, { waitUntil: 'domcontentloaded' });
    const values = [];
    while ((await stateOf(page)) === 'loading' && Date.now() - started < 60000) {
      values.push(await page.evaluate(() => {
        const bar = document.getElementById('zora6-progress');
        return bar.hasAttribute('value') ? bar.value : -1;
      }));
      await sleep(100);
    }
    const state = await stateOf(page);
    if (state === 'failed')
      console.log(`the page says: ${await page.evaluate(() => document.getElementById('zora6-message').textContent)}`);
    const steps = new Set(values.filter((v) => v > 0 && v < 1).map((v) => v.toFixed(2)));
    const known = values.filter((v) => v >= 0);  // -1: the bar without a value (sizes not known yet)
    ok = check(state === 'ready' && steps.size >= 5 && known.every((v, i) => i === 0 || v >= known[i - 1]),
               `loading: ${state} after ${Date.now() - started} ms, the bar took ${steps.size} values between 0 and 1, never back`) && ok;
    const { log } = line;
    const needed = ['zora6.js', 'zora6.wasm', 'zora6.cfl'];
    ok = check(needed.every((f) => log[f]?.encoding === 'gzip' || log[f]?.encoding === 'br'),
               `sent compressed: ${needed.map((f) => `${f} ${log[f]?.encoding}`).join(', ')}`) && ok;
    const musicAsked = log['zora6.ogg']?.asked ?? Infinity;
    ok = check(musicAsked >= log['zora6.wasm']?.done && musicAsked >= log['zora6.cfl']?.done,
               `the music asked for at ${musicAsked} ms, after zora6.wasm (${log['zora6.wasm']?.done} ms) ` +
               `and zora6.cfl (${log['zora6.cfl']?.done} ms)`) && ok;
    const firstTick = await page.evaluate(() => {
      document.getElementById('zora6-start').click();
      return window.zora6Page.tick();
    });
    ok = check(firstTick === 1, `tick ${firstTick} on the screen as the click is handled (1 wanted)`) && ok;
  } finally {
    await browser.close();
    line.stop();
  }
  return ok;
}

// With the music playing, the page's tick follows the <audio> element's clock: tick x 40 ms
// within 100 ms of currentTime, sampled for a few seconds from the start, then across the
// restart (the music sought to 169 s: at 171.6 s the show starts again and rewinds it); and
// paused music holds the show.
async function audioClock(server) {
  const kSamples = 60;
  const kEveryMs = 50;
  const kRestartTick = 4290;
  const browser = await launch();
  let ok = true;
  try {
    const { page, consoleLines } = await open(browser, `${server.url}index.html`);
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
    // tick x 40 is up to 40 ms past the music by itself (the tick shown is the one the music is
    // in). Just after the restart the element's position stands still a moment while its output
    // starts again; the show runs on meanwhile, up to 80 ms ahead before it waits for the music.
    const report = (what, samples, boundMs = 100) => {
      const d = samples.map((s) => s.tick * 40 - s.audioMs);
      const worst = Math.max(...d.map(Math.abs));
      console.log(`${what}: ${samples.length} samples, ticks ${samples[0].tick}..${samples.at(-1).tick}; ` +
                  `tick x 40 - currentTime from ${Math.min(...d).toFixed(1)} to ${Math.max(...d).toFixed(1)} ms`);
      return check(worst <= boundMs, `${what}: the tick stays within ${boundMs} ms of the music (worst ${worst.toFixed(1)} ms)`);
    };

    await waitForState(page, ['ready', 'failed'], 30000);
    await page.click('#zora6-start');
    await page.waitForFunction(() => window.zora6Page.tick() > 1, { timeout: 20000, polling: 20 });
    const audible = await page.evaluate(() => !document.getElementById('zora6-music').dataset.problem);
    if (!audible)
      throw new Skip(`the browser plays no sound here: ${consoleLines.join(' | ')}`);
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

    await page.evaluate(() => { document.getElementById('zora6-music').currentTime = 169.5; });
    await page.waitForFunction(() => window.zora6Page.tick() > 4200, { timeout: 10000, polling: 20 });
    const across = await sample();
    ok = report('across the restart', across, 130) && ok;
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

// Every <audio> element made a fake whose currentTime moves in coarse steps, as Firefox's
// does: about every 40 ms (40 ms give or take up to 15, not in step with the show's ticks) it
// jumps to where the music is then, and holds there until the next step. With it a record of
// each animation frame's tick and the fake's true position.
function coarseAudio() {
  const kStepMs = 40;
  // Where the music is at step i: the steps come 25 to 55 ms apart.
  const stepAt = (i) => i * kStepMs + ((i * 7919) % 16);
  const reading = (ms) => {
    let i = Math.floor(ms / kStepMs);
    if (stepAt(i) > ms)
      --i;
    return i < 0 ? 0 : stepAt(i);
  };
  const proto = HTMLMediaElement.prototype;
  const states = new WeakMap();
  const of = (element) => {
    if (!states.has(element))
      states.set(element, { ms: 0, at: 0, playing: false });
    return states.get(element);
  };
  const now = () => performance.now();
  const position = (s) => (s.playing ? s.ms + (now() - s.at) : s.ms);
  const property = (name, get, set) => Object.defineProperty(proto, name, { configurable: true, get, set });
  property('currentTime', function () { return reading(position(of(this))) / 1000; },
           function (seconds) { const s = of(this); s.ms = seconds * 1000; s.at = now(); });
  property('paused', function () { return !of(this).playing; });
  property('readyState', () => 4);
  property('seeking', () => false);
  property('ended', () => false);
  property('error', () => null);
  proto.play = function () {
    const s = of(this);
    if (!s.playing)
      Object.assign(s, { ms: position(s), at: now(), playing: true });
    return Promise.resolve();
  };
  proto.pause = function () {
    const s = of(this);
    Object.assign(s, { ms: position(s), playing: false });
  };
  window.musicMs = () => {
    const audio = document.getElementById('zora6-music');
    return audio ? position(of(audio)) : 0;
  };
  window.frameLog = [];
  const record = () => {
    if (window.zora6Page && window.zora6Page.state() === 'playing')
      window.frameLog.push([now(), window.zora6Page.tick(), window.musicMs()]);
    requestAnimationFrame(record);
  };
  requestAnimationFrame(record);
}

// With music whose currentTime moves in coarse steps the show keeps pace: tick 1 at the click,
// never back, never more than 100 ms behind the music or 60 ms ahead of it, few ticks shown for
// a single frame, and no hold at the start, after a seek or after the restart.
async function coarseClock(server) {
  const browser = await launch();
  let ok = true;
  try {
    const { page, consoleLines } = await open(browser, `${server.url}index.html`, { before: coarseAudio });
    await waitForState(page, ['ready', 'failed'], 30000);
    const atClick = await page.evaluate(() => {
      document.getElementById('zora6-start').click();
      return window.zora6Page.tick();
    });
    ok = check(atClick === 1, `tick ${atClick} drawn at the click (1 wanted)`) && ok;
    const judge = async (what, ms, settleMs = 100) => {
      await page.evaluate(() => { window.frameLog = []; });
      await sleep(ms);
      const log = (await page.evaluate(() => window.frameLog)).filter((f) => f[0] - 0 >= 0);
      const from = log.findIndex((f) => f[0] >= log[0][0] + settleMs);
      const frames = log.slice(from);
      // A frame's tick is its page's last pass; the fake's position is read a moment later.
      const lags = frames.map(([, tick, music]) => music - tick * 40);
      let back = 0;
      for (let i = 1; i < frames.length; ++i)
        if (frames[i][1] < frames[i - 1][1] && !(frames[i - 1][1] >= 4289 && frames[i][1] <= 2))
          ++back;
      const runs = new Map();
      for (const [, tick] of frames)
        runs.set(tick, (runs.get(tick) ?? 0) + 1);
      const counted = [...runs.values()].slice(1, -1);
      const single = counted.filter((n) => n === 1).length;
      const intervals = frames.slice(1).map((f, i) => f[0] - frames[i][0]).sort((a, b) => a - b);
      const frameMs = intervals[intervals.length >> 1] ?? 0;
      const worstBehind = Math.max(...lags), worstAhead = -Math.min(...lags);
      console.log(`${what}: ${frames.length} frames (median ${frameMs.toFixed(1)} ms apart), ticks ${frames[0][1]}..${frames.at(-1)[1]}, ` +
                  `${single} of ${counted.length} ticks shown for one frame, music - tick x 40 from ${(-worstAhead).toFixed(0)} to ${worstBehind.toFixed(0)} ms`);
      let good = check(back === 0, `${what}: the tick never goes back (${back} times)`);
      good = check(worstBehind <= 100 && worstAhead <= 60, `${what}: within 100 ms behind and 60 ms ahead of the music ` +
                   `(${worstBehind.toFixed(0)} behind, ${worstAhead.toFixed(0)} ahead)`) && good;
      // At 60 frames a second a 40 ms tick spans 2 or 3 frames; where frames come slower no such rule holds.
      if (frameMs <= 20)
        good = check(single <= 0.05 * counted.length, `${what}: ${single} ticks shown for a single frame (5 % at most)`) && good;
      return good;
    };
    ok = await judge('from the start', 2500, 0) && ok;
    await page.evaluate(() => { document.getElementById('zora6-music').currentTime = 60; });
    ok = await judge('after a seek to 60 s', 1500) && ok;
    await page.evaluate(() => { document.getElementById('zora6-music').currentTime = 171.1; });
    ok = await judge('across the restart', 2500) && ok;
    const tick = await page.evaluate(() => window.zora6Page.tick());
    ok = check(tick > 10 && tick < 100, `the show started again (tick ${tick})`) && ok;
    ok = check(!consoleLines.some((l) => l.startsWith('error') || l.startsWith('pageerror')),
               `no errors in the console ${consoleLines.join(' | ')}`) && ok;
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

// A page whose data or program does not load says which and why, on the page and in the
// console, and does not hang: a file missing or wrong, a server that stops sending, a browser
// without WebAssembly. Music that does not arrive leaves the show silent, with a note that
// names the file and the cause.
async function loadFailures() {
  const archive = fs.readFileSync(path.join(pageDir, 'zora6.cfl'));
  const noWasm = () => { delete window.WebAssembly; };
  const cases = [
    { name: 'no zora6.cfl', changes: { 'zora6.cfl': null }, says: /zora6\.cfl: could not be fetched \(HTTP 404/ },
    { name: 'a cut zora6.cfl', changes: { 'zora6.cfl': archive.subarray(0, archive.length >> 1) },
      says: /zora6\.cfl: / },
    { name: 'not an archive', changes: { 'zora6.cfl': Buffer.from('not an archive') },
      says: /zora6\.cfl: not a zora6 archive/ },
    { name: 'no zora6.wasm', changes: { 'zora6.wasm': null }, says: /zora6: zora6\.wasm: could not be fetched \(HTTP 404/ },
    { name: 'a broken zora6.wasm', changes: { 'zora6.wasm': Buffer.from('not a program') }, says: /zora6: zora6\.wasm: did not start/ },
    { name: 'no zora6.js', changes: { 'zora6.js': null }, says: /zora6: zora6\.js: did not load/ },
    { name: 'no WebAssembly', changes: {}, before: noWasm, says: /WebAssembly/ },
    { name: 'zora6.cfl stalls', stalls: true, says: /zora6: zora6\.cfl: no answer for 30 s/ },
    { name: 'a tick out of range', changes: {}, query: '?tick=10000', says: /zora6: tick: "10000" is not a tick from 1 to 9999/ },
  ];
  const browser = await launch();
  let ok = true;
  try {
    for (const { name, changes, stalls, query = '', says, before } of cases) {
      const server = stalls ? await stallingServer() : await serve(pageVariant(name.replace(/\W+/g, '-'), changes));
      try {
        const { page, consoleLines } = await open(browser, `${server.url}index.html${query}`, { before });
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
    const server = await serve(pageVariant('no-music', { 'zora6.ogg': null }));
    try {
      const { page, consoleLines } = await open(browser, `${server.url}index.html`);
      await waitForState(page, ['ready'], 30000);
      await page.click('#zora6-start');
      await page.waitForFunction(() => window.zora6Page.tick() > 30, { timeout: 20000, polling: 20 });
      const note = consoleLines.find((l) => /zora6\.ogg/.test(l)) ?? '';
      const shown = await page.evaluate(() => {
        const n = document.getElementById('zora6-note');
        return n.hidden ? '' : n.textContent;
      });
      ok = check(/zora6\.ogg: could not be fetched \(HTTP 404/.test(note) && /without sound/.test(note) &&
                 shown === note.replace(/^warn: /, ''),
                 `no zora6.ogg: the show plays on, and the note says why, over the show too ("${note}", "${shown}")`) && ok;
    } finally {
      server.stop();
    }
  } finally {
    await browser.close();
  }
  return ok;
}

const cases = { pictures, scaling, keys, controls, loading, 'audio-clock': audioClock,
                'coarse-clock': coarseClock, 'load-failures': loadFailures };

async function main() {
  if (!['chromium', 'firefox'].includes(browserKind) || !(testCase in cases) || !pageDir || !nativeBuild || !nodeDir) {
    console.error(`usage: node page_test.mjs chromium|firefox ${Object.keys(cases).join('|')} PAGE_DIR NATIVE_BUILD NODE_DIR`);
    return 2;
  }
  if (!findBrowser()) {
    console.log(isFirefox ? 'skipped: no firefox-esr on PATH (install Debian\'s firefox-esr, or set FIREFOX to its path)'
                          : 'skipped: no chromium on PATH (install Debian\'s chromium, or set CHROMIUM to its path)');
    return kSkip;
  }
  const server = testCase === 'load-failures' ? null : await serve(pageDir);
  try {
    return (await cases[testCase](server)) ? 0 : 1;
  } catch (error) {
    if (!(error instanceof Skip))
      throw error;
    console.log(`skipped in ${browserKind}: ${error.message}`);
    return kSkip;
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
