// The web view's local storage, wrapped so that an unavailable storage reads as empty
// and a failed write is ignored: a preference can never break the page.

export function readKey(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** Stores the value; answers whether it was stored. */
export function writeKey(key: string, value: string): boolean {
  try {
    window.localStorage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}
