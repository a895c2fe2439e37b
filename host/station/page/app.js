// The dashboard page: renders the station's state from its event stream and sends the slot
// actions. Every text from the station goes into the page through textContent, never as markup.
'use strict';

// A token given as "#token=..." is kept for this tab only and taken out of the address bar, so
// it is neither sent to the server in a URL nor left on screen.
const token = (() => {
  const match = /(?:^#|&)token=([^&]*)/.exec(location.hash);
  if (match) {
    sessionStorage.setItem('dashboardToken', decodeURIComponent(match[1]));
    history.replaceState(null, '', location.pathname + location.search);
  }
  return sessionStorage.getItem('dashboardToken') || '';
})();

function apiHeaders() {
  return token ? { Authorization: 'Bearer ' + token } : {};
}

async function api(path, method = 'GET') {
  const response = await fetch(path, { method, headers: apiHeaders(), cache: 'no-store' });
  const body = await response.json().catch(() => ({}));
  if (!response.ok) throw new Error(body.error || ('HTTP ' + response.status));
  return body;
}

function $(id) { return document.getElementById(id); }

function showNotice(text) {
  const notice = $('notice');
  notice.textContent = text;
  notice.hidden = !text;
}

const tiles = new Map();  // port -> tile element
const kResults = ['passed', 'failed', 'interrupted'];  // the results that have a look of their own
let lastState = null;

function tileFor(slot) {
  let tile = tiles.get(slot.port);
  if (tile) return tile;
  tile = $('slot-template').content.firstElementChild.cloneNode(true);
  tile.dataset.port = String(slot.port);
  tile.querySelector('.pause').addEventListener('click', () => {
    const paused = tile.dataset.paused === 'true';
    act(slot.port, paused ? 'resume' : 'pause');
  });
  tile.querySelector('.rerun').addEventListener('click', () => act(slot.port, 'rerun'));
  tile.querySelector('.show-log').addEventListener('click', () => {
    const id = Number(tile.dataset.lastPart);
    if (id > 0) showLog(id, tile.querySelector('.slot-name').textContent);
  });
  tiles.set(slot.port, tile);
  $('slots').appendChild(tile);
  return tile;
}

function stateText(slot) {
  if (slot.state === 'programming' && slot.bytesTotal > 0) {
    return 'programming ' + Math.floor(slot.progress * 100) + '%';
  }
  return slot.state + (slot.paused ? ' (paused)' : '');
}

function renderSlot(slot) {
  const tile = tileFor(slot);
  tile.dataset.state = slot.state;
  tile.dataset.paused = String(slot.paused);
  tile.dataset.lastPart = String(slot.lastPartId);
  tile.querySelector('.slot-name').textContent = slot.name;
  tile.querySelector('.slot-port').textContent = 'port ' + slot.port;
  tile.querySelector('.slot-state').textContent = stateText(slot);
  tile.querySelector('.progress-bar').style.width = (slot.progress * 100).toFixed(1) + '%';
  tile.querySelector('.slot-step').textContent = slot.step;
  tile.querySelector('.slot-reason').textContent = slot.state === 'failed' ? slot.reason : '';
  tile.querySelector('.pause').textContent = slot.paused ? 'Resume' : 'Pause';
  const busy = slot.state === 'programming' || slot.state === 'verifying';
  tile.querySelector('.rerun').disabled = slot.state !== 'failed' || busy;
  tile.querySelector('.show-log').disabled = !(slot.lastPartId > 0);
}

function formatNumber(value, digits) {
  return Number.isFinite(value) ? value.toFixed(digits) : '-';
}

function renderCounters(counters) {
  $('count-passed').textContent = String(counters.passed);
  $('count-failed').textContent = String(counters.failed);
  $('count-interrupted').textContent = String(counters.interrupted);
  const judged = counters.passed + counters.failed;
  $('count-yield').textContent = judged > 0 ? formatNumber(counters.yield * 100, 1) + '%' : '-';
  $('count-rate').textContent = formatNumber(counters.partsPerHour, 0);
}

function cell(row, text, className) {
  const td = document.createElement('td');
  td.textContent = text;
  if (className) td.className = className;
  row.appendChild(td);
  return td;
}

function renderRecent(parts) {
  const body = $('recent').tBodies[0];
  const rows = parts.map((part) => {
    const row = document.createElement('tr');
    row.dataset.part = String(part.id);
    cell(row, part.slot);
    cell(row, part.result, kResults.includes(part.result) ? part.result : 'other');
    cell(row, part.endedAt.replace('T', ' ').replace(/\.\d+/, ''));
    cell(row, part.failedStep ? part.failedStep + ': ' + part.message : part.message, 'message');
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = 'Log';
    button.addEventListener('click', () => showLog(part.id, part.slot));
    cell(row, '').appendChild(button);
    return row;
  });
  body.replaceChildren(...rows);
}

function render(state) {
  lastState = state;
  $('station').textContent = state.station || 'Station';
  document.title = (state.station || 'Station') + ' dashboard';
  state.slots.forEach(renderSlot);
  renderCounters(state.counters);
  renderRecent(state.recent);
}

async function act(port, action) {
  try {
    const result = await api('/api/slots/' + encodeURIComponent(port) + '/' + action, 'POST');
    renderSlot(result.slot);
    showNotice('');
  } catch (error) {
    showNotice('Slot ' + port + ': ' + error.message);
  }
}

async function showLog(id, slotName) {
  $('log-title').textContent = 'Log of part ' + id + (slotName ? ' (' + slotName + ')' : '');
  try {
    const result = await api('/api/parts/' + encodeURIComponent(id) + '/log');
    $('log').textContent = result.log || '(no lines were kept)';
  } catch (error) {
    $('log').textContent = 'The log could not be read: ' + error.message;
  }
}

function setConnected(connected) {
  $('connection').dataset.connected = String(connected);
  $('connection').textContent = connected ? 'live' : 'reconnecting';
}

// The stream is read with fetch, not EventSource, so that it can carry the token in a header.
async function follow() {
  for (;;) {
    try {
      const response = await fetch('/api/events', { headers: apiHeaders(), cache: 'no-store' });
      if (response.status === 401) {
        showNotice('This dashboard needs its token: open it as ' + location.pathname + '#token=...');
      } else if (response.ok && response.body) {
        setConnected(true);
        const reader = response.body.getReader();
        const decoder = new TextDecoder();
        let buffer = '';
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          buffer += decoder.decode(value, { stream: true });
          let end;
          while ((end = buffer.indexOf('\n\n')) >= 0) {
            handleEvent(buffer.slice(0, end));
            buffer = buffer.slice(end + 2);
          }
        }
      }
    } catch (error) {
      // A dropped stream is retried below.
    }
    setConnected(false);
    await new Promise((resolve) => setTimeout(resolve, 2000));
  }
}

function handleEvent(block) {
  let type = 'message';
  const data = [];
  for (const line of block.split('\n')) {
    if (line.startsWith('event:')) type = line.slice(6).trim();
    else if (line.startsWith('data:')) data.push(line.slice(5).replace(/^ /, ''));
  }
  if (type !== 'update' || data.length === 0) return;
  try {
    render(JSON.parse(data.join('\n')));
  } catch (error) {
    showNotice('The station sent an update this page cannot read.');
  }
}

window.dashboardState = () => lastState;
follow();
