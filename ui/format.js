// How the page writes dates, times, sizes and the platform.

export function parseDate(value) {
  if (!value) return null;
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
}

export function formatDate(value) {
  if (!value) return 'Not synced yet';
  const date = parseDate(value);
  if (!date) return String(value);
  return `Last synced ${date.toLocaleString()}`;
}

export function formatDateTime(value) {
  const date = parseDate(value);
  return date ? date.toLocaleString() : String(value ?? '');
}

export function formatTimeOfDay(value, withSeconds = false) {
  const date = parseDate(value);
  if (!date) return String(value ?? '');
  const options = { hour: 'numeric', minute: '2-digit' };
  if (withSeconds) options.second = '2-digit';
  return date.toLocaleTimeString([], options);
}

export function formatBytes(bytes) {
  return `${(Number(bytes) / 1048576).toFixed(1)} MB`;
}

// This program runs on Linux only: the page names Linux or, for anything else, no platform.
export function platformName(platform) {
  return String(platform ?? '').toLowerCase() === 'linux' ? 'Linux' : '';
}

// A time left: "42 sec" under a minute, then "3 min", then "1 hr 2 min".
export function formatDuration(seconds) {
  if (seconds < 60) return `${Math.max(1, Math.round(seconds))} sec`;
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return `${minutes} min`;
  return `${Math.floor(minutes / 60)} hr ${minutes % 60} min`;
}

// A file size in whole kilobytes, at least 1.
export function formatKilobytes(bytes) {
  return `${Math.max(1, Math.round((Number(bytes) || 0) / 1024))} KB`;
}
