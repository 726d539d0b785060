// Plays a video file in headless Chromium and writes the picture it draws at a time as raw
// RGB, for video_test: the browser's own decoder and colour conversion as a reader. Chromium
// is driven over its DevTools pipe (fds 3 and 4, NUL-ended JSON), so nothing beyond node and
// Chromium is needed.
//   node video_in_chromium.mjs VIDEO SECONDS OUT.rgb
// Prints "WIDTHxHEIGHT played SECONDS" on success; exit 77: no Chromium here, 1: it failed.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const kSkip = 77;
const [video, seconds, out] = process.argv.slice(2);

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

const chromium = findChromium();
if (!chromium) {
  console.log('no chromium on PATH: skipped');
  process.exit(kSkip);
}

// The page plays the video for a moment (a file that does not play never gets there), then
// seeks and draws the frame shown at the time into a canvas.
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zora6-video-chromium-'));
const page = path.join(work, 'page.html');
fs.writeFileSync(page, `<!doctype html><body><script>
window.result = (async () => {
  const v = document.createElement('video');
  v.muted = true;
  v.src = ${JSON.stringify('file://' + path.resolve(video))};
  document.body.appendChild(v);
  await new Promise((ok, fail) => { v.onloadeddata = ok; v.onerror = () => fail(new Error('cannot load: ' + (v.error && v.error.message))); });
  await v.play();
  await new Promise((ok) => { const t = setInterval(() => { if (v.currentTime >= 0.2) { clearInterval(t); ok(); } }, 10); });
  v.pause();
  const played = v.currentTime;
  const seeked = new Promise((ok) => { v.onseeked = ok; });
  v.currentTime = ${Number(seconds)};
  await seeked;
  const c = document.createElement('canvas');
  c.width = v.videoWidth;
  c.height = v.videoHeight;
  const g = c.getContext('2d', { willReadFrequently: true });
  g.drawImage(v, 0, 0);
  const rgba = g.getImageData(0, 0, c.width, c.height).data;
  let text = '';
  for (let i = 0; i < rgba.length; i += 4)
    text += String.fromCharCode(rgba[i], rgba[i + 1], rgba[i + 2]);
  return { width: c.width, height: c.height, played, rgb: btoa(text) };
})().catch((e) => ({ error: String(e) }));
</script></body>`);

const args = ['--headless', '--remote-debugging-pipe', '--disable-gpu', '--no-first-run',
              '--disable-background-networking', '--disable-component-update', '--disable-sync',
              '--allow-file-access-from-files', '--autoplay-policy=no-user-gesture-required',
              `--user-data-dir=${path.join(work, 'profile')}`];
if (process.getuid?.() === 0) // Chromium will not start as root with its sandbox
  args.push('--no-sandbox');
const browser = spawn(chromium, [...args, 'about:blank'], { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
const toBrowser = browser.stdio[3];
const fromBrowser = browser.stdio[4];

let nextId = 1;
const waiting = new Map();
const events = [];
let buffered = Buffer.alloc(0);
fromBrowser.on('data', (chunk) => {
  buffered = Buffer.concat([buffered, chunk]);
  for (let end = buffered.indexOf(0); end >= 0; end = buffered.indexOf(0)) {
    const message = JSON.parse(buffered.subarray(0, end).toString());
    buffered = buffered.subarray(end + 1);
    if (message.id && waiting.has(message.id)) {
      waiting.get(message.id)(message);
      waiting.delete(message.id);
    } else if (message.method) {
      events.push(message);
    }
  }
});

function send(method, params = {}, sessionId = undefined) {
  const id = nextId++;
  toBrowser.write(JSON.stringify({ id, method, params, sessionId }) + '\0');
  return new Promise((resolve, reject) => waiting.set(id, (m) => (m.error ? reject(new Error(`${method}: ${m.error.message}`)) : resolve(m.result))));
}

async function waitForEvent(method, ms) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    if (events.some((e) => e.method === method))
      return;
    await new Promise((r) => setTimeout(r, 20));
  }
  throw new Error(`no ${method} in ${ms} ms`);
}

let status = 1;
const timer = setTimeout(() => { console.log('timed out'); browser.kill('SIGKILL'); process.exit(1); }, 60000);
try {
  const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
  await send('Page.enable', {}, sessionId);
  await send('Page.navigate', { url: 'file://' + page }, sessionId);
  await waitForEvent('Page.loadEventFired', 30000);
  const { result } = await send('Runtime.evaluate', { expression: 'window.result', awaitPromise: true, returnByValue: true }, sessionId);
  const value = result.value ?? {};
  if (value.error) {
    console.log(value.error);
  } else {
    fs.writeFileSync(out, Buffer.from(value.rgb, 'base64'));
    console.log(`${value.width}x${value.height} played ${value.played}`);
    status = 0;
  }
} catch (e) {
  console.log(String(e));
}
clearTimeout(timer);
const exited = new Promise((resolve) => browser.once('exit', resolve));
browser.kill();
await exited;
// Chromium's helper processes may still write into the profile for a moment after it ends;
// what cannot be removed within two seconds stays in the temporary folder.
for (let tries = 0; tries < 20; ++tries) {
  try {
    fs.rmSync(work, { recursive: true, force: true });
    break;
  } catch {
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}
process.exit(status);
