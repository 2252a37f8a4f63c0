// The viewer page in real headless Chromium, against Janus, vexa-web and a
// vexa-share of the codec-proof block pattern, all inside the private
// network namespace of scripts/janus-netns.sh (run through browser_test.sh).
//
// Environment: VEXA_JANUS_URL (from janus-netns.sh), VEXA_WEB, VEXA_SHARE
// (the programs), VEXA_WEB_DRIVER (the folder where npm installed
// puppeteer-core), VEXA_WEB_TEST_OUT (where the screenshot and the
// programs' output stay).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { launchBrowser, startProcess, readPicture, measureStats } from './viewer_driver.mjs';

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run through tests/web/browser_test.sh`);
  return value;
};
const janusUrl = env('VEXA_JANUS_URL');
const outDir = env('VEXA_WEB_TEST_OUT');
fs.mkdirSync(outDir, { recursive: true });

const kPublisher = '9';
let web = null;       // vexa-web
let pageBase = '';    // http://127.0.0.1:PORT/
let browser = null;
const shares = [];

function shareArgs(room, extra = []) {
  return ['--server', janusUrl, '--channel', room, '--uid', kPublisher, '--pattern', 'blocks',
    '-W', '1280', '-H', '720', '-r', '30', '-d', '600', '--no-snapshots',
    '--out', path.join(outDir, 'share-' + room), '-q', '--web', pageBase, ...extra];
}

// Starts vexa-share and waits until the server has its video (it prints the
// watch commands then, the browser link last: the output read up to that
// line holds them all).
async function startShare(room) {
  const share = startProcess(env('VEXA_SHARE'), shareArgs(room), path.join(outDir, `share-${room}-${shares.length}.log`));
  shares.push(share);
  await share.waitForOutput(/or in a browser: \S+\n/, 40000, 'vexa-share joining the room');
  return share;
}

async function openPage(url, withoutWebRtc = false) {
  const page = await browser.newPage();
  if (withoutWebRtc) {
    await page.evaluateOnNewDocument(() => {
      delete window.RTCPeerConnection;
      delete window.webkitRTCPeerConnection;
    });
  }
  await page.setViewport({ width: 1280, height: 760 });
  page.on('pageerror', (error) => console.log('page error:', error.message));
  await page.goto(url, { waitUntil: 'domcontentloaded' });
  return page;
}

const state = (page) => page.evaluate(() => ({ ...window.vexaViewer }));

before(async () => {
  web = startProcess(env('VEXA_WEB'), ['--listen', '127.0.0.1:0', '--janus', janusUrl],
    path.join(outDir, 'vexa-web.log'));
  const line = await web.waitForOutput(/serving (http:\/\/127\.0\.0\.1:\d+\/)/, 10000, 'vexa-web listening');
  pageBase = line[1];
  browser = await launchBrowser(env('VEXA_WEB_DRIVER'));
});

after(async () => {
  if (browser) await browser.close();
  // Whatever a failed test left running, vexa-web aside.
  for (const share of shares) share.kill('SIGKILL');
  if (web) {
    web.kill('SIGTERM');
    const code = await web.waitForExit(10000);
    assert.equal(code, 0, 'vexa-web ends cleanly on SIGTERM');
    const log = fs.readFileSync(path.join(outDir, 'vexa-web.log'), 'utf8');
    assert.match(log, /GET \/janus\/<session> 200/, 'the request log masks the session');
    const requests = log.split('\n').filter((line) => / (GET|POST) \//.test(line));
    assert.ok(requests.length > 0, 'requests are logged');
    for (const line of requests) assert.doesNotMatch(line, /[?#]|pin|rid=/, 'no query string is logged');
  }
});

test('the page shows the running share, leaves and comes back with it', async () => {
  const room = 'page-room';
  let share = await startShare(room);
  // vexa-share prints the room's browser link; the page is opened through it.
  const link = share.output().match(/(http:\/\/\S+\?room=page-room)/);
  assert.ok(link, 'vexa-share prints the browser link:\n' + share.output());
  assert.equal(link[1], `${pageBase}?room=${room}`);

  const page = await openPage(link[1]);
  await page.waitForFunction(() => window.vexaViewer.state === 'playing', { timeout: 10000 });
  // How fast is the benchmark's to judge (viewer_bench.mjs); the test says it.
  const opened = await state(page);
  console.log(`first decoded frame ${opened.firstFrameMs.toFixed(0)} ms after opening the page ` +
    `(peer connection up at ${opened.upMs.toFixed(0)} ms)`);

  // The decoded picture, read through a canvas: block colours and the
  // frame-number barcode, frame after frame.
  const pictures = await page.evaluate(readPicture, 20);
  const readable = pictures.filter((p) => p.frame !== null);
  assert.ok(readable.length >= 18, `barcode readable in ${readable.length} of 20 pictures`);
  for (let i = 1; i < readable.length; ++i) {
    assert.ok(readable[i].frame > readable[i - 1].frame,
      `frame numbers increase: ${readable.map((p) => p.frame).join(' ')}`);
  }
  for (const p of readable) {
    assert.ok(p.matching >= 0.9 * p.blocks, `frame ${p.frame}: ${p.matching} of ${p.blocks} blocks match`);
  }
  assert.equal(pictures[0].width, 1280);
  assert.equal(pictures[0].height, 720);

  const stats = await page.evaluate(measureStats, 5000);
  console.log(`over 5 s: ${stats.fps.toFixed(1)} frames/s, ${stats.kbps.toFixed(0)} kbit/s, ` +
    `jitter buffer ${stats.jitterBufferMs.toFixed(1)} ms/frame, ${stats.packetsLost} packets lost`);
  assert.ok(stats.fps > 0, 'frames are decoded');
  await page.waitForFunction(() => document.getElementById('figures').textContent.includes('frames/s'),
    { timeout: 5000 });
  await page.screenshot({ path: path.join(outDir, 'viewer.png') });

  // The share leaves: the page says so within 2 s of its end.
  share.kill('SIGTERM');
  await share.waitForExit(20000);
  await page.waitForFunction(() => window.vexaViewer.state === 'ended', { timeout: 2000 });
  assert.match(await page.$eval('#status', (e) => e.textContent), /the share ended/);
  await page.screenshot({ path: path.join(outDir, 'viewer-ended.png') });

  // ... and comes back: video again within 3 s of the server having it.
  share = await startShare(room);
  await page.waitForFunction(
    () => window.vexaViewer.state === 'playing' && window.vexaViewer.subscriptions >= 2, { timeout: 3000 });
  const again = await page.evaluate(readPicture, 3);
  assert.ok(again.some((p) => p.frame !== null), 'the barcode reads again after the return');
  share.kill('SIGTERM');
  await share.waitForExit(20000);
  await page.close();
});

test('the page names what keeps it from showing a share', async () => {
  // A room with a PIN, made through the server's API.
  const pinRoom = 'page-pin-room';
  await createRoom(pinRoom, 'vexa-test-pin');
  const cases = [
    { label: 'room that does not exist', query: '?room=no-such-room', text: /the room "no-such-room" does not exist/ },
    { label: 'wrong PIN', query: `?room=${pinRoom}#pin=not-the-pin`, text: /wrong PIN/ },
    { label: 'right PIN, nobody sharing', query: `?room=${pinRoom}#pin=vexa-test-pin`, text: /waiting for the share/ },
    { label: 'no room', query: '', text: /no room given/ },
    { label: 'server not reachable', query: '?room=x&server=http://127.0.0.1:9/janus', text: /the server is not reachable/ },
    { label: 'browser without WebRTC', query: '?room=x', text: /this browser has no WebRTC/, noWebRtc: true },
  ];
  for (const c of cases) {
    const page = await openPage(pageBase + c.query, c.noWebRtc);
    try {
      await page.waitForFunction((re) => new RegExp(re).test(document.getElementById('status').textContent),
        { timeout: 10000 }, c.text.source);
    } catch (error) {
      assert.fail(`${c.label}: the page says "${(await state(page)).message}"`);
    }
    await page.close();
  }
});

// Creates a VideoRoom room with a PIN through the media server's HTTP API,
// with the server's room-creation key (VEXA_ADMIN_KEY, set by janus-netns.sh).
async function createRoom(room, pin) {
  const post = async (url, body) => {
    const response = await fetch(url, { method: 'POST', body: JSON.stringify({ transaction: 't', ...body }) });
    return response.json();
  };
  const session = (await post(janusUrl, { janus: 'create' })).data.id;
  const handle = (await post(`${janusUrl}/${session}`, { janus: 'attach', plugin: 'janus.plugin.videoroom' })).data.id;
  const made = await post(`${janusUrl}/${session}/${handle}`,
    { janus: 'message', body: { request: 'create', room, pin, publishers: 4, admin_key: process.env.VEXA_ADMIN_KEY } });
  assert.equal(made.plugindata.data.videoroom, 'created', JSON.stringify(made));
}
