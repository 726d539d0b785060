// The page's cost over a whole show: headless Chromium plays it (served by scripts/serve-web,
// a 1280 x 800 window) for SECONDS seconds from the click, and the CPU time of the browser's
// whole process tree over that time (from /proc: every process under the browser, with what
// its finished children used) is given as a share of one core, beside the same browser showing
// a blank page for as long, the baseline of a browser that does nothing.
//   node measure_load.mjs PAGE_DIR NODE_DIR [SECONDS]
// For finding where the time goes: LOAD_WIDTH and LOAD_HEIGHT set the window, LOAD_EVAL is
// JavaScript run in the page after the click (currentTime = 60 to start in the landscape; a
// putImageData that does nothing), LOAD_NO_IDLE=1 leaves out the blank page.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';

const [pageDir, nodeDir, secondsArg] = process.argv.slice(2);
const seconds = Number(secondsArg ?? 175);
if (!pageDir || !nodeDir || !(seconds > 0 && seconds <= 600)) {
  console.error('usage: node measure_load.mjs PAGE_DIR NODE_DIR [SECONDS (1-600)]');
  process.exit(2);
}
const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// CPU seconds used so far by pid and everything under it.
function treeSeconds(root) {
  const parents = new Map();
  const used = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry))
      continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue;  // gone meanwhile
    }
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    parents.set(Number(entry), Number(fields[1]));
    // utime, stime, cutime, cstime: fields 14-17 of stat, 12-15 after the name
    used.set(Number(entry), fields.slice(11, 15).reduce((sum, f) => sum + Number(f), 0));
  }
  let total = 0;
  for (const pid of used.keys()) {
    for (let p = pid; p > 1; p = parents.get(p) ?? 0)
      if (p === root) {
        total += used.get(pid);
        break;
      }
  }
  return total / ticksPerSecond;
}

async function serve(dir) {
  const script = path.join(path.dirname(new URL(import.meta.url).pathname), '..', '..', 'scripts', 'serve-web');
  const server = spawn('python3', ['-u', script, dir, '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await new Promise((resolve, reject) => {
    let output = '';
    server.stdout.on('data', (chunk) => {
      output += chunk;
      const found = /(http:\/\/127\.0\.0\.1:\d+\/)/.exec(output);
      if (found)
        resolve(found[1]);
    });
    server.on('exit', (code) => reject(new Error(`serve-web exited (${code})`)));
  });
  return { url, stop: () => server.kill() };
}

async function measure(puppeteer, url, play) {
  const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required'];
  if (process.getuid?.() === 0)
    args.push('--no-sandbox');
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zora6-load-'));
  const browser = await puppeteer.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', headless: true,
                                           userDataDir: profile, args });
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: Number(process.env.LOAD_WIDTH ?? 1280), height: Number(process.env.LOAD_HEIGHT ?? 800) });
    await page.goto(url, { waitUntil: 'load' });
    if (play) {
      await page.waitForFunction(() => document.body.dataset.state === 'ready', { timeout: 60000 });
      await page.click('#zora6-start');
      if (process.env.LOAD_EVAL)
        await page.evaluate(process.env.LOAD_EVAL);
    }
    const pid = browser.process().pid;
    const before = treeSeconds(pid);
    const started = performance.now();
    await sleep(seconds * 1000);
    const cpu = treeSeconds(pid) - before;
    const wall = (performance.now() - started) / 1000;
    const tick = play ? await page.evaluate(() => window.zora6Page.tick()) : 0;
    return { share: cpu / wall, cpu, wall, tick };
  } finally {
    await browser.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

const require = createRequire(path.join(path.resolve(nodeDir), 'package.json'));
const puppeteer = require('puppeteer-core');
const server = await serve(path.resolve(pageDir));
try {
  const idle = process.env.LOAD_NO_IDLE ? { share: 0, cpu: 0, wall: 0 } : await measure(puppeteer, 'about:blank', false);
  const show = await measure(puppeteer, `${server.url}index.html`, true);
  const percent = (x) => `${(100 * x).toFixed(1)} %`;
  console.log(`a blank page: ${percent(idle.share)} of a core (${idle.cpu.toFixed(2)} s CPU in ${idle.wall.toFixed(1)} s)`);
  console.log(`the show:     ${percent(show.share)} of a core (${show.cpu.toFixed(2)} s CPU in ${show.wall.toFixed(1)} s, ` +
              `last tick ${show.tick}), the page's own ${percent(show.share - idle.share)}`);
} finally {
  server.stop();
}
