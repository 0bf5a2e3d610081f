// The review model against a native side that answers only when the test says so: the
// order in which decisions reach the native side when a person is faster than its
// answers, undo while saves are in flight, a page asked again after a failure, and the
// rule applied to a class. The model is the page's own module, bundled for node with the
// esbuild of the page's build; no window and no application run.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { bundlePage } from './bundle.mjs';

let m;
let dispose;

before(async () => {
  ({ module: m, dispose } = await bundlePage('review-model', {
    'models/reviewModel.ts': ['ReviewModel', 'PAGE'],
    'api.ts': ['CommandError'],
  }));
});
after(() => dispose());

/** A native side that records every call and answers it only when the test resolves or
 * rejects it. `call(name)` waits for the next unanswered call of that name. */
function nativeSide() {
  const log = [];
  const waiting = [];
  const record = (name) => (...args) => new Promise((resolve, reject) => {
    const c = { name, args, answered: false };
    c.resolve = (v) => { c.answered = true; resolve(v); };
    c.reject = (e) => { c.answered = true; reject(e); };
    log.push(c);
    for (const w of waiting.splice(0)) w();
  });
  const open = (name) => log.find((c) => c.name === name && !c.answered && !c.taken);
  return {
    log,
    api: {
      reviewGroups: record('review_groups'),
      classRule: record('class_rule'),
      saveDecision: record('save_decision'),
      clearDecision: record('clear_decision'),
      applyToAll: record('apply_to_all'),
      undoApplyToAll: record('undo_apply_to_all'),
    },
    async call(name) {
      for (;;) {
        const c = open(name);
        if (c) {
          c.taken = true;
          return c;
        }
        await new Promise((wake) => waiting.push(wake));
      }
    },
    /** The calls made so far, as `name(args)` texts. */
    sent: () => log.map((c) => `${c.name}(${c.args.map((a) => JSON.stringify(a)).join(', ')})`),
  };
}

/** Lets every answer already given run through the model's promise chains. */
const settle = () => new Promise((resolve) => setImmediate(resolve));

/** A wait for a call that never comes fails the test instead of hanging the run. */
const LIMIT = { timeout: 30_000 };

const member = (file_id, is_keeper = false) => ({
  file_id, size: 50_000, is_keeper, keeper_reason: null, path: `/p/${file_id}.jpg`, asset_kind: 'single', flags: [],
  date: null, date_source: null, width: 4000, height: 3000, has_gps: false, camera: null, source_label: 'Camera', source_kind: 'folder',
});
const group = (id, cls = 'resaved') => ({
  id, class: cls, keeper_file_id: id * 10, keeper_reason: null, risk_reasons: [], decision: null,
  members: [member(id * 10, true), member(id * 10 + 1), member(id * 10 + 2)],
});
const rule = (cls, undecided) => ({
  class: cls, undecided_groups: undecided, extras: undecided * 2, extras_bytes: undecided * 100_000,
  extras_by_source: {}, keepers_by_source: {}, keeper_reasons: {},
});
const counts = (classes) => ({ classes: Object.entries(classes).map(([c, groups]) => ({ class: c, groups, files: 0, bytes: 0 })), summary: {} });
const keep = (groupId, keeper, saved = []) => ({ group_id: groupId, keeper_file_id: keeper, saved_file_ids: saved });

/** A model whose first pass of `n` resaved groups is loaded. */
async function loaded(n = 3) {
  const native = nativeSide();
  const model = new m.ReviewModel(native.api, counts({ resaved: n, burst: 2 }), () => {});
  model.enter('resaved');
  (await native.call('review_groups')).resolve(Array.from({ length: n }, (_, i) => group(i + 1)));
  await settle();
  native.log.length = 0;
  return { native, model };
}

