// The About dialog's updates and the offer to play while a scan runs, in Chromium against
// `lumbra --headless`. This build has no update address, so its real check answers
// "current" without going online; the other update states are the shell's answers
// played back to the page (the check, the install and its progress events), as the
// HTTPS side is tested with a real server in the unit tests. Screenshots of every state
// go to test-output/.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openApp, shoot as shootPage } from './lumbra.mjs';

const SIZE = { width: 1100, height: 720 };
const shoot = (page, name) => shootPage(page, SIZE, `support-${name}`);

/** Stands in for the native event stream: each connection delivers the frames queued
 * since the last one, then ends; the page reconnects 150 ms later. */
async function fakeEvents(page) {
  let queued = [];
  await page.route('**/events', (route) => {
    const body = 'retry: 150\n\n' + queued.map(([e, d]) => `event: ${e}\ndata: ${JSON.stringify(d)}\n\n`).join('');
    queued = [];
    route.fulfill({ status: 200, headers: { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' }, body });
  });
  return (event, payload) => queued.push([event, payload]);
}

function skipOnboarding(page) {
  return page.getByRole('dialog', { name: 'Welcome to Lumbra' }).getByRole('button', { name: 'Skip' }).click();
}

async function openAbout(page) {
  await page.getByRole('button', { name: 'About, updates and help' }).click();
  const about = page.getByRole('dialog', { name: 'About Lumbra' });
  await about.getByText('Version 0.9.1').waitFor();
  return about;
}

test('updates without an update address: current, and nothing looked up online', async (t) => {
  const { page } = await openApp(t, SIZE);
  await skipOnboarding(page);
  const about = await openAbout(page);
  const updates = about.getByRole('region', { name: 'Updates' });
  await updates.getByRole('button', { name: 'Check for updates' }).click();
  await updates.getByText('You have the latest version.').waitFor();
  await updates.getByText('This copy of Lumbra has no update address, so it looks nothing up online.').waitFor();
  assert.equal(await updates.getByRole('button', { name: 'Install and restart' }).count(), 0);
  await shoot(page, '01-about-current');
});

test('updates: a failed check, an update ready, its download with and without a total', async (t) => {
  let send;
  let check = null;
  let finishInstall = null;
  const { page } = await openApp(t, SIZE, {
    beforeGo: async (page) => {
      send = await fakeEvents(page);
      await page.route('**/plugin/updater/check', (route) => route.fulfill(check));
      await page.route('**/plugin/updater/install', (route) => {
        finishInstall = () => route.fulfill({ status: 502, contentType: 'application/json',
          body: JSON.stringify("the download's SHA-256 digest differs from the signed one; nothing was installed") });
      });
    },
  });
  await skipOnboarding(page);
  const about = await openAbout(page);
  const updates = about.getByRole('region', { name: 'Updates' });
  const checkButton = updates.getByRole('button', { name: 'Check for updates' });

  const long = 'error sending request for https://updates.example/lumbra.json: ' + 'x'.repeat(300);
  check = { status: 502, contentType: 'application/json', body: JSON.stringify(long) };
  await checkButton.click();
  const failed = updates.getByRole('alert');
  await failed.getByText("Couldn't check for updates. Check your connection and try again.").waitFor();
  await failed.getByText('Details').click();
  assert.equal(await failed.locator('pre').innerText(), long.slice(0, 200), 'the error text is cut at 200 characters');
  await shoot(page, '02-about-failed');

  check = { status: 200, contentType: 'application/json',
    body: JSON.stringify({ configured: true, update: { version: '1.0.0', notes: 'Faster scans.\nClearer plans.', date: '2026-12-01T10:00:00Z' } }) };
  await checkButton.click();
  await updates.getByText('Version 1.0.0 is ready.').waitFor();
  await updates.getByText(/Faster scans\./).waitFor();
  await updates.getByText('2026-12-01', { exact: false }).waitFor();
  await shoot(page, '03-about-available');

  await updates.getByRole('button', { name: 'Install and restart' }).click();
  await updates.getByText('Downloading…', { exact: true }).waitFor();
  assert.ok(await checkButton.isDisabled(), 'no check while installing');
  await shoot(page, '04-about-downloading-no-total');
  send('update-progress', { event: 'started', content_length: 1000, chunk_length: 0 });
  send('update-progress', { event: 'progress', content_length: null, chunk_length: 420 });
  await updates.getByText('Downloading… 42%').waitFor();
  await shoot(page, '05-about-downloading');

  finishInstall();
  await failed.getByText("Couldn't check for updates. Check your connection and try again.").waitFor();
  assert.equal(await updates.getByRole('button', { name: 'Install and restart' }).count(), 0, 'no install until a new check');
  assert.ok(await checkButton.isEnabled());
});

test('the offer to play while a scan runs, with more than a minute left', async (t) => {
  let send;
  const { page } = await openApp(t, SIZE, {
    beforeGo: async (page) => {
      send = await fakeEvents(page);
      await page.route('**/ipc/scan_running', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: 'true' }));
    },
  });
  await skipOnboarding(page);
  const progress = (eta) => ({
    files_seen: 4200, files_read: 3900, bytes_seen: 21e9, bytes_read: 20e9, current_source: '/media/disk/Pictures',
    elapsed_secs: 60, read_rate: 180e6, files_total: null, bytes_total: 120e9, eta_secs: eta,
  });
  send('scan-progress', progress(45));
  const meter = page.getByRole('region', { name: 'Scan' });
  await meter.getByText('less than a minute left').waitFor();
  assert.equal(await page.getByRole('region', { name: 'Play while you wait' }).count(), 0, 'not for under a minute');
  send('scan-progress', progress(600));
  const offer = page.getByRole('region', { name: 'Play while you wait' });
  await offer.getByText('About 10 minutes left. Three quick games with your own photos; the work keeps going.').waitFor();
  await shoot(page, '06-scan-offer');
  await offer.getByRole('button', { name: 'Play' }).click();
  const panel = page.getByRole('dialog', { name: 'Play while you wait' });
  await panel.getByText('about 10 minutes left').first().waitFor();
  await shoot(page, '07-scan-games');
});
