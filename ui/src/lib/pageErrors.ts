// Script errors of the page go to the application log through log_ui; a failure of
// that call is ignored, so reporting can never raise a second error.
import { PrefsApi } from '../api';

const LIMIT = 2000;

function send(message: string) {
  PrefsApi.logUi('error', Array.from(message).slice(0, LIMIT).join('')).catch(() => {});
}

export function reportPageErrors() {
  window.addEventListener('error', (e) => {
    const file = (e.filename || '').split('/').pop() || '';
    send(`${e.message} at ${file}:${e.lineno}`);
  });
  window.addEventListener('unhandledrejection', (e) => {
    const reason = e.reason;
    send(`unhandled: ${reason instanceof Error ? reason.message : String(reason)}`);
  });
}
