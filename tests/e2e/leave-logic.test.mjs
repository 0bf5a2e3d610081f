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