describe('review model: saving decisions', () => {
  test('decisions made faster than the native side answers are sent one at a time, in the order made', LIMIT, async (t) => {
    const { native, model } = await loaded();
    t.after(() => model.close());
    assert.equal(model.decide(1, keep(1, 11)), true);
    assert.equal(model.decide(2, keep(2, 20)), true);
    assert.equal(model.decide(1, keep(1, 12, [10])), true);
    assert.equal(model.decide(1, keep(1, 12, [10])), false, 'the same decision again is no decision');
    assert.equal(model.decide(99, keep(99, 990)), false, 'a group not loaded is not decided');
    assert.deepEqual(model.decisionOf(1), keep(1, 12, [10]), 'the page shows the newest decision at once');
    assert.equal(model.state.undo.length, 3);

    for (const want of [keep(1, 11), keep(2, 20), keep(1, 12, [10])]) {
      await settle();
      const open = native.log.filter((c) => !c.answered);
      assert.equal(open.length, 1, 'one save at a time');
      assert.deepEqual(open[0].args, [want]);
      open[0].resolve(null);
    }
    // Once the saves have answered, the class's rule is asked again for its counts.
    (await native.call('class_rule')).resolve(rule('resaved', 1));
    await settle();
    const sent = native.sent();
    assert.deepEqual(sent.filter((s) => s.startsWith('save_decision')), [
      'save_decision({"group_id":1,"keeper_file_id":11,"saved_file_ids":[]})',
      'save_decision({"group_id":2,"keeper_file_id":20,"saved_file_ids":[]})',
      'save_decision({"group_id":1,"keeper_file_id":12,"saved_file_ids":[10]})',
    ]);
    assert.equal(sent.at(-1), 'class_rule("resaved")');
    assert.equal(model.rules.resaved.undecided_groups, 1);
  });

  test('a refused save shows its error and takes back its decision; the saves behind it still go', LIMIT, async (t) => {
    const { native, model } = await loaded();
    t.after(() => model.close());
    model.decide(1, keep(1, 11));
    model.decide(2, keep(2, 20));
    (await native.call('save_decision')).resolve(null);
    (await native.call('save_decision')).reject('the disk is full');
    await settle();
    assert.equal(model.error, 'the disk is full');
    assert.equal(model.decisionOf(2), null, 'the refused decision is taken back');
    assert.deepEqual(model.decisionOf(1), keep(1, 11), 'the saved one stays');
    assert.deepEqual(model.state.undo.map((e) => e.groupId), [1]);

    model.decide(3, keep(3, 30));
    assert.equal(model.error, null, 'the next decision clears the error');
    const third = await native.call('save_decision');
    assert.deepEqual(third.args, [keep(3, 30)], 'the chain goes on after a refusal');
    third.resolve(null);
  });
});

describe('review model: undo', () => {
  test('undo of a decision whose save is in flight: shown at once, cleared after the save answers', LIMIT, async (t) => {
    const { native, model } = await loaded();
    t.after(() => model.close());
    model.decide(1, keep(1, 11));
    const undone = model.undo(1);
    assert.equal(model.decisionOf(1), null, 'the page shows the undo at once');
    assert.equal(model.state.undo.length, 0);
    await settle();
    assert.deepEqual(native.sent(), ['save_decision({"group_id":1,"keeper_file_id":11,"saved_file_ids":[]})'],
      'the clear waits for the save');
    (await native.call('save_decision')).resolve(null);
    (await native.call('clear_decision')).resolve(null);
    await undone;
    const sent = native.sent();
    assert.deepEqual(sent.filter((s) => !s.startsWith('class_rule')), [
      'save_decision({"group_id":1,"keeper_file_id":11,"saved_file_ids":[]})',
      'clear_decision(1)',
    ]);
    assert.ok(sent.lastIndexOf('class_rule("resaved")') > sent.indexOf('clear_decision(1)'), 'the rule is asked again after the undo');
    assert.equal(model.error, null);
  });

  test('undo to an older entry restores each decision newest first; a failure stops there', LIMIT, async (t) => {
    const { native, model } = await loaded();
    t.after(() => model.close());
    model.decide(1, keep(1, 11));
    model.decide(1, keep(1, 12));
    model.decide(2, keep(2, 20));
    for (let i = 0; i < 3; i++) (await native.call('save_decision')).resolve(null);

    const undone = model.undo(3);
    const restore2 = await native.call('clear_decision');
    assert.deepEqual(restore2.args, [2]);
    assert.deepEqual(model.decisionOf(1), keep(1, 12), 'the next undo waits for the one before');
    restore2.resolve(null);
    const restore1 = await native.call('save_decision');
    assert.deepEqual(restore1.args, [keep(1, 11)], "group 1 goes back to its first decision");
    restore1.reject('database is locked');
    await undone;
    assert.equal(model.error, 'database is locked');
    assert.deepEqual(model.state.undo.map((e) => [e.groupId, e.prev]), [[1, null]], 'the oldest entry is still there to undo');
    assert.equal(native.log.filter((c) => c.name === 'clear_decision').length, 1, 'nothing after the failure was sent');
  });
});

