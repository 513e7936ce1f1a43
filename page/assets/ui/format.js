// Sizes, times and error texts as the page shows them.

const KIB = 1024;
const MIB = 1024 * 1024;
const GIB = 1024 * 1024 * 1024;

// Bytes as "1.5 GB", "12.0 MB" or "3 KB" (any non-zero size shows at least 1 KB).
export function formatSize(bytes) {
  const n = Number(bytes) || 0;
  if (n >= GIB) return `${(n / GIB).toFixed(1)} GB`;
  if (n >= MIB) return `${(n / MIB).toFixed(1)} MB`;
  const kib = Math.round(n / KIB);
  return `${n > 0 ? Math.max(1, kib) : 0} KB`;
}

// A Unix time in seconds as the local date and time; 0 or none is empty.
export function formatTime(seconds) {
  if (!seconds) return '';
  return new Date(Number(seconds) * 1000).toLocaleString();
}

// The text of a rejected call or a thrown error.
export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error === 'object' && 'message' in error && error.message) return String(error.message);
  return String(error);
}
