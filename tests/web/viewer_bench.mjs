// The viewer page beside vexa-watch on the same share, in the same run:
// first decoded frame after opening, frames/s, jitter-buffer delay per frame
// (the page) and kbit/s, at 1280x720 and 1920x1080, 30 frames/s, block
// pattern. Each round runs one page block and one vexa-watch block in a
// shuffled order, so both meet the same moments of load.
//
//   tests/web/browser_test.sh BUILD viewer_bench.mjs [--rounds N] [--seconds S]
import fs from 'node:fs';
import path from 'node:path';

import { launchBrowser, startProcess, measureStats } from './viewer_driver.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? Number(args[i + 1]) : fallback;
};
const rounds = option('--rounds', 6);
const seconds = option('--seconds', 5);
const janusUrl = process.env.VEXA_JANUS_URL;
const outDir = process.env.VEXA_WEB_TEST_OUT;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.floor((sorted.length - 1) / 2)] : NaN;
};

// A small seeded shuffle (the seed is printed, so an order can be repeated).
let seed = Number(process.env.VEXA_BENCH_SEED || Date.now() % 100000);
const random = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648; };
console.log(`seed ${seed}`);

async function pageBlock(browser, link) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1920, height: 1080 });
  await page.goto(link, { waitUntil: 'domcontentloaded' });
  await page.waitForFunction(() => window.vexaViewer.state === 'playing', { timeout: 15000 });
  const firstFrameMs = await page.evaluate(() => window.vexaViewer.firstFrameMs);
  const stats = await page.evaluate(measureStats, seconds * 1000);
  await page.close();
  return { firstFrameMs, fps: stats.fps, kbps: stats.kbps, jitterBufferMs: stats.jitterBufferMs };
}

async function watchBlock(room, index) {
  const json = path.join(outDir, `watch-${room}-${index}.json`);
  const watch = startProcess(process.env.VEXA_WATCH,
    ['--server', janusUrl, '--channel', room, '--duration', String(seconds + 1), '--json', json, '--quiet'],
    path.join(outDir, `watch-${room}-${index}.log`));
  const code = await watch.waitForExit(60000);
  if (code !== 0) throw new Error(`vexa-watch ended with ${code}:\n${watch.output()}`);
  const summary = JSON.parse(fs.readFileSync(json, 'utf8'));
  return { firstFrameMs: summary.first_frame_ms, fps: summary.fps, kbps: summary.kbps, jitterBufferMs: NaN };
}

const web = startProcess(process.env.VEXA_WEB, ['--listen', '127.0.0.1:0', '--janus', janusUrl, '-q'],
  path.join(outDir, 'vexa-web.log'));
const base = (await web.waitForOutput(/serving (http:\/\/127\.0\.0\.1:\d+\/)/, 10000, 'vexa-web'))[1];
const browser = await launchBrowser(process.env.VEXA_WEB_DRIVER);

const rows = [];
for (const [width, height] of [[1280, 720], [1920, 1080]]) {
  const room = `bench-${height}`;
  const share = startProcess(process.env.VEXA_SHARE,
    ['--server', janusUrl, '--channel', room, '--pattern', 'blocks', '-W', String(width), '-H', String(height),
      '-r', '30', '-d', '3600', '--no-snapshots', '--out', path.join(outDir, room), '-q'],
    path.join(outDir, `share-${room}.log`));
  await share.waitForOutput(/watch it with/, 40000, 'vexa-share joining');
  const samples = { page: [], 'vexa-watch': [] };
  for (let round = 0; round < rounds; ++round) {
    const order = random() < 0.5 ? ['page', 'vexa-watch'] : ['vexa-watch', 'page'];
    for (const who of order) {
      samples[who].push(who === 'page' ? await pageBlock(browser, `${base}?room=${room}`) : await watchBlock(room, round));
    }
  }
  share.kill('SIGTERM');
  await share.waitForExit(20000);
  for (const who of ['page', 'vexa-watch']) {
    const pick = (key) => median(samples[who].map((s) => s[key]));
    rows.push({ size: `${width}x${height}`, viewer: who, blocks: samples[who].length,
      firstFrameMs: pick('firstFrameMs'), fps: pick('fps'), kbps: pick('kbps'), jitterBufferMs: pick('jitterBufferMs') });
  }
}
await browser.close();
web.kill('SIGTERM');
await web.waitForExit(10000);

console.log('\nmedians of the blocks (one block: one page opened or one vexa-watch run, then ' +
  `${seconds} s of figures)`);
console.log('size       viewer      blocks  first frame ms  frames/s  kbit/s  jitter buffer ms/frame');
for (const r of rows) {
  console.log(`${r.size.padEnd(10)} ${r.viewer.padEnd(11)} ${String(r.blocks).padStart(6)}  ` +
    `${r.firstFrameMs.toFixed(0).padStart(14)}  ${r.fps.toFixed(1).padStart(8)}  ${r.kbps.toFixed(0).padStart(6)}  ` +
    `${Number.isNaN(r.jitterBufferMs) ? '-' : r.jitterBufferMs.toFixed(1)}`);
}
for (let i = 0; i < rows.length; i += 2) {
  const page = rows[i];
  const watch = rows[i + 1];
  console.log(`${page.size}: page first frame ${page.firstFrameMs.toFixed(0)} ms (target 1500: ` +
    `${page.firstFrameMs <= 1500 ? 'met' : 'not met'}), ${page.fps.toFixed(1)} frames/s (target 28: ` +
    `${page.fps >= 28 ? 'met' : 'not met'})`);
  console.log(`${page.size}: page / vexa-watch: first frame ${(page.firstFrameMs / watch.firstFrameMs).toFixed(2)}, ` +
    `frames/s ${(page.fps / watch.fps).toFixed(2)}, kbit/s ${(page.kbps / watch.kbps).toFixed(2)}`);
}
