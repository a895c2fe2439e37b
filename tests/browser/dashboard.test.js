// Drives the station's dashboard in Debian's headless Chromium against a running station.
// The station command comes from SABLE_STATION_COMMAND (a JSON array); it must print the
// dashboard's address (http://127.0.0.1:PORT) and run SABLE_STATION_SLOTS slots on ports from 1,
// where parts follow one another, except on SABLE_STATION_FAILING, whose part stays in its
// socket and fails its first download. SABLE_RESULTS_COMMAND (a JSON array) prints the station's
// rows as JSON. SABLE_TOKEN_STATION_COMMAND starts a second station whose dashboard wants the
// token SABLE_TOKEN. The screenshot goes to SABLE_ARTIFACT_DIR.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');

const command = JSON.parse(process.env.SABLE_STATION_COMMAND);
const slotCount = Number(process.env.SABLE_STATION_SLOTS);
const failingPort = Number(process.env.SABLE_STATION_FAILING);
const resultsCommand = JSON.parse(process.env.SABLE_RESULTS_COMMAND);
const artifactDir = process.env.SABLE_ARTIFACT_DIR || os.tmpdir();

let station;
let tokenStation;
let browser;
let page;
let baseUrl;
let profileDir;

// Starts a station and gives its process and the dashboard's address once it prints it.
function launch(argv) {
  const child = spawn(argv[0], argv.slice(1), { stdio: ['pipe', 'pipe', 'pipe'] });
  const address = new Promise((resolve, reject) => {
    let seen = '';
    const timer = setTimeout(() => reject(new Error('the station printed no address:\n' + seen)), 20000);
    const look = (chunk) => {
      seen += chunk.toString();
      const match = /http:\/\/127\.0\.0\.1:(\d+)/.exec(seen);
      if (match) {
        clearTimeout(timer);
        resolve('http://127.0.0.1:' + match[1]);
      }
    };
    child.stdout.on('data', look);
    child.stderr.on('data', look);
    child.on('exit', (code) => reject(new Error('the station ended with ' + code + ':\n' + seen)));
  });
  return { child, address };
}

function startStation() {
  const started = launch(command);
  station = started.child;
  return started.address;
}

async function api(pathName, method = 'GET') {
  const response = await fetch(baseUrl + pathName, { method });
  assert.equal(response.status, 200, pathName);
  return response.json();
}

async function slotFromApi(port) {
  const { slots } = await api('/api/slots');
  return slots.find((slot) => slot.port === port);
}

function tile(port) {
  return `.slot[data-port="${port}"]`;
}