describe('review model: pages', () => {
  test('a page is asked once while on its way, again from the same offset after a failure, and not after a short one', LIMIT, async () => {
    const native = nativeSide();
    const model = new m.ReviewModel(native.api, counts({ resaved: m.PAGE + 5 }), () => {});
    assert.deepEqual(model.passes, ['resaved']);
    model.enter('resaved');
    model.loadPage('resaved');
    const first = await native.call('review_groups');
    assert.deepEqual(first.args, ['resaved', 0, m.PAGE]);
    assert.equal(model.page().loading, true);
    first.resolve(Array.from({ length: m.PAGE }, (_, i) => group(i + 1)));
    await settle();

    model.loadPage('resaved');
    const second = await native.call('review_groups');
    assert.deepEqual(second.args, ['resaved', m.PAGE, m.PAGE]);
    second.reject('Lumbra is not answering: Failed to fetch');
    await settle();
    assert.equal(model.pageError, 'Lumbra is not answering: Failed to fetch');
    assert.equal(model.groups().length, m.PAGE, 'the groups loaded stay');
    assert.equal(model.page().loading, false);

    model.loadPage('resaved');
    const again = await native.call('review_groups');
    assert.deepEqual(again.args, ['resaved', m.PAGE, m.PAGE], 'the failed page is asked again');
    again.resolve([group(61), group(62), group(63), group(64), group(65)]);
    await settle();
    assert.equal(model.groups().length, m.PAGE + 5);
    assert.equal(model.page().done, true);
    assert.ok(model.groupById(65), 'the new groups can be decided');

    model.loadPage('resaved');
    model.enter('resaved');
    await settle();
    assert.equal(native.log.length, 3, 'a complete pass is not asked again, nor one entered again');
    model.close();
  });

  test('answers that arrive after close change nothing', LIMIT, async () => {
    const native = nativeSide();
    let changes = 0;
    const model = new m.ReviewModel(native.api, counts({ resaved: 2 }), () => changes++);
    model.open();
    model.enter('resaved');
    const page = await native.call('review_groups');
    const ruleCall = await native.call('class_rule');
    model.close();
    const before = changes;
    page.resolve([group(1), group(2)]);
    ruleCall.resolve(rule('resaved', 2));
    await settle();
    assert.equal(changes, before);
    assert.deepEqual(model.groups(), []);
    assert.deepEqual(model.rules, {});
  });
});

