// The page around the engine: loads the program and its data with a progress bar, offers a
// start button, runs a pass of the show's main loop whenever its next tick is due with the
// music in an <audio> element as its clock, ends on a show key, a click or a touch, and offers to play
// again. `f` toggles full screen and `m` the sound; keys with Ctrl, Alt or Meta, the function
// keys, Tab and the like are the browser's.
// index.html?tick=K shows the frame of tick K (ticks 1..K played as zora6-frames plays them)
// and stops there: the hook the browser tests use.
//
// With prefers-reduced-motion the page itself keeps still (the controls neither fade nor move)
// and they stay in view through the show, so that Stop is always one visible button away; the
// start panel says that the show is moving pictures and flashing colour throughout, and the
// show starts only when asked to, as always.
'use strict';

(() => {
  const kWidth = 640;  // the cell picture: 80 x 50 cells of 8 x 8 pixels
  const kHeight = 400;
  const kLoadTimeoutMs = 30000;
  const kIdleMs = 2500;  // the controls step aside after this long without the pointer moving
  const kNoteMs = 10000;  // a note about the sound stays this long over the show
  const kWholeStepShare = 2 / 3;  // a whole step must fill this much of what would fit
  const kPassKeyPressed = 2;  // zora6_pass: 0 shown, 1 waiting for the music, 2 a key ended it
  const kLastTick = 9999;
  // What must arrive before the show can start; the music follows them.
  const kNeededFiles = ['zora6.wasm', 'zora6.cfl'];
  // Keys besides the printable ones that act on the show; all others are the browser's.
  const kShowKeys = new Set(['Escape', 'Enter', 'Backspace', 'Delete', 'Insert', 'ArrowUp',
                             'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End', 'PageUp',
                             'PageDown']);

  const byId = (id) => document.getElementById(id);
  const screen = byId('zora6-screen');
  const panel = byId('zora6-panel');
  const message = byId('zora6-message');
  const progress = byId('zora6-progress');
  const startButton = byId('zora6-start');
  const againButton = byId('zora6-again');
  const stopButton = byId('zora6-stop');
  const muteButton = byId('zora6-mute');
  const fullButton = byId('zora6-full');
  const note = byId('zora6-note');
  const query = new URLSearchParams(location.search);
  const frozenTick = query.has('tick') ? query.get('tick') : null;
  const reducedMotion = window.matchMedia('(prefers-reduced-motion: reduce)');

  let zora6 = null;        // the engine's module once loaded
  let state = 'loading';   // loading, ready, playing, ended, frozen, failed
  let muted = false;
  let idleTimer = 0;
  let passTimer = 0;

  function setState(next) {
    state = next;
    document.body.dataset.state = next;
    if (next !== 'playing')
      note.hidden = true;
    startButton.hidden = next !== 'ready';
    againButton.hidden = next !== 'ended';
    stopButton.hidden = next !== 'playing';
    progress.hidden = next !== 'loading';
    panel.hidden = next === 'playing' || next === 'frozen';
    muteButton.hidden = fullButton.hidden = next === 'loading' || next === 'failed' || next === 'frozen';
    if (!document.fullscreenEnabled)
      fullButton.hidden = true;
    if (next === 'ready')
      startButton.focus();
    else if (next === 'ended')
      againButton.focus();
    else if (next === 'playing')
      wake();
  }

  // A note from the program (the music cannot play, and why): in the console, and over the
  // show for a while, since the show goes on.
  let noteTimer = 0;
  function showNote(text) {
    console.warn(text);
    if (state !== 'playing')
      return;
    note.textContent = text;
    note.hidden = false;
    clearTimeout(noteTimer);
    noteTimer = setTimeout(() => { note.hidden = true; }, kNoteMs);
  }

  function say(text) {
    message.textContent = text;
    message.hidden = text === '';
  }

  function errorText(error) {
    return error && error.message ? error.message : String(error);
  }

  function fail(text) {
    // A page opened from a file may not fetch its own data: the browser wants a web server.
    if (location.protocol === 'file:' && state === 'loading')
      text += '\n(opened from a file: serve the folder instead, e.g. make serve-web)';
    console.error(text);
    setState('failed');
    say(text);
  }

  // The fewest device pixels that make a whole number of layout's 1/64 CSS pixel at this
  // ratio (1 at 1 and 2, 3 at 1.5 and 3): sizes and places in such units are shown exactly, any
  // other is resampled by the compositor. 0 when none up to 64 does.
  function exactUnit(ratio) {
    for (let unit = 1; unit <= 64; ++unit) {
      const sixtyFourths = unit / ratio * 64;
      if (Math.abs(sixtyFourths - Math.round(sixtyFourths)) < 1e-6)
        return unit;
    }
    return 0;
  }

  // How the picture sits in a window of width x height CSS pixels at ratio device pixels to
  // each: step device pixels per picture pixel, whole (crisp) or not (smoothed), and its top
  // left corner in CSS pixels. The step is the largest whole one that fits and can be shown
  // exactly at this ratio (a whole number of exactUnit in both sizes), and the corner is on
  // such a unit too; a window smaller than the picture gets all of it shrunk to fit, smoothed,
  // rather than a cut-off part, and so does one where the whole step would leave more than a
  // third of the room unused (a phone at ratio 3, 1170 pixels wide: step 1 would fill 55 % of
  // it; turned, only step 2 would fit, which ratio 3 cannot show exactly).
  function placement(width, height, ratio) {
    const fits = Math.min(width * ratio / kWidth, height * ratio / kHeight);
    const unit = exactUnit(ratio) || 1;
    let whole = Math.floor(fits);
    while (whole >= 1 && (kWidth * whole) % unit + (kHeight * whole) % unit !== 0)
      --whole;
    const crisp = whole >= 1 && whole >= kWholeStepShare * fits;
    const step = crisp ? whole : fits;
    const corner = (room, size) => {
      const spare = Math.max(0, room * ratio - size * step) / 2;
      return (crisp ? Math.floor(spare / unit) * unit : Math.floor(spare)) / ratio;
    };
    return { step, crisp, left: corner(width, kWidth), top: corner(height, kHeight) };
  }

  // The canvas is fixed, so the layout never grows to its size and the window's is the screen's.
  function fit() {
    const ratio = window.devicePixelRatio || 1;
    const width = document.documentElement.clientWidth || innerWidth;
    const height = document.documentElement.clientHeight || innerHeight;
    const { step, crisp, left, top } = placement(width, height, ratio);
    screen.style.imageRendering = crisp ? 'pixelated' : 'auto';
    screen.style.width = `${kWidth * step / ratio}px`;
    screen.style.height = `${kHeight * step / ratio}px`;
    screen.style.left = `${left}px`;
    screen.style.top = `${top}px`;
    screen.dataset.step = String(step);
    watchRatio(ratio);
  }

  // A change of the device-pixel ratio (another screen, the browser's zoom) fires no resize
  // everywhere: a query for the present ratio does, and each fit makes it for the ratio it saw.
  let ratioWatch = null;
  function watchRatio(ratio) {
    if (ratioWatch && ratioWatch.ratio === ratio)
      return;
    if (ratioWatch)
      ratioWatch.query.removeEventListener('change', fit);
    ratioWatch = { ratio, query: window.matchMedia(`(resolution: ${ratio}dppx)`) };
    ratioWatch.query.addEventListener('change', fit);
  }

  function withTimeout(promise, what) {
    let timer;
    const timeout = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${what}: no answer in ${kLoadTimeoutMs / 1000} s`)),
                         kLoadTimeoutMs);
    });
    return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
  }

  // The file's bytes, each chunk reported to arrived(name, bytesSoFar, response); fails when
  // the server sends nothing for kLoadTimeoutMs (a slow line that keeps sending may take as
  // long as it needs).
  async function fetchBytes(name, arrived) {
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
      arrived(name, 0, response);
      for (;;) {
        rearm();
        const { done, value } = await reader.read();
        if (done)
          break;
        chunks.push(value);
        length += value.length;
        arrived(name, length, response);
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
      if (errorText(error).startsWith('zora6: '))
        throw error;
      throw new Error(`zora6: ${name}: could not be fetched (${errorText(error)})`);
    } finally {
      clearTimeout(timer);
    }
  }

  // The sizes of the files as they are once decoded (sizes.json, written with the page): a
  // compressed answer's Content-Length is the compressed size, which the bytes read never
  // reach. Without the list an uncompressed answer's length serves.
  async function fileSizes() {
    try {
      const response = await fetch('sizes.json');
      return response.ok ? await response.json() : {};
    } catch (error) {
      return {};
    }
  }

  // The progress bar over everything kNeededFiles holds.
  function progressOf(sizes) {
    const total = {};
    const got = {};
    for (const file of kNeededFiles)
      if (Number(sizes[file]) > 0)
        total[file] = Number(sizes[file]);
    return (name, bytes, response) => {
      if (!(name in total)) {
        const length = Number(response.headers.get('Content-Length'));
        const encoded = response.headers.get('Content-Encoding');
        total[name] = !encoded && length > 0 ? length : 0;
      }
      got[name] = bytes;
      const known = kNeededFiles.every((file) => total[file] > 0);
      if (!known) {
        progress.removeAttribute('value');  // indeterminate
        return;
      }
      const all = kNeededFiles.reduce((sum, file) => sum + total[file], 0);
      const have = kNeededFiles.reduce((sum, file) => sum + Math.min(got[file] || 0, total[file]), 0);
      progress.value = have / all;
      progress.setAttribute('aria-valuetext', `${Math.round(100 * have / all)} %`);
    };
  }

  async function load() {
    if (typeof WebAssembly !== 'object' || typeof WebAssembly.instantiate !== 'function')
      throw new Error('zora6: this browser runs no WebAssembly (it has none, or it is turned off), ' +
                      'and the show needs it');
    if (typeof createZora6 !== 'function')
      throw new Error('zora6: zora6.js: did not load');
    const arrived = progressOf(await fileSizes());
    const [wasm, archive] = await Promise.all(kNeededFiles.map((name) => fetchBytes(name, arrived)));
    const module = await withTimeout(createZora6({
      wasmBinary: wasm,
      onFailure: fail,
      onNote: showNote,
      print: (text) => console.log(text),
      printErr: (text) => console.error(text),
    }).catch((error) => {
      throw new Error(`zora6: zora6.wasm: did not start (${errorText(error)})`);
    }), 'zora6: zora6.wasm');
    module.FS.writeFile('/zora6.cfl', archive);
    const why = module._zora6_check_data();
    if (why)
      throw new Error(module.UTF8ToString(why));
    return module;
  }

  // Why the music element cannot play, in words, kept on the element for the program's note.
  // A format the browser lacks, a file that did not arrive and a refusal to play (no sound
  // device, or sound not allowed) are told apart.
  async function explainMusicProblem(audio) {
    const code = audio.error ? audio.error.code : 0;
    const detail = audio.error && audio.error.message ? ` (${audio.error.message})` : '';
    let why = 'the browser could not play it' + detail;
    if (code === 2) {
      why = 'the connection failed while it loaded' + detail;
    } else if (code === 3) {
      // Firefox with no sound device reports its audio sink's failure as a decoding error.
      why = /sink/i.test(detail) ? 'no sound device to play it on' + detail
                                 : 'the browser could not decode it' + detail;
    } else if (code === 4) {
      if (!audio.canPlayType('audio/ogg; codecs="vorbis"')) {
        why = 'this browser does not play Ogg Vorbis';
      } else {
        try {
          const response = await fetch(audio.src, { method: 'HEAD' });
          if (!response.ok)
            why = `could not be fetched (HTTP ${response.status} ${response.statusText})`;
        } catch (error) {
          why = `could not be fetched (${errorText(error)})`;
        }
      }
    }
    audio.dataset.problem = why;
  }

  // The music element, created once the program and its data are in, so that it does not
  // slow them down; it streams from then on, and plays from the click at the latest.
  function addMusic() {
    const audio = document.createElement('audio');
    audio.id = 'zora6-music';
    audio.preload = 'auto';
    audio.muted = muted;
    audio.addEventListener('error', () => explainMusicProblem(audio));
    audio.src = 'zora6.ogg';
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
        fail(`zora6: the show stopped (${errorText(error)})`);
      return;
    }
    if (pass === kPassKeyPressed) {
      stop();
      return;
    }
    // The next pass when its tick is due, not at every animation frame: a frame the show
    // holds costs nothing then (60 passes a second took 3.5 % of a core in Chromium, the 25
    // or so this makes little). What a pass draws is shown at the next animation frame.
    passTimer = setTimeout(frame, zora6._zora6_wait_ms());
  }

  // The show from its start; its first frame (tick 1) is drawn before the click's handler
  // returns.
  function start() {
    say('');
    setState('playing');
    let begun = false;
    try {
      begun = zora6._zora6_begin() !== 0;
    } catch (error) {
      if (state === 'playing')
        fail(`zora6: the show did not start (${errorText(error)})`);
      return;
    }
    if (!begun) {
      fail('zora6: page: no canvas to draw on');
      return;
    }
    frame();
  }

  function stop() {
    clearTimeout(passTimer);
    zora6._zora6_end();
    const notes = zora6.UTF8ToString(zora6._zora6_notes()).trim();
    setState('ended');
    say(notes ? `The show has ended.\n\n${notes}` : 'The show has ended.');
  }

  // The show's own key, a click or a touch: starts the show, ends it, or starts it again.
  function press() {
    if (state === 'ready' || state === 'ended')
      start();
    else if (state === 'playing')
      zora6._zora6_page_key();
  }

  function toggleFullScreen() {
    if (!document.fullscreenEnabled)
      return;
    const done = document.fullscreenElement ? document.exitFullscreen()
                                            : document.documentElement.requestFullscreen();
    if (done)
      done.catch((error) => console.warn(`zora6: full screen: ${errorText(error)}`));
  }

  function toggleMute() {
    muted = !muted;
    muteButton.setAttribute('aria-pressed', String(muted));
    const audio = byId('zora6-music');
    if (audio)
      audio.muted = muted;
  }

  // The pointer moved: the controls come back, and step aside again kIdleMs later.
  function wake() {
    delete document.body.dataset.idle;
    clearTimeout(idleTimer);
    idleTimer = setTimeout(() => { document.body.dataset.idle = ''; }, kIdleMs);
  }

  function isShowKey(event) {
    if (event.ctrlKey || event.altKey || event.metaKey)
      return false;
    return event.key.length === 1 || kShowKeys.has(event.key);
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
        fail(`zora6: tick ${tick}: the show stopped (${errorText(error)})`);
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
  window.addEventListener('orientationchange', fit);
  if (window.visualViewport)
    window.visualViewport.addEventListener('resize', fit);

  window.addEventListener('keydown', (event) => {
    if (!isShowKey(event))
      return;
    // Enter and Space on a focused button are that button's.
    if ((event.key === 'Enter' || event.key === ' ') && event.target.closest && event.target.closest('button'))
      return;
    const key = event.key.toLowerCase();
    if (key === 'f' || key === 'm') {
      event.preventDefault();
      if (!event.repeat)
        (key === 'f' ? toggleFullScreen : toggleMute)();
      return;
    }
    if (state !== 'ready' && state !== 'ended' && state !== 'playing')
      return;
    event.preventDefault();
    // Escape alone may not start sound (browsers do not count it as asking for the page).
    if (event.repeat || (event.key === 'Escape' && state !== 'playing'))
      return;
    press();
  });
  // A click or a touch (which the browser turns into a click) anywhere but on a control.
  document.addEventListener('click', (event) => {
    if (event.button === 0 && !(event.target.closest && event.target.closest('button')))
      press();
  });
  document.addEventListener('pointermove', () => {
    if (state === 'playing')
      wake();
  });
  startButton.addEventListener('click', start);
  againButton.addEventListener('click', start);
  stopButton.addEventListener('click', press);
  muteButton.addEventListener('click', toggleMute);
  fullButton.addEventListener('click', toggleFullScreen);
  document.addEventListener('fullscreenchange', () => {
    fullButton.setAttribute('aria-pressed', String(document.fullscreenElement !== null));
  });

  // For tests and the curious: what the page is doing.
  window.zora6Page = {
    state: () => state,
    tick: () => (zora6 ? zora6._zora6_tick() : 0),
  };

  setState('loading');
  fit();
  load().then((module) => {
    zora6 = module;
    if (frozenTick !== null) {
      showFrozen();
      return;
    }
    addMusic();
    setState('ready');
    const motion = reducedMotion.matches
      ? '\n\nThe show is moving pictures and flashing colour throughout; ' +
        'the controls stay in view, so Stop is always at hand.'
      : '';
    say(`ZORA6 invitation\n\nKeys: f full screen, m sound on or off; any other key, ` +
        `a click or a touch ends the show.${motion}`);
  }, (error) => fail(errorText(error)));
})();
