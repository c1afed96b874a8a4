// The pairing screen: the connection code, the browser's approval and the poll that follows it.
import { errorText, invoke } from '../bridge.js';
import { showToast } from '../dialogs.js';
import { byId, setText } from '../dom.js';
import { page, refresh } from '../state.js';

const PAIRING_POLL_MS = 1600;
const PAIRING_RENDER_POLL_MS = 350;
const PAIRING_FINALIZING_POLL_MS = 500;
const PAIRING_RETRY_DEFAULT_MS = 4000;

let pollTimer = null;
let pairingPollInFlight = false;

export function renderPairing(s) {
  const notice = s.connectionNotice;
  byId('connection-notice').hidden = !notice;
  setText('connection-notice-message', notice || '');
  const pending = s.pendingPairing;
  if (pending) {
    byId('pairing-idle').hidden = true;
    byId('pairing-active').hidden = false;
    setText('pairing-code', pending.code);
    // A run of renders must not turn into a poll every 350 ms: only start one when none waits.
    if (pollTimer === null && !pairingPollInFlight) schedulePairingPoll(PAIRING_RENDER_POLL_MS);
  } else {
    stopPairingPoll();
    showPairingAddress(null);
    byId('pairing-idle').hidden = false;
    byId('pairing-active').hidden = true;
    byId('start-pairing').disabled = false;
  }
}

export function stopPairingPoll() {
  clearTimeout(pollTimer);
  pollTimer = null;
}

function schedulePairingPoll(delay = PAIRING_POLL_MS) {
  stopPairingPoll();
  pollTimer = setTimeout(() => {
    pollTimer = null;
    checkPairing();
  }, delay);
}

function showPairingError(text) {
  setText('pairing-error-message', text);
  byId('pairing-error').hidden = false;
}

function showPairingAddress(url, reason = '') {
  byId('pairing-address').hidden = !url;
  setText('pairing-address-reason', reason ? `Your browser could not be opened: ${reason}` : '');
  byId('pairing-address-url').value = url || '';
}

async function copyPairingAddress() {
  const field = byId('pairing-address-url');
  try {
    await navigator.clipboard.writeText(field.value);
    showToast('Address copied to the clipboard.');
  } catch (error) {
    // Leave the address selected so that the user can copy it by hand.
    field.select();
    showToast(`Could not copy the address: ${errorText(error)}`, true);
  }
}

function showPairingRetry(text) {
  const note = byId('pairing-retry');
  note.textContent = text || '';
  note.hidden = !text;
}

async function startPairing(button) {
  stopPairingPoll();
  button.disabled = true;
  byId('pairing-error').hidden = true;
  showPairingRetry('');
  try {
    const pairing = await invoke('start_pairing');
    byId('connection-notice').hidden = true;
    byId('pairing-idle').hidden = true;
    byId('pairing-active').hidden = false;
    setText('pairing-code', pairing.code);
    showPairingAddress(null);
    // Without a browser the user can still approve on another device: the code stays valid and the
    // polls go on, so a failed open only shows the address to copy.
    try {
      await invoke('open_url', { url: pairing.verificationUrl });
    } catch (error) {
      showPairingAddress(pairing.verificationUrl, errorText(error));
    }
    schedulePairingPoll(PAIRING_POLL_MS);
    if (button.id === 'open-pairing') button.disabled = false;
  } catch (error) {
    showPairingError(errorText(error));
    button.disabled = false;
  }
}

async function checkPairing() {
  if (pairingPollInFlight || (page.snapshot && page.snapshot.connected)) return;
  pairingPollInFlight = true;
  try {
    const result = await invoke('poll_pairing');
    switch (result.status) {
      case 'approved':
        stopPairingPoll();
        showPairingRetry('');
        await refresh();
        if (!page.snapshot || !page.snapshot.connected) {
          throw new Error('The computer credential was not saved. Start over with a new code.');
        }
        showToast('This computer is connected to Zelvane.');
        break;
      case 'failed':
        stopPairingPoll();
        showPairingRetry('');
        showPairingError(result.message || 'The connection request could not be completed. Start over with a new code.');
        // This poll is still under way during the refresh, so its render schedules no new poll.
        await refresh();
        break;
      case 'retry':
        showPairingRetry('Having trouble reaching Zelvane. Retrying automatically…');
        schedulePairingPoll(Number(result.retryAfterMs) || PAIRING_RETRY_DEFAULT_MS);
        break;
      case 'finalizing':
        showPairingRetry('');
        schedulePairingPoll(PAIRING_FINALIZING_POLL_MS);
        break;
      default:
        showPairingRetry('');
        schedulePairingPoll(PAIRING_POLL_MS);
    }
  } catch (error) {
    stopPairingPoll();
    showPairingError(errorText(error));
  } finally {
    pairingPollInFlight = false;
  }
}

// The link back from the browser: poll at once instead of waiting for the timer.
export function onPairingReturned() {
  stopPairingPoll();
  checkPairing();
}

export function initPairing() {
  byId('start-pairing').addEventListener('click', (event) => startPairing(event.currentTarget));
  byId('open-pairing').addEventListener('click', (event) => startPairing(event.currentTarget));
  byId('copy-pairing-address').addEventListener('click', copyPairingAddress);
  byId('pairing-address-url').addEventListener('focus', (event) => event.currentTarget.select());
}
