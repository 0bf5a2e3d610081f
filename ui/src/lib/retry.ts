// Retrying a call while the database is busy: at most three attempts, waiting 1.5 s and
// then 3 s; any other failure, and the last one, is passed on.

export async function retryWhenBusy<T>(call: () => Promise<T>, wait = (ms: number) => new Promise((r) => setTimeout(r, ms))): Promise<T> {
  for (let attempt = 1; ; attempt++) {
    try {
      return await call();
    } catch (e) {
      const text = e instanceof Error ? e.message : String(e);
      if (attempt >= 3 || !/busy|locked/i.test(text)) throw e;
      await wait(1500 * attempt);
    }
  }
}
