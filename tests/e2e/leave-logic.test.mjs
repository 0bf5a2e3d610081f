// The stored leave-the-cloud state: how a stored text is read back, and which plan ids a
// choice prices. The page's own module, bundled for node.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { bundlePage } from './bundle.mjs';

let m;
let dispose;

before(async () => {
  ({ module: m, dispose } = await bundlePage('leave-logic', { 'models/leaveCloudState.ts': '*', 'lib/money.ts': '*' }));
});
after(() => dispose());

describe('stored leave-the-cloud state', () => {
  test('reading a stored text', () => {
    const cases = [
      [null, null, 'nothing stored'],
      ['{not json', null, 'unreadable'],
      ['"google_photos"', null, 'not an object'],
      ['{"service":"icloud","step":2,"plans":{}}', null, 'a service the wizard does not lead out of'],
      ['{"service":"google_photos","step":3,"plans":{"google_one":"g2"}}',
        { service: 'google_photos', step: 3, plans: { google_one: 'g2' } }, 'a whole state'],
      ['{"service":"amazon_photos","step":7,"plans":{}}', { service: 'amazon_photos', step: 1, plans: {} }, 'step 7 becomes 1'],
      ['{"service":"amazon_photos","step":"2"}', { service: 'amazon_photos', step: 1, plans: {} }, 'a step as text, no plans'],
      ['{"service":"google_photos","step":4,"plans":{"google_one":5,"amazon_photos":"a1","other":"x"}}',
        { service: 'google_photos', step: 4, plans: { amazon_photos: 'a1' } }, 'plans that are not texts are dropped'],
    ];
    for (const [text, want, why] of cases) assert.deepEqual(m.parseLeaveCloud(text), want, why);
  });

  test('plan ids go Google One first, only those set', () => {
    assert.deepEqual(m.chosenPlanIds({}), []);
    assert.deepEqual(m.chosenPlanIds({ amazon_photos: 'a1', google_one: 'g2' }), ['g2', 'a1']);
    assert.deepEqual(m.chosenPlanIds({ amazon_photos: 'a1' }), ['a1']);
  });
});

describe('money and plan sizes', () => {
  test('dollars from cents', () => {
    const cases = [[1299, '$12.99'], [100000, '$1,000'], [0, '$0'], [-50, '$0'], [99.6, '$1'], [123456789, '$1,234,567.89'], [105, '$1.05']];
    for (const [cents, want] of cases) assert.equal(m.formatUsd(cents), want, String(cents));
  });

  test('plan sizes', () => {
    const cases = [[100, '100 GB'], [999, '999 GB'], [1000, '1 TB'], [2000, '2 TB'], [2500, '2.5 TB']];
    for (const [gb, want] of cases) assert.equal(m.planSizeText(gb), want, String(gb));
  });
});

describe('wizard steps', () => {
  const none = { exportSources: 0, buildDone: false };
  const added = { exportSources: 2, buildDone: false };
  const built = { exportSources: 1, buildDone: true };
  const builtWithout = { exportSources: 0, buildDone: true };

  test('which step may be left, and the next step', () => {
    const cases = [
      // [step, context, may leave, next]
      [1, none, true, 2],
      [2, none, false, 2],
      [2, added, true, 3],
      [3, added, false, 3],
      [3, built, true, 4],
      [4, built, false, 4],
    ];
    for (const [step, ctx, may, next] of cases) {
      assert.equal(m.mayLeave(step, ctx), may, `may leave ${step} with ${JSON.stringify(ctx)}`);
      assert.equal(m.nextStep(step, ctx), next, `next of ${step} with ${JSON.stringify(ctx)}`);
    }
  });

  test('the corrected step of a stored state', () => {
    const cases = [
      // [stored step, context, corrected, why]
      [1, built, 4, 'export added and library built: the proof'],
      [2, built, 4, 'the same from any step'],
      [3, none, 2, 'step 3 without an export goes back to adding it'],
      [4, builtWithout, 2, 'step 4 with the export removed goes back to adding it'],
      [4, added, 3, 'step 4 before the build goes back to sorting'],
      [3, added, 3, 'step 3 with the export, not built: unchanged'],
      [2, none, 2, 'step 2 stays'],
      [1, added, 1, 'step 1 stays'],
    ];
    for (const [step, ctx, want, why] of cases) assert.equal(m.correctedStep(step, ctx), want, why);
  });

  test('opening for a service: the stored state of that service, else step 1 keeping the plans', () => {
    const stored = { service: 'amazon_photos', step: 3, plans: { amazon_photos: 'amazon_photos_1tb' } };
    assert.deepEqual(m.openingState(stored, 'google_photos', none),
      { service: 'google_photos', step: 1, plans: { amazon_photos: 'amazon_photos_1tb' } }, 'another service starts at step 1');
    assert.deepEqual(m.openingState(stored, 'amazon_photos', added), stored, 'its own service keeps its step');
    assert.deepEqual(m.openingState(stored, 'amazon_photos', none).step, 2, 'and corrects it');
    assert.deepEqual(m.openingState(null, 'google_photos', built), { service: 'google_photos', step: 4, plans: {} });
    // A stored step 7 reads as 1, then is corrected.
    assert.equal(m.openingState(m.parseLeaveCloud('{"service":"google_photos","step":7}'), 'google_photos', built).step, 4);
    assert.equal(m.openingState(m.parseLeaveCloud('{"service":"google_photos","step":7}'), 'google_photos', none).step, 1);
  });

  test('which step buttons may be chosen', () => {
    const cases = [
      // [target, current, context, enabled]
      [1, 3, added, true],
      [3, 3, added, true],
      [4, 3, added, false],
      [4, 3, built, true],
      [3, 2, none, false],
      [3, 2, added, true],
      [4, 2, added, false],
      [2, 1, none, true],
    ];
    for (const [target, current, ctx, want] of cases) assert.equal(m.stepEnabled(target, current, ctx), want, `${target} from ${current}`);
  });

  test('export sources by service', () => {
    const sources = [{ kind: 'folder' }, { kind: 'takeout_zip' }, { kind: 'amazon' }, { kind: 'takeout_folder' }, { kind: 'icloud' }];
    assert.deepEqual(m.exportSourcesOf(sources, 'google_photos').map((s) => s.kind), ['takeout_zip', 'takeout_folder']);
    assert.deepEqual(m.exportSourcesOf(sources, 'amazon_photos').map((s) => s.kind), ['amazon']);
  });
});