describe('review model: the rule applied to a class', () => {
  test('waits for the changes to be checked, fills the undecided groups, and holds until shown', LIMIT, async (t) => {
    const { native, model } = await loaded();
    t.after(() => model.close());
    model.refreshRule('resaved');
    (await native.call('class_rule')).resolve(rule('resaved', 2));
    model.decide(1, keep(1, 10, [11]));
    (await native.call('save_decision')).resolve(null);
    (await native.call('class_rule')).resolve(rule('resaved', 2));
    assert.equal(model.canApply('resaved'), false, 'a change in the class waits for its tick');
    await model.applyAll('resaved', async () => assert.fail('nothing is applied'));
    assert.equal(native.log.some((c) => c.name === 'apply_to_all'), false);

    model.confirm('resaved', true);
    assert.equal(model.canApply('resaved'), true);
    let show;
    const shown = new Promise((resolve) => { show = resolve; });
    let groupsShown = null;
    const applied = model.applyAll('resaved', (n) => {
      groupsShown = n;
      return shown;
    });
    assert.equal(model.applying, true);
    assert.equal(model.canApply('resaved'), false, 'one rule at a time');
    (await native.call('apply_to_all')).resolve(2);
    const ruleAgain = await native.call('class_rule');
    assert.deepEqual(ruleAgain.args, ['resaved']);
    assert.equal(groupsShown, 2);
    assert.deepEqual(model.decisionOf(2), keep(2, 20), 'undecided groups take their default');
    assert.deepEqual(model.decisionOf(1), keep(1, 10, [11]), 'a decided group keeps its decision');
    assert.equal(model.applying, true, 'applying holds while the screen shows it');
    show();
    await applied;
    assert.equal(model.applying, false);
    assert.equal(model.error, null);
  });

  test('one undo takes the rule back whole: every group it decided, loaded or not', LIMIT, async (t) => {
    const { native, model } = await loaded();
    t.after(() => model.close());
    model.refreshRule('resaved');
    (await native.call('class_rule')).resolve(rule('resaved', 3));
    await settle();
    const applied = model.applyAll('resaved', async () => {});
    (await native.call('apply_to_all')).resolve(3);
    (await native.call('class_rule')).resolve(rule('resaved', 0));
    await applied;
    assert.deepEqual(model.state.undo.map((e) => e.kind), ['rule'], 'the rule is one undo entry');
    assert.deepEqual(model.state.applied.resaved, { groups: 3, extras: 6, bytes: 300_000 });
    // A change after the rule is undone first; then the rule itself.
    model.decide(1, keep(1, 11));
    (await native.call('save_decision')).resolve(null);
    const undone = model.undo(2);
    assert.deepEqual(model.decisionOf(1), keep(1, 10), 'first back to the rule\'s default');
    (await native.call('save_decision')).resolve(null);
    const call = await native.call('undo_apply_to_all');
    assert.deepEqual(call.args, ['resaved']);
    assert.equal(model.decisionOf(2), null, 'the page shows the rule undone before the native side answers');
    call.resolve([1, 2, 99]);
    await undone;
    assert.equal(model.decisionOf(1), null);
    assert.equal(model.decisionOf(2), null);
    assert.deepEqual(model.state.applied.resaved, { groups: 0, extras: 0, bytes: 0 });
    assert.equal(model.state.filled.size, 0);
    assert.equal(model.state.undo.length, 0);
    const order = native.sent().filter((c) => !c.startsWith('class_rule'));
    assert.deepEqual(order.slice(-2), [`save_decision(${JSON.stringify(keep(1, 10))})`, 'undo_apply_to_all("resaved")'],
      'the change goes back to the rule\'s default before the rule is taken back');
  });

  test('a refusal becomes the error and ends applying', LIMIT, async (t) => {
    const { native, model } = await loaded();
    t.after(() => model.close());
    model.refreshRule('resaved');
    (await native.call('class_rule')).resolve(rule('resaved', 3));
    await settle();
    const applied = model.applyAll('resaved', async () => assert.fail('nothing is shown'));
    (await native.call('apply_to_all')).reject('Wait for the scan and the comparison to finish.');
    await applied;
    assert.equal(model.error, 'Wait for the scan and the comparison to finish.');
    assert.equal(model.applying, false);
    assert.equal(model.decisionOf(1), null);
  });
});

describe('review model: a failed call keeps its code', () => {
  // The error box picks its sentence by the code the native side sent, so the model
  // keeps the failure itself, not only its text.
  const cases = [
    ['a refused save', 'error', async (native, model) => {
      model.decide(1, keep(1, 11));
      return native.call('save_decision');
    }],
    ['a refused undo', 'error', async (native, model) => {
      model.decide(1, keep(1, 11));
      (await native.call('save_decision')).resolve(null);
      model.undo(1);
      return native.call('clear_decision');
    }],
    ['a refused rule', 'error', async (native, model) => {
      model.refreshRule('resaved');
      (await native.call('class_rule')).resolve(rule('resaved', 3));
      await settle();
      model.applyAll('resaved', async () => assert.fail('nothing is shown'));
      return native.call('apply_to_all');
    }],
    ['a failed page', 'pageError', async (native, model) => {
      model.loadPage('burst');
      return native.call('review_groups');
    }],
  ];
  for (const [name, field, failing] of cases) {
    test(name, LIMIT, async (t) => {
      const { native, model } = await loaded();
      t.after(() => model.close());
      const failure = new m.CommandError('No space left on device (os error 28)', 'disk_full');
      (await failing(native, model)).reject(failure);
      await settle();
      assert.equal(model[field], failure);
      assert.equal(model[field].code, 'disk_full');
    });
  }
});
