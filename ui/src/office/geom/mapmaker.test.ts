import { describe, expect, it } from 'vitest';
import { DEFAULT_OFFICE_LAYOUT, type OfficeLayout } from './layout';
import {
  MAX_DESKS,
  addDeskAt,
  cellClass,
  deleteAt,
  hitTest,
  stepCell,
  isZoneRectLargeEnough,
  makeZone,
  moveDesk,
  movePunchQuisk,
  rectBetween,
} from './mapmaker';
import { tilePoint as c } from './units';

const L = DEFAULT_OFFICE_LAYOUT;
const withDesks = (n: number): OfficeLayout => ({
  ...L,
  desks: Array.from({ length: n }, (_, i) => ({ id: `desk-${i + 1}`, gridX: 1 + (i % 9) * 3, gridY: 2 + Math.floor(i / 9) * 3, department: 'Sales' })),
});

describe('hitTest', () => {
  it.each([
    ['the punch quisk', c(14, 2), { kind: 'punch' }],
    ['a desk top', c(4, 4), { kind: 'desk', id: 'desk-1' }],
    ['a chair', c(3, 5), { kind: 'desk', id: 'desk-1' }],
    ['the cell right of a chair', c(4, 5), { kind: 'zone', id: 'zone-marketing' }],
    ['a bare zone cell', c(2, 3), { kind: 'zone', id: 'zone-marketing' }],
    ['the corridor', c(14, 10), null],
    ['the wall', c(0, 0), null],
  ])('%s', (_, cell, hit) => expect(hitTest(L, cell)).toEqual(hit));
});

describe('deleteAt', () => {
  it('removes a desk standing in a zone first, and the zone on a second delete', () => {
    const first = deleteAt(L, c(3, 4))!;
    expect(first.removed).toEqual({ kind: 'desk', id: 'desk-1' });
    expect(first.layout.desks).toHaveLength(14);
    const second = deleteAt(first.layout, c(3, 4))!;
    expect(second.removed).toEqual({ kind: 'zone', id: 'zone-marketing' });
    expect(second.layout.zones.map((z) => z.id)).toEqual(['zone-engineering', 'zone-research', 'zone-operations']);
  });

  it.each([
    ['the last desk', withDesks(1), c(1, 2)],
    ['the punch quisk', L, c(14, 2)],
    ['an empty cell', L, c(14, 10)],
  ])('never deletes %s', (_, layout, cell) => expect(deleteAt(layout, cell)).toBeNull());
});

describe('addDeskAt', () => {
  it('appends an Operations desk with the next id', () => {
    const added = addDeskAt(L, c(10, 10))!;
    expect(added.id).toBe('desk-16');
    expect(added.layout.desks.at(-1)).toEqual({ id: 'desk-16', gridX: 10, gridY: 10, department: 'Operations' });
  });

  it('reuses the highest number once its desk is deleted, not a lower one', () => {
    const no15 = deleteAt(L, c(17, 15))!.layout;
    expect(addDeskAt(no15, c(10, 10))!.id).toBe('desk-15');
    const no3 = deleteAt(L, c(3, 7))!.layout;
    expect(addDeskAt(no3, c(10, 10))!.id).toBe('desk-16');
  });

  it.each([
    ['over a desk', L, c(4, 4)],
    ['into the wall', L, c(28, 10)],
    ['with 30 desks', withDesks(MAX_DESKS), c(10, 17)],
  ])('refuses %s', (_, layout, cell) => expect(addDeskAt(layout, cell)).toBeNull());
});

describe('moveDesk', () => {
  it.each([
    ['one cell onto partly its own cells', c(4, 4), true],
    ['to a clear cell', c(10, 10), true],
    ['sharing a cell with desk-2', c(5, 4), false],
    ['chair onto another desk', c(6, 3), false],
    ['over the punch quisk', c(13, 2), false],
    ['into the top wall', c(3, 1), false],
    ['into the right wall', c(28, 5), false],
  ])('desk-1 %s', (_, cell, ok) => {
    const moved = moveDesk(L, 'desk-1', cell);
    expect(moved !== null).toBe(ok);
    if (moved) expect(moved.desks[0]).toMatchObject({ gridX: cell[0], gridY: cell[1] });
  });
});

describe('movePunchQuisk', () => {
  it.each([
    ['onto the corridor', c(14, 12), true],
    ['into a zone', c(5, 9), true],
    ['onto a desk', c(4, 4), false],
    ['onto a chair', c(3, 5), false],
    ['into the wall', c(0, 5), false],
    ['into the door', c(14, 1), false],
  ])('%s', (_, cell, ok) => expect(movePunchQuisk(L, cell) !== null).toBe(ok));
});

describe('zones', () => {
  it.each([
    [c(5, 5), c(6, 6), { x: 5, y: 5, width: 2, height: 2 }, true],
    [c(8, 9), c(3, 4), { x: 3, y: 4, width: 6, height: 6 }, true],
    [c(5, 5), c(9, 5), { x: 5, y: 5, width: 5, height: 1 }, false],
    [c(5, 5), c(5, 5), { x: 5, y: 5, width: 1, height: 1 }, false],
  ])('from %j to %j', (a, b, rect, big) => {
    expect(rectBetween(a, b)).toEqual(rect);
    expect(isZoneRectLargeEnough(rect)).toBe(big);
  });

  it('stores the label trimmed and builds the id from the label as typed', () => {
    const z = makeZone(' Sales ', { x: 1, y: 2, width: 3, height: 4 }, '#E8A828', 1700000000000);
    expect(z).toEqual({ id: 'zone--sales--1700000000000', label: 'Sales', gridX: 1, gridY: 2, width: 3, height: 4, color: '#E8A828' });
    expect(makeZone('Big  Team', { x: 1, y: 2, width: 3, height: 4 }, '#E8A828', 5).id).toBe('zone-big-team-5');
  });
});

describe('cellClass', () => {
  const moved = movePunchQuisk(L, c(15, 12))!;
  it.each([
    [L, c(14, 0), 'carpet'],
    [L, c(15, 18), 'carpet'],
    [L, c(15, 19), 'wall'],
    [L, c(0, 5), 'wall'],
    [L, c(13, 1), 'wall'],
    [L, c(14, 2), 'punch'],
    [moved, c(15, 12), 'punch'],
    [L, c(3, 4), 'desk'],
    [L, c(4, 4), 'desk'],
    [L, c(3, 5), 'chair'],
    [L, c(4, 5), 'floor'],
    [addDeskAt(L, c(14, 8))!.layout, c(15, 8), 'desk'],
    [addDeskAt(L, c(14, 8))!.layout, c(14, 9), 'chair'],
  ])('%#: %j is %s', (layout, cell, cls) => expect(cellClass(layout, cell)).toBe(cls));
});

describe('stepCell', () => {
  it.each([
    ['right', [3, 4], 'ArrowRight', [4, 4]],
    ['left', [3, 4], 'ArrowLeft', [2, 4]],
    ['up', [3, 4], 'ArrowUp', [3, 3]],
    ['down', [3, 4], 'ArrowDown', [3, 5]],
    ['held at the left edge', [0, 4], 'ArrowLeft', [0, 4]],
    ['held at the bottom edge', [3, 20], 'ArrowDown', [3, 20]],
    ['held at the right edge', [29, 0], 'ArrowRight', [29, 0]],
    ['another key', [3, 4], 'Enter', null],
  ])('%s', (_, from, key, to) => {
    expect(stepCell(c(from[0], from[1]), key, 30, 21)).toEqual(to);
  });
});
