// The toast and the in-page confirmation dialog every view uses.
import { byId, setText } from './dom.js';

let toastTimer = null;

export function showToast(message, isError = false, duration = 4500) {
  const toast = byId('toast');
  toast.textContent = String(message);
  toast.classList.toggle('error', Boolean(isError));
  toast.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    toast.hidden = true;
    toastTimer = null;
  }, duration);
}

// Answers true when the user accepts, false on Cancel or Escape.
export function confirmDialog(title, message, options = {}) {
  const { confirmLabel = 'Continue', danger = false } = options;
  const dialog = byId('confirm-dialog');
  setText('confirm-title', title);
  setText('confirm-message', message);
  const accept = byId('confirm-accept');
  accept.textContent = confirmLabel;
  accept.className = danger ? 'button danger' : 'button primary';
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => resolve(dialog.returnValue === 'confirm'), { once: true });
    dialog.returnValue = 'cancel';
    dialog.showModal();
    byId('confirm-cancel').focus();
  });
}
