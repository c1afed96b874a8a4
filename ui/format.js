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

// The snapshot names the platform in lower case; this program runs on Linux only.
export function platformName(platform) {
  return platform === 'linux' ? 'Linux' : String(platform ?? '');
}
