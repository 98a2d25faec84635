// Getting replays from the server: a trace file the user picked or dropped (sent to be
// re-simulated), or the one the server was started with; and the dropping itself.
import { problemWith } from './replay.js';

export const MAX_TRACE_BYTES = 128 * 1024 * 1024;  // what the server takes

// The replay document at `path`, or {error}.
export async function fetchReplay(path, init) {
  let response;
  let reply;
  try {
    response = await fetch(path, init);
    reply = await response.json();
  } catch (e) {
    return { error: response ? `The server's answer is not a replay (${response.status}).` : `${path}: ${e.message}` };
  }
  if (!response.ok) return { error: reply.error || `${path}: ${response.status}` };
  const problem = problemWith(reply);
  return problem ? { error: problem } : { doc: reply };
}

// A trace file's replay, or {error} saying why there is none.
export async function postTrace(file) {
  if (file.size > MAX_TRACE_BYTES) {
    return { error: `${file.name} is ${(file.size / 2 ** 20).toFixed(0)} MiB: a trace of at most 128 MiB can be replayed.` };
  }
  if (file.size === 0) return { error: `${file.name} is empty.` };
  const got = await fetchReplay('/api/replay', {
    method: 'POST', headers: { 'Content-Type': 'application/x-ndjson' }, body: file,
  });
  if (got.error) return { error: `${file.name}: ${got.error}` };
  got.doc.name = file.name;  // the server had only the file's bytes
  return got;
}

// Calls `onFile(file)` with a file dropped anywhere on the page, showing `hint` while one is
// dragged over it.
export function acceptDrops(hint, onFile) {
  let depth = 0;
  const carriesFiles = (e) => e.dataTransfer && [...e.dataTransfer.types].includes('Files');
  document.addEventListener('dragenter', (e) => {
    if (!carriesFiles(e)) return;
    depth += 1;
    hint.hidden = false;
  });
  document.addEventListener('dragleave', () => {
    depth = Math.max(0, depth - 1);
    if (!depth) hint.hidden = true;
  });
  document.addEventListener('dragover', (e) => {
    if (carriesFiles(e)) e.preventDefault();
  });
  document.addEventListener('drop', (e) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    depth = 0;
    hint.hidden = true;
    const file = e.dataTransfer.files[0];
    if (file) onFile(file);
  });
}

// Calls `onFile(file)` with the file the user picks after clicking `button`.
export function pickFiles(button, input, onFile) {
  button.addEventListener('click', () => input.click());
  input.addEventListener('change', () => {
    const file = input.files[0];
    input.value = '';
    if (file) onFile(file);
  });
}
