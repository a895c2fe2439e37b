// How late the dashboard of a real `sable station` shows finished parts, over a long run at full
// speed (run by hand; Node 18 or later, nothing to install):
//   node bench/dashboard_station_lag.js SABLE [--slots 64] [--seconds 600] [--interval 60]
// The station runs over the simulator with no link limit and a tenth of the parts faulty. Each
// part's line on the station's output is timed as it is read; its lag is the time until an event
// on /api/events first counts it. Rows per interval show whether the lag grows.
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const sable = process.argv[2] && path.resolve(process.argv[2]);
const option = (name, fallback) => {
  const at = process.argv.indexOf('--' + name);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
};
const slots = option('slots', 64);
const seconds = option('seconds', 600);
const interval = option('interval', 60);
if (!sable || !(slots > 0 && seconds > 0 && interval > 0)) {
  console.error('usage: node dashboard_station_lag.js SABLE [--slots N] [--seconds S] [--interval S]');
  process.exit(2);
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'sable-lag-'));
const sizes = { 'fdl.bin': 24576, 'fdl2.bin': 131072, 'nv.bin': 262144, 'boot.img': 1048576, 'system.img': 2097152 };
for (const [name, size] of Object.entries(sizes)) fs.writeFileSync(path.join(work, name), Buffer.alloc(size, 0x5a));
const inputs = ['fdl.bin', 'fdl2.bin', 'nv.bin', 'ERASE', 'boot.img', 'system.img', 'ERASE'];
const station = spawn(sable, ['station', '--product', 'SableDemo', '--ports', '1-' + slots, '--http', '127.0.0.1:0',
                              '--db', 'sqlite:' + path.join(work, 'station.db'), ...inputs], {
  cwd: work,
  env: { ...process.env, ROOK_DEVICE_ROOT: path.join(work, 'devices'), ROOK_PART_FAULT_RATE: '0.1', ROOK_PART_SEED: '7' },
  stdio: ['ignore', 'pipe', 'inherit'],
});

const lineTimes = [];   // when the k-th finished part's line was read
let shownTotal = 0;     // the highest total an event has shown
let nextUnshown = 0;    // index of the first line no event has counted yet
let lags = [];
let events = 0;
let bytes = 0;
const t0 = performance.now();

function account(now) {
  while (nextUnshown < lineTimes.length && nextUnshown < shownTotal) {
    lags.push(Math.max(0, now - lineTimes[nextUnshown]));
    nextUnshown++;
  }
}

let pending = '';
let resolveAddress;
const address = new Promise((resolve) => { resolveAddress = resolve; });
station.stdout.on('data', (chunk) => {
  const now = performance.now();
  pending += chunk.toString();
  let end;
  while ((end = pending.indexOf('\n')) >= 0) {
    const line = pending.slice(0, end);
    pending = pending.slice(end + 1);
    const match = /dashboard on (http:\/\/127\.0\.0\.1:\d+)/.exec(line);
    if (match) resolveAddress(match[1]);
    if (/: part \d+ (passed|failed|interrupted)/.test(line)) lineTimes.push(now);
  }
});

async function follow(base) {
  const response = await fetch(base + '/api/events');
  const decoder = new TextDecoder();
  let buffer = '';
  for await (const chunk of response.body) {
    buffer += decoder.decode(chunk, { stream: true });
    let end;
    while ((end = buffer.indexOf('\n\n')) >= 0) {
      const block = buffer.slice(0, end);
      buffer = buffer.slice(end + 2);
      const at = block.indexOf('data: ');
      if (at < 0) continue;
      const state = JSON.parse(block.slice(at + 6));
      events++;
      bytes += block.length;
      shownTotal = Math.max(shownTotal, state.counters.total);
      account(performance.now());
    }
  }
}

function percentile(values, p) {
  if (values.length === 0) return 0;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
}

(async () => {
  const base = await address;
  follow(base).catch(() => {});
  console.log(`dashboard of a real station: ${slots} slots, ${seconds} s, rows every ${interval} s`);
  console.log('   t (s)    parts   events  p50 (ms)  p99 (ms)  max (ms)  KiB/event');
  const p99s = [];
  let partsBefore = 0;
  for (let t = interval; t <= seconds; t += interval) {
    await new Promise((resolve) => setTimeout(resolve, t * 1000 - (performance.now() - t0)));
    account(performance.now());
    const p99 = percentile(lags, 0.99);
    p99s.push(p99);
    console.log([String(t).padStart(8), String(lineTimes.length - partsBefore).padStart(8), String(events).padStart(8),
                 percentile(lags, 0.5).toFixed(1).padStart(9), p99.toFixed(1).padStart(9),
                 Math.max(0, ...lags).toFixed(1).padStart(9), (events ? bytes / events / 1024 : 0).toFixed(1).padStart(10)].join(' '));
    partsBefore = lineTimes.length;
    lags = [];
    events = 0;
    bytes = 0;
  }
  const counters = await (await fetch(base + '/api/counters')).json();
  console.log(`station printed ${lineTimes.length} parts; the dashboard counts ${counters.total}`);
  if (p99s.length >= 2) {
    const first = p99s[0];
    const last = p99s[p99s.length - 1];
    console.log(`p99 lag first interval ${first.toFixed(1)} ms, last ${last.toFixed(1)} ms: ` +
                (last > 1.5 * first + 5 ? 'GROWS' : 'does not grow'));
  }
  station.kill('SIGTERM');
  station.on('exit', () => {
    fs.rmSync(work, { recursive: true, force: true });
    process.exit(0);
  });
})();
