import { describe, expect, it } from 'vitest';
import { figureChanges, figureKey, sameMembers, type FigureAgent } from './sceneDiff';
import { screenPoint } from './units';

const seat = screenPoint(96, 160);
const ada: FigureAgent = { id: 'ada', name: 'Ada Lovelace', status: 'quisked_on', look: { hair: 'bob' } };

describe('figureKey', () => {
  it.each<[string, FigureAgent, boolean]>([
    ['the same agent', { ...ada, look: { hair: 'bob' } }, true],
    ['a task while not working', { ...ada, task: { title: 'Port', progress: 40 } }, true],
    ['another status', { ...ada, status: 'break' }, false],
    ['another name', { ...ada, name: 'Ada King' }, false],
    ['another look', { ...ada, look: { hair: 'long' } }, false],
  ])('%s: same figure %s', (_, other, same) => expect(figureKey(other, seat) === figureKey(ada, seat)).toBe(same));

  it('tells working figures apart by their bubble, and every figure by its seat', () => {
    const working = (task?: FigureAgent['task']) => figureKey({ ...ada, status: 'working', task }, seat);
    const keys = [working(), working({ title: 'Port' }), working({ title: 'Port', progress: 40 }), working({ title: 'Port', progress: 50 })];
    expect(new Set(keys).size).toBe(4);
    expect(figureKey(ada, screenPoint(192, 160))).not.toBe(figureKey(ada, seat));
  });
});

describe('figureChanges', () => {
  const m = (...pairs: [string, string][]) => new Map(pairs);
  it.each<[string, Map<string, string>, Map<string, string>, { removed: string[]; built: string[]; restack: boolean; reordered: boolean }]>([
    ['nothing changed', m(['a', '1'], ['b', '2']), m(['a', '1'], ['b', '2']), { removed: [], built: [], restack: false, reordered: false }],
    // A status change used to rebuild every figure of the office.
    ['one figure changed', m(['a', '1'], ['b', '2'], ['c', '3']), m(['a', '1'], ['b', '9'], ['c', '3']), { removed: [], built: ['b'], restack: true, reordered: false }],
    ['a figure came', m(['a', '1']), m(['a', '1'], ['b', '2']), { removed: [], built: ['b'], restack: true, reordered: false }],
    ['a figure went', m(['a', '1'], ['b', '2']), m(['b', '2']), { removed: ['a'], built: [], restack: true, reordered: false }],
    ['the same figures in another order', m(['a', '1'], ['b', '2']), m(['b', '2'], ['a', '1']), { removed: [], built: [], restack: true, reordered: true }],
    ['a changed figure moved in the order', m(['a', '1'], ['b', '2'], ['c', '3']), m(['b', '2'], ['a', '9'], ['c', '3']), { removed: [], built: ['a'], restack: true, reordered: false }],
    ['kept figures swapped beside a change', m(['a', '1'], ['b', '2'], ['c', '3']), m(['b', '2'], ['a', '1'], ['c', '9']), { removed: [], built: ['c'], restack: true, reordered: true }],
    ['the first refresh', m(), m(['a', '1']), { removed: [], built: ['a'], restack: true, reordered: false }],
  ])('%s', (_, previous, next, changes) => expect(figureChanges(previous, next)).toEqual(changes));
});

describe('sameMembers', () => {
  it.each<[string[], string[], boolean]>([
    [[], [], true],
    [['desk-1', 'desk-2'], ['desk-2', 'desk-1'], true],
    [['desk-1'], ['desk-1', 'desk-2'], false],
    [['desk-1', 'desk-3'], ['desk-1', 'desk-2'], false],
  ])('%j and %j: %s', (a, b, same) => expect(sameMembers(new Set(a), new Set(b))).toBe(same));
});
