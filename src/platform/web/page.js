// The page around the engine: loads the program and its data, shows "click to start", runs one
// pass of the show's main loop per animation frame with the music in an <audio> element as its
// clock, ends on any key or click and offers to play again. `f` (or Alt-Enter) toggles full
// screen.
// index.html?tick=K shows the frame of tick K (ticks 1..K played as zora6-frames plays them)
// and stops there: the hook the browser tests use.
'use strict';

(() => {
  const kWidth = 640;  // the cell picture: 80 x 50 cells of 8 x 8 pixels
  const kHeight = 400;
  const kLoadTimeoutMs = 30000;
  const kPassKeyPressed = 2;  // zora6_pass: 0 shown, 1 waiting for the music, 2 a key ended it
  const kLastTick = 9999;

  const screen = document.getElementById('zora6-screen');
  const message = document.getElementById('zora6-message');
  const query = new URLSearchParams(location.search);
  const frozenTick = query.has('tick') ? query.get('tick') : null;

  let zora6 = null;        // the engine's module once loaded
  let state = 'loading';   // loading, ready, playing, ended, frozen, failed

  function setState(next) {
    state = next;
    document.body.dataset.state = next;
  }

  function say(text) {
    message.textContent = text;
    message.hidden = text === '';
  }

  function fail(text) {
    // A page opened from a file may not fetch its own data: the browser wants a web server.
    if (location.protocol === 'file:' && state === 'loading')
      text += '\n(opened from a file: serve the folder instead, e.g. make serve-web)';
    console.error(text);
    setState('failed');
    say(text);
  }

  // The largest whole step of device pixels per cell-picture pixel that fits the window, the
  // picture centred on whole device pixels. At ratios of 1 and 2 the picture is exact; at
  // some others layout's 1/64 CSS pixel cannot hold the size exactly and Chromium's compositor
  // resamples a few rows or columns (seen: 92 of 256000 pixels at 1.5, step 1; 0.9% of them at
  // 1.33 and 3.8% at 1.75, step 2; none at 1.1 and 1.25).
  function fit() {
    const ratio = window.devicePixelRatio || 1;
    // A window smaller than the picture (a phone, say) gets all of it shrunk to fit, smoothed,
    // rather than a cut-off part: whole steps are for windows that can hold one.
    const fits = Math.min(innerWidth * ratio / kWidth, innerHeight * ratio / kHeight);
    const step = fits >= 1 ? Math.floor(fits) : fits;
    screen.style.imageRendering = step < 1 ? 'auto' : 'pixelated';
    screen.style.width = `${kWidth * step / ratio}px`;
    screen.style.height = `${kHeight * step / ratio}px`;
    screen.style.left = `${Math.max(0, Math.floor((innerWidth * ratio - kWidth * step) / 2)) / ratio}px`;
    screen.style.top = `${Math.max(0, Math.floor((innerHeight * ratio - kHeight * step) / 2)) / ratio}px`;
    screen.dataset.step = String(step);
  }

  function withTimeout(promise, what) {
    let timer;
    const timeout = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${what}: no answer in ${kLoadTimeoutMs / 1000} s`)),
                         kLoadTimeoutMs);
    });
    return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
  }

  // The file's bytes; fails when the server sends nothing for kLoadTimeoutMs (a slow line
  // that keeps sending may take as long as it needs).
  async function fetchBytes(name) {
    const controller = new AbortController();
    let timer;
    const rearm = () => {
      clearTimeout(timer);
      timer = setTimeout(() => controller.abort(), kLoadTimeoutMs);
    };
    try {
      rearm();
      const response = await fetch(name, { signal: controller.signal });
      if (!response.ok)
        throw new Error(`zora6: ${name}: could not be fetched (HTTP ${response.status} ${response.statusText})`);
      const reader = response.body.getReader();
      const chunks = [];
      let length = 0;
      for (;;) {
        rearm();
        const { done, value } = await reader.read();
        if (done)
          break;
        chunks.push(value);
        length += value.length;
      }
      const bytes = new Uint8Array(length);
      let at = 0;
      for (const chunk of chunks) {
        bytes.set(chunk, at);
        at += chunk.length;
      }
      return bytes;
    } catch (error) {
      if (controller.signal.aborted)
        throw new Error(`zora6: ${name}: no answer for ${kLoadTimeoutMs / 1000} s`);
      if (error.message.startsWith('zora6: '))
        throw error;
      throw new Error(`zora6: ${name}: could not be fetched (${error.message})`);
    } finally {
      clearTimeout(timer);
    }
  }

  async function load() {
    if (typeof createZora6 !== 'function')
      throw new Error('zora6: zora6.js: did not load');
    const module = await withTimeout(createZora6({
      onFailure: fail,
      print: (text) => console.log(text),
      printErr: (text) => console.error(text),
    }).catch((error) => {
      throw new Error(`zora6: zora6.wasm: did not start (${error && error.message ? error.message : error})`);
    }), 'zora6: zora6.wasm');
    const archive = await fetchBytes('zora6.cfl');
    module.FS.writeFile('/zora6.cfl', archive);
    const why = module._zora6_check_data();
    if (why)
      throw new Error(module.UTF8ToString(why));
    return module;
  }

  // The music element, preloading while the page waits for its click.
  function addMusic() {
    const audio = document.createElement('audio');
    audio.id = 'zora6-music';
    audio.preload = 'auto';
    audio.src = 'zora6.ogg';
    audio.addEventListener('error', () => console.warn('zora6: zora6.ogg: the page cannot play it; the show will be silent'));
    document.body.appendChild(audio);
  }

  function frame() {
    if (state !== 'playing')
      return;
    let pass;
    try {
      pass = zora6._zora6_pass();
    } catch (error) {
      // The program ended itself (a scene it could not load, say, whose line is on the page
      // already); what is left of it is not called again.
      if (state === 'playing')
        fail(`zora6: the show stopped (${error && error.message ? error.message : error})`);
      return;
    }
    if (pass === kPassKeyPressed) {
      stop();
      return;
    }
    requestAnimationFrame(frame);
  }

  function start() {
    say('');
    setState('playing');
    let begun = false;
    try {
      begun = zora6._zora6_begin() !== 0;
    } catch (error) {
      if (state === 'playing')
        fail(`zora6: the show did not start (${error && error.message ? error.message : error})`);
      return;
    }
    if (!begun) {
      fail('zora6: page: no canvas to draw on');
      return;
    }
    requestAnimationFrame(frame);
  }

  function stop() {
    zora6._zora6_end();
    const notes = zora6.UTF8ToString(zora6._zora6_notes()).trim();
    if (notes)
      console.warn(notes);
    setState('ended');
    say(`Click or press a key to play again${notes ? `\n\n${notes}` : ''}`);
  }

  // Any key or click: starts the show, ends it, or starts it again.
  function press() {
    if (state === 'ready' || state === 'ended')
      start();
    else if (state === 'playing')
      zora6._zora6_page_key();
  }

  function toggleFullScreen() {
    const done = document.fullscreenElement ? document.exitFullscreen()
                                            : document.documentElement.requestFullscreen();
    if (done)
      done.catch((error) => console.warn(`zora6: full screen: ${error.message}`));
  }

  function showFrozen() {
    const tick = Number(frozenTick);
    if (!/^[0-9]+$/.test(frozenTick) || tick < 1 || tick > kLastTick) {
      fail(`zora6: tick: "${frozenTick}" is not a tick from 1 to ${kLastTick}`);
      return;
    }
    let shown = false;
    try {
      shown = zora6._zora6_show_tick(tick) !== 0;
    } catch (error) {
      if (state !== 'failed')
        fail(`zora6: tick ${tick}: the show stopped (${error && error.message ? error.message : error})`);
      return;
    }
    if (!shown) {
      fail('zora6: page: no canvas to draw on');
      return;
    }
    say('');
    setState('frozen');
  }

  window.addEventListener('resize', fit);
  window.addEventListener('keydown', (event) => {
    if (event.repeat || ['Shift', 'Control', 'Alt', 'Meta'].includes(event.key))
      return;
    // The show's title names Alt-Enter, the console's full-screen key; the page knows both.
    if (event.key === 'f' || event.key === 'F' || (event.key === 'Enter' && event.altKey)) {
      toggleFullScreen();
      return;
    }
    event.preventDefault();
    press();
  });
  window.addEventListener('pointerdown', (event) => {
    if (event.button === 0)
      press();
  });

  // For tests and the curious: what the page is doing.
  window.zora6Page = {
    state: () => state,
    tick: () => (zora6 ? zora6._zora6_tick() : 0),
  };

  fit();
  if (frozenTick === null)
    addMusic();
  load().then((module) => {
    zora6 = module;
    if (frozenTick !== null) {
      showFrozen();
      return;
    }
    setState('ready');
    say('zora6\n\nclick to start\n\n(any key or click ends the show; f: full screen)');
  }, (error) => fail(error.message));
})();
