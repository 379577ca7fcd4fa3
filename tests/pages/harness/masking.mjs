// Recorded calls never keep a password, even in a test's output.
export function masked(value) {
  if (Array.isArray(value)) return value.map(masked);
  if (value === null || typeof value !== 'object') return value;
  return Object.fromEntries(
    Object.entries(value).map(([key, v]) => [key, /password/i.test(key) && v != null ? '••••••' : masked(v)]),
  );
}
