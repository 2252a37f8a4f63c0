// The viewer page: watches the shared screen published into a room of the
// media server (Janus VideoRoom), through Debian's Janus client library.
//
// URL: /?room=NAME[&publisher=ID][&server=API-URL][#pin=PIN]. The server
// defaults to this page's own origin (/janus, proxied by vexa-web). A PIN in
// the fragment never reaches a server log; ?pin= works too.
//
// The room is asked for its participants twice a second: the first
// publisher (or the one named) is subscribed to; when it leaves, the page
// says so and subscribes afresh once the same publisher is back.
//
// window.vexaViewer holds the state for whoever drives the page (tests):
// state, message, publisher, firstFrameMs (performance.now() of the first
// decoded picture), upMs (the peer connection up), stats (the last figures).
'use strict';

(() => {
  const kPollMs = 500;
  const kRetryMs = 2000;
  const kStatsMs = 1000;
  const kVideoRoom = 'janus.plugin.videoroom';
  // VideoRoom error codes.
  const kNoSuchRoom = 426;
  const kNoSuchFeed = 428;
  const kUnauthorized = 433;

  const video = document.getElementById('video');
  const statusText = document.getElementById('status');
  const figures = document.getElementById('figures');

  const viewer = window.vexaViewer = {
    state: 'starting', message: '', publisher: null, firstFrameMs: null, upMs: null,
    stats: null, subscriptions: 0,
    // The running subscription's RTCPeerConnection, or null.
    peerConnection: () => (subscriber && subscriber.webrtcStuff && subscriber.webrtcStuff.pc) || null,
  };

  function parameters() {
    const found = new URLSearchParams(location.search);
    const fragment = new URLSearchParams(location.hash.replace(/^#/, ''));
    for (const [key, value] of fragment) found.set(key, value);
    return found;
  }
  const params = parameters();
  const room = params.get('room') || '';
  const wantedPublisher = params.get('publisher') || '';
  const server = params.get('server') || new URL('/janus', location.href).href;
  let pin = params.get('pin');

  // What the person sees: one state word, one message.
  function show(state, message) {
    viewer.state = state;
    viewer.message = message;
    statusText.textContent = message;
    statusText.classList.toggle('error', state === 'error');
    statusText.hidden = state === 'playing';
    video.hidden = state !== 'playing';
  }

  let janus = null;
  let control = null;       // the handle that lists the room
  let subscriber = null;    // the handle of the running subscription
  let subscribing = false;
  let publisher = null;     // the publisher subscribed to, kept across its absence
  let pollTimer = null;
  let ended = false;        // the publisher left; waiting for it to come back
  let stopped = false;      // a fault that another try cannot mend (wrong PIN)
  let pinChecked = false;   // the room took our PIN (or has none)
  let pinChecking = false;

  function start() {
    if (!room) {
      show('error', 'no room given: open this page as /?room=NAME');
      return;
    }
    document.title = room + ' - vexa viewer';
    if (!window.RTCPeerConnection || !Janus.isWebrtcSupported()) {
      show('error', 'this browser has no WebRTC: it cannot show the share');
      return;
    }
    Janus.init({ debug: false, dependencies: Janus.useDefaultDependencies(), callback: connect });
  }

  function connect() {
    show('connecting', 'connecting to the server');
    janus = new Janus({
      server,
      success: () => janus.attach({
        plugin: kVideoRoom,
        success: (handle) => { control = handle; pinChecked = false; poll(); },
        error: (why) => retry('the server has no video rooms: ' + why),
      }),
      error: (why) => retry('the server is not reachable (' + why + ')'),
    });
  }

  // Starts over after a fault of the server or the session.
  function retry(message) {
    if (stopped) return;
    show('error', message + '; trying again');
    clearTimeout(pollTimer);
    dropSubscription();
    control = null;
    const old = janus;
    janus = null;
    if (old) old.destroy({ notifyDestroyed: false, cleanupHandles: true });
    setTimeout(connect, kRetryMs);
  }

  function poll() {
    if (!control || stopped) return;
    control.send({
      message: { request: 'listparticipants', room },
      success: (answer) => {
        if (answer && answer.error_code === kNoSuchRoom) {
          dropSubscription();
          show('error', 'the room "' + room + '" does not exist (yet); waiting for it');
        } else if (answer && answer.error_code) {
          show('error', 'the server refused to list the room: ' + answer.error);
        } else {
          onParticipants((answer && answer.participants) || []);
        }
        pollTimer = setTimeout(poll, kPollMs);
      },
      error: (why) => retry('the server is not reachable (' + why + ')'),
    });
  }

  function onParticipants(participants) {
    if (!pinChecked) {
      if (!pinChecking) checkPin();
      return;
    }
    const ids = participants.filter((p) => p.publisher).map((p) => String(p.id));
    if (publisher && !ids.includes(publisher)) {
      if (subscriber || subscribing) shareEnded();
      return;
    }
    if (subscriber || subscribing) return;
    const wanted = publisher || wantedPublisher;
    const next = wanted ? (ids.includes(wanted) ? wanted : null) : (ids[0] || null);
    if (next) {
      subscribe(next);
    } else if (!ended) {
      show('waiting', 'waiting for the share');
    }
  }

  // The room checks a subscriber's PIN before anything else of its join: a
  // join that names no feed is refused for the PIN (433) when the PIN is
  // wrong, and for the missing feed otherwise. So a wrong PIN shows at once,
  // also while nobody shares yet.
  function checkPin() {
    pinChecking = true;
    let probe = null;
    const done = () => { pinChecking = false; if (probe) probe.detach(); };
    janus.attach({
      plugin: kVideoRoom,
      success: (handle) => {
        probe = handle;
        const join = { request: 'join', ptype: 'subscriber', room, streams: [] };
        if (pin !== null) join.pin = pin;
        handle.send({ message: join });
      },
      error: (why) => { done(); show('error', 'cannot join the room: ' + why); },
      onmessage: (message) => {
        done();
        if (message.error_code === kUnauthorized) {
          pinRefused();
        } else {
          pinChecked = true;
        }
      },
    });
  }

  function pinRefused() {
    if (pin === null) {
      const asked = window.prompt('The room "' + room + '" needs a PIN:');
      if (asked !== null) { pin = asked; return; }
      stopped = true;
      show('error', 'this room needs a PIN: add #pin=PIN to the address');
    } else {
      stopped = true;
      show('error', 'wrong PIN for the room "' + room + '"');
    }
  }

  function shareEnded() {
    dropSubscription();
    ended = true;
    show('ended', 'the share ended; waiting for it to come back');
  }

  function dropSubscription() {
    subscribing = false;
    stopStats();
    if (subscriber) {
      const handle = subscriber;
      subscriber = null;
      handle.detach({ noRequest: false });
    }
    video.srcObject = null;
  }

  function subscribe(id) {
    subscribing = true;
    publisher = id;
    viewer.publisher = id;
    viewer.subscriptions += 1;
    if (!ended) show('waiting', 'waiting for the share');
    janus.attach({
      plugin: kVideoRoom,
      success: (handle) => {
        if (!subscribing) { handle.detach(); return; }
        subscriber = handle;
        const join = { request: 'join', ptype: 'subscriber', room, streams: [{ feed: id }] };
        if (pin !== null) join.pin = pin;
        handle.send({ message: join });
      },
      error: (why) => { subscribing = false; show('error', 'cannot subscribe: ' + why); },
      onmessage: (message, jsep) => onSubscriberMessage(message, jsep),
      onremotetrack: (track, mid, on) => {
        if (track.kind !== 'video' || !on) return;
        video.srcObject = new MediaStream([track]);
        watchFrames();
      },
      webrtcState: (up) => {
        if (up && viewer.upMs === null) viewer.upMs = performance.now();
      },
      oncleanup: () => { video.srcObject = null; },
    });
  }

  function onSubscriberMessage(message, jsep) {
    const handle = subscriber;
    if (!handle) return;
    if (message.error_code === kUnauthorized) {
      dropSubscription();
      pinChecked = false;
      pinRefused();
      return;
    }
    if (message.error_code === kNoSuchFeed) {
      // Listed, but its own media path is not up yet: ask again on the next poll.
      dropSubscription();
      return;
    }
    if (message.error_code) {
      dropSubscription();
      show('error', 'the server refused the subscription: ' + message.error);
      return;
    }
    if (!jsep) return;
    handle.createAnswer({
      jsep,
      // Receive only: no camera or microphone is asked for.
      tracks: [{ type: 'audio', capture: false, recv: false }, { type: 'video', capture: false, recv: true }],
      success: (answer) => handle.send({ message: { request: 'start', room }, jsep: answer }),
      error: (why) => { dropSubscription(); show('error', 'cannot answer the server: ' + (why.message || why)); },
    });
  }

  // The first decoded picture of each subscription ends the waiting.
  function watchFrames() {
    const onPicture = () => {
      if (viewer.firstFrameMs === null) viewer.firstFrameMs = performance.now();
      subscribing = false;
      ended = false;
      show('playing', '');
      startStats();
    };
    if (video.requestVideoFrameCallback) {
      video.requestVideoFrameCallback(onPicture);
    } else {
      video.addEventListener('loadeddata', onPicture, { once: true });
    }
    video.play().catch(() => {});  // muted: autoplay is allowed
  }

  // --- live figures --------------------------------------------------------
  let statsTimer = null;
  let lastReport = null;

  function startStats() {
    stopStats();
    statsTimer = setInterval(readStats, kStatsMs);
  }

  function stopStats() {
    clearInterval(statsTimer);
    statsTimer = null;
    lastReport = null;
  }

  async function readStats() {
    const pc = viewer.peerConnection();
    if (!pc) return;
    let inbound = null;
    (await pc.getStats()).forEach((report) => {
      if (report.type === 'inbound-rtp' && report.kind === 'video') inbound = report;
    });
    if (!inbound) return;
    const now = { ...inbound };
    const before = lastReport;
    lastReport = now;
    if (!before) return;
    const seconds = (now.timestamp - before.timestamp) / 1000;
    const emitted = now.jitterBufferEmittedCount - before.jitterBufferEmittedCount;
    viewer.stats = {
      fps: (now.framesDecoded - before.framesDecoded) / seconds,
      width: now.frameWidth || video.videoWidth,
      height: now.frameHeight || video.videoHeight,
      kbps: ((now.bytesReceived - before.bytesReceived) * 8) / 1000 / seconds,
      packetsLost: now.packetsLost || 0,
      jitterBufferMs: emitted > 0 ? ((now.jitterBufferDelay - before.jitterBufferDelay) / emitted) * 1000 : 0,
      framesDecoded: now.framesDecoded,
    };
    const s = viewer.stats;
    figures.textContent =
      `${s.fps.toFixed(1)} frames/s   ${s.width}x${s.height}\n` +
      `${Math.round(s.kbps)} kbit/s   ${s.packetsLost} packets lost\n` +
      `jitter buffer ${s.jitterBufferMs.toFixed(1)} ms/frame`;
  }

  // --- controls -----------------------------------------------------------
  function toggle(button, on) {
    button.setAttribute('aria-pressed', String(on));
  }
  const figuresButton = document.getElementById('toggle-figures');
  figuresButton.addEventListener('click', () => {
    const hidden = document.body.classList.toggle('no-figures');
    toggle(figuresButton, !hidden);
  });
  // 1:1: one picture pixel on one device pixel, scrolled rather than scaled.
  const actualButton = document.getElementById('toggle-actual');
  function fitActual() {
    const on = document.body.classList.contains('actual');
    video.style.width = on && video.videoWidth ? video.videoWidth / devicePixelRatio + 'px' : '';
    video.style.height = on && video.videoHeight ? video.videoHeight / devicePixelRatio + 'px' : '';
  }
  actualButton.addEventListener('click', () => {
    toggle(actualButton, document.body.classList.toggle('actual'));
    fitActual();
  });
  video.addEventListener('resize', fitActual);
  document.getElementById('fullscreen').addEventListener('click', () => {
    if (document.fullscreenElement) document.exitFullscreen();
    else document.documentElement.requestFullscreen().catch(() => {});
  });

  start();
})();
