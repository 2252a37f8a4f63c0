// What the viewer page's tests and benchmark share: Debian's chromium
// started through puppeteer-core, programs started with their output kept,
// and the functions that run inside the page to read the decoded picture
// and the receiver's figures.
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const kChromium = '/usr/bin/chromium';

// Headless Chromium with a new empty profile (removed when the browser
// ends) and nothing of its own on the network (no background requests,
// updates, sync, extensions or pings). It runs inside the test's private
// namespace, where the media server offers UDP host candidates only (no TCP
// candidates, no UPnP).
export async function launchBrowser(driverDir) {
  const require = createRequire(path.join(driverDir, 'package.json'));
  const puppeteer = require('puppeteer-core');
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vexa-chromium-'));
  const browser = await puppeteer.launch({
    executablePath: kChromium,
    headless: true,
    userDataDir: profile,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--disable-extensions', '--no-pings', '--autoplay-policy=no-user-gesture-required',
      // Candidates with their real addresses, which the server (ignoring mDNS) can reach.
      '--disable-features=WebRtcHideLocalIpsWithMdns'],
    protocolTimeout: 60000,
  });
  // The profile goes once the browser process has ended.
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    fs.rmSync(profile, { recursive: true, force: true, maxRetries: 5 });
  };
  return browser;
}

// Every program started and not yet ended: a failed test must not leave one
// running (nor keep node waiting for it).
const running = new Set();
export function endAll() {
  for (const child of running) child.kill('SIGKILL');
}
process.on('exit', endAll);

// A program with its standard output and error collected (and written to
// `logPath`), and bounded waits for a line of its output and for its end.
export function startProcess(program, args, logPath) {
  const child = spawn(program, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  running.add(child);
  const log = fs.createWriteStream(logPath);
  let text = '';
  let exitCode = null;
  const listeners = new Set();
  const notify = () => listeners.forEach((f) => f());
  const collect = (chunk) => { text += chunk; log.write(chunk); notify(); };
  child.stdout.on('data', collect);
  child.stderr.on('data', collect);
  child.on('exit', (code) => { running.delete(child); exitCode = code !== null ? code : 128; notify(); });
  const until = (check, ms, what) => new Promise((resolve, reject) => {
    const look = () => {
      const found = check();
      if (found === undefined) return;
      clearTimeout(timer);
      listeners.delete(look);
      resolve(found);
    };
    const timer = setTimeout(() => {
      listeners.delete(look);
      reject(new Error(`timed out after ${ms} ms waiting for ${what}; output:\n${text}`));
    }, ms);
    listeners.add(look);
    look();
  });
  return {
    output: () => text,
    kill: (signal) => { if (exitCode === null) child.kill(signal); },
    waitForOutput: (pattern, ms, what) => until(() => {
      const match = text.match(pattern);
      if (match) return match;
      if (exitCode !== null) throw new Error(`${program} ended (${exitCode}) before ${what}:\n${text}`);
      return undefined;
    }, ms, what),
    waitForExit: (ms) => until(() => (exitCode !== null ? exitCode : undefined), ms, `${program} to end`),
  };
}

// Runs in the page: reads `count` consecutive decoded pictures through a
// canvas and checks each against the block pattern (16-pixel blocks; the
// first 40 carry the frame number and its check byte, black or white; every
// later block one of 8 colours that move on every 15 frames). Colours are
// compared in the video's YUV (BT.601, limited range), within 40.
export async function readPicture(count) {
  const kColours = [[41, 240, 110], [82, 90, 240], [145, 54, 34], [210, 16, 146],
    [170, 166, 16], [107, 202, 222], [60, 128, 128], [190, 128, 128]];
  const kTolerance = 40;
  const video = document.getElementById('video');
  const canvas = document.createElement('canvas');
  const context = canvas.getContext('2d', { willReadFrequently: true });
  const check = (frame) => {
    const h = Math.imul(frame, 2654435761) >>> 0;
    return ((h >>> 24) ^ (h >>> 8) ^ 0xa5) & 0xff;
  };
  const nextPicture = () => new Promise((resolve) => video.requestVideoFrameCallback(() => resolve()));
  const results = [];
  for (let n = 0; n < count; ++n) {
    await nextPicture();
    const width = video.videoWidth;
    const height = video.videoHeight;
    canvas.width = width;
    canvas.height = height;
    context.drawImage(video, 0, 0, width, height);
    const pixels = context.getImageData(0, 0, width, height).data;
    // Mean YUV of the inner 8x8 of a block.
    const yuv = (column, row) => {
      let r = 0, g = 0, b = 0;
      for (let y = row * 16 + 4; y < row * 16 + 12; ++y) {
        for (let x = column * 16 + 4; x < column * 16 + 12; ++x) {
          const i = (y * width + x) * 4;
          r += pixels[i]; g += pixels[i + 1]; b += pixels[i + 2];
        }
      }
      r /= 64; g /= 64; b /= 64;
      return [16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255,
        128 + (-37.797 * r - 74.203 * g + 112 * b) / 255,
        128 + (112 * r - 93.786 * g - 18.214 * b) / 255];
    };
    const columns = Math.floor(width / 16);
    const rows = Math.floor(height / 16);
    let low = 0;
    let high = 0;
    for (let bit = 0; bit < 40; ++bit) {
      const one = yuv(bit % columns, Math.floor(bit / columns))[0] > 128;
      if (!one) continue;
      if (bit < 32) low = (low | (1 << bit)) >>> 0; else high |= 1 << (bit - 32);
    }
    const frame = check(low) === high ? low : null;
    let blocks = 0;
    let matching = 0;
    if (frame !== null) {
      for (let index = 40; index < columns * rows; ++index) {
        const column = index % columns;
        const row = Math.floor(index / columns);
        const want = kColours[(column + 3 * row + Math.floor(frame / 15)) % 8];
        const got = yuv(column, row);
        ++blocks;
        if (got.every((v, i) => Math.abs(v - want[i]) <= kTolerance)) ++matching;
      }
    }
    results.push({ frame, blocks, matching, width, height });
  }
  return results;
}

// Runs in the page: the receiver's figures over `ms` milliseconds, from two
// getStats() readings of the subscription's peer connection.
export async function measureStats(ms) {
  const read = async () => {
    let found = null;
    const pcs = window.vexaViewer.peerConnection();
    (await pcs.getStats()).forEach((r) => { if (r.type === 'inbound-rtp' && r.kind === 'video') found = r; });
    return found;
  };
  const first = await read();
  await new Promise((resolve) => setTimeout(resolve, ms));
  const last = await read();
  const seconds = (last.timestamp - first.timestamp) / 1000;
  const emitted = last.jitterBufferEmittedCount - first.jitterBufferEmittedCount;
  return {
    seconds,
    fps: (last.framesDecoded - first.framesDecoded) / seconds,
    kbps: ((last.bytesReceived - first.bytesReceived) * 8) / 1000 / seconds,
    jitterBufferMs: emitted > 0 ? ((last.jitterBufferDelay - first.jitterBufferDelay) / emitted) * 1000 : 0,
    packetsLost: last.packetsLost - first.packetsLost,
    framesDropped: (last.framesDropped || 0) - (first.framesDropped || 0),
  };
}