// Waits for a condition that the test checks on its own side (the API); bounded.
async function eventually(check, what, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

before(async () => {
  baseUrl = await startStation();
  profileDir = fs.mkdtempSync(path.join(os.tmpdir(), 'sable-chromium-'));
  const args = ['--no-first-run', '--disable-gpu', '--disable-background-networking'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');  // Chromium refuses root otherwise
  browser = await puppeteer.launch({
    executablePath: process.env.SABLE_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args,
    userDataDir: profileDir,
  });
  page = await browser.newPage();
  await page.setViewport({ width: 1400, height: 900 });
  page.setDefaultTimeout(30000);
  await page.goto(baseUrl + '/', { waitUntil: 'load' });
});

after(async () => {
  if (browser) await browser.close();
  if (station) station.kill('SIGTERM');
  if (tokenStation) tokenStation.kill('SIGTERM');
  if (profileDir) fs.rmSync(profileDir, { recursive: true, force: true });
});

test('the grid shows every slot and a part\'s progress moves', async () => {
  await page.waitForFunction((count) => document.querySelectorAll('.slot').length === count, {}, slotCount);
  const names = await page.$$eval('.slot .slot-name', (nodes) => nodes.map((node) => node.textContent));
  assert.equal(new Set(names).size, slotCount);
  assert.ok(names.every((name) => name.length > 0));
  await page.waitForSelector('#connection[data-connected="true"]');

  // Watch one programming slot until its bar grows.
  const port = await page.waitForFunction(() => {
    const busy = document.querySelector('.slot[data-state="programming"]');
    return busy && Number(busy.dataset.port);
  }).then((handle) => handle.jsonValue());
  const width = (p) => page.$eval(tile(p) + ' .progress-bar', (bar) => parseFloat(bar.style.width) || 0);
  const first = await width(port);
  await page.waitForFunction(
    (selector, before) => parseFloat(document.querySelector(selector).style.width) !== before,
    {}, tile(port) + ' .progress-bar', first);
  assert.notEqual(await width(port), first);
  await page.waitForFunction(() => Number(document.getElementById('count-passed').textContent) > 0);
});

test('a failed slot shows its reason', async () => {
  await page.waitForSelector(tile(failingPort) + '[data-state="failed"]');
  const reason = await page.$eval(tile(failingPort) + ' .slot-reason', (node) => node.textContent);
  const fromApi = await slotFromApi(failingPort);
  assert.ok(reason.length > 0);
  assert.equal(reason, fromApi.reason);
  // Its log opens from the tile.
  const { log } = await api('/api/parts/' + fromApi.lastPartId + '/log');
  await page.click(tile(failingPort) + ' .show-log');
  await page.waitForFunction((expected) => document.getElementById('log').textContent === expected,
                             {}, log || '(no lines were kept)');
});

test('a re-run from the page programs the same slot again', async () => {
  await page.waitForSelector(tile(failingPort) + '[data-state="failed"]');
  const before = await slotFromApi(failingPort);
  await page.waitForSelector(tile(failingPort) + ' .rerun:not([disabled])');
  await page.click(tile(failingPort) + ' .rerun');
  // The same slot records a new part; the station asked nothing of any other slot to get it.
  const afterRerun = await eventually(async () => {
    const slot = await slotFromApi(failingPort);
    return slot.lastPartId !== before.lastPartId && slot.partsDone > before.partsDone ? slot : null;
  }, 'the re-run part to finish');
  assert.equal(afterRerun.port, failingPort);
  const failed = await api('/api/parts/' + before.lastPartId);
  const rerun = await api('/api/parts/' + afterRerun.lastPartId);
  assert.equal(failed.result, 'failed');
  assert.equal(rerun.port, failingPort);
  assert.equal(rerun.deviceIdentity, failed.deviceIdentity);  // the same part, programmed again
  assert.equal(rerun.result, 'passed');
});

test('a paused slot starts no new part', async () => {
  const port = failingPort === 1 ? 2 : 1;
  await page.click(tile(port) + ' .pause');
  await page.waitForSelector(tile(port) + '[data-paused="true"]');
  // The part in progress may finish; after that nothing new starts.
  const settled = await eventually(async () => {
    const slot = await slotFromApi(port);
    return slot.paused && slot.state !== 'programming' && slot.state !== 'verifying' ? slot : null;
  }, 'the paused slot to finish its part');
  const othersBefore = (await api('/api/counters')).total;
  await eventually(async () => (await api('/api/counters')).total >= othersBefore + 2 * slotCount,
                   'other slots to finish parts');
  const later = await slotFromApi(port);
  assert.equal(later.partsDone, settled.partsDone);
  assert.equal(later.lastPartId, settled.lastPartId);
  assert.ok(later.state !== 'programming' && later.state !== 'verifying');
  assert.equal(await page.$eval(tile(port) + ' .pause', (button) => button.textContent), 'Resume');

  await page.click(tile(port) + ' .pause');
  await eventually(async () => (await slotFromApi(port)).partsDone > settled.partsDone, 'the resumed slot to work');
});

test('a screenshot of the page under load is kept', async () => {
  await page.waitForFunction(() => document.querySelectorAll('#recent tbody tr').length > 0);
  fs.mkdirSync(artifactDir, { recursive: true });
  const file = path.join(artifactDir, 'dashboard-under-load.png');
  await page.screenshot({ path: file, fullPage: true });
  assert.ok(fs.statSync(file).size > 10000);
});

test('with every slot paused and idle, the dashboard\'s counters equal the database\'s', async () => {
  const { slots } = await api('/api/slots');
  for (const slot of slots) {
    const response = await fetch(baseUrl + '/api/slots/' + slot.port + '/pause', { method: 'POST' });
    assert.equal(response.status, 200);
  }
  await eventually(async () => (await api('/api/slots')).slots.every(
    (slot) => slot.state !== 'programming' && slot.state !== 'verifying'), 'every slot to finish its part');
  const counters = await api('/api/counters');
  const results = JSON.parse(execFileSync(resultsCommand[0], resultsCommand.slice(1), { encoding: 'utf8' }));
  const counted = (result) => results.filter((row) => row.result === result).length;
  assert.equal(results.length, counters.total);
  assert.equal(counted('passed'), counters.passed);
  assert.equal(counted('failed'), counters.failed);
  assert.equal(counted('interrupted'), counters.interrupted);
  // And the page shows the same figures.
  await page.waitForFunction((passed) => document.getElementById('count-passed').textContent === String(passed),
                             {}, counters.passed);
  assert.equal(await page.$eval('#count-failed', (node) => node.textContent), String(counters.failed));
});

test('with a token, the page works once opened with #token= and says so without it', async () => {
  const token = process.env.SABLE_TOKEN;
  const started = launch(JSON.parse(process.env.SABLE_TOKEN_STATION_COMMAND));
  tokenStation = started.child;
  const base = await started.address;
  const refused = await fetch(base + '/api/slots');
  assert.equal(refused.status, 401);

  const tokenPage = await browser.newPage();
  await tokenPage.goto(base + '/', { waitUntil: 'load' });
  await tokenPage.waitForFunction(() => document.getElementById('notice').textContent.includes('needs its token'));
  assert.equal(await tokenPage.$$eval('.slot', (tiles) => tiles.length), 0);

  await tokenPage.goto(base + '/index.html#token=' + encodeURIComponent(token), { waitUntil: 'load' });
  await tokenPage.waitForSelector('#connection[data-connected="true"]');
  await tokenPage.waitForFunction(() => document.querySelectorAll('.slot').length === 2);
  assert.equal(await tokenPage.evaluate(() => location.hash), '');  // taken out of the address bar
  await tokenPage.click('.slot[data-port="1"] .pause');
  const headers = { Authorization: 'Bearer ' + token };
  await eventually(async () => {
    const { slots } = await (await fetch(base + '/api/slots', { headers })).json();
    return slots.find((slot) => slot.port === 1).paused;
  }, 'the pause sent with the token to arrive');
  await tokenPage.close();
});
