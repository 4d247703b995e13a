import { describe, expect, it } from 'vitest';
import { DEFAULT_OFFICE_LAYOUT, type OfficeLayout } from './layout';
import { chooseDesk, seatAgents, seatPositions, type SeatingAgent } from './seating';
import { buildOfficeTileMap } from './tileMap';
import { screenToTile, screenPoint, tilePoint, tileToScreen } from './units';

const map = buildOfficeTileMap(DEFAULT_OFFICE_LAYOUT);
const seats = seatPositions(map);
const agent = (id: string, department: string | undefined, deskId = 'desk-1'): SeatingAgent => ({ id, department, deskId });
const seat = (agents: SeatingAgent[], m = map, s = seats) => Object.fromEntries(seatAgents(agents, m, s));

describe('units', () => {
  it.each([
    [[0, 0], [0, 0]],
    [[31, 31], [0, 0]],
    [[32, 64], [1, 2]],
    [[959, 671], [29, 20]],
  ])('pixel %j lies in cell %j', ([x, y], cell) => expect(screenToTile(screenPoint(x, y), 32, 30, 21)).toEqual(cell));

  it.each([[-1, 0], [0, -0.5], [960, 0], [0, 672]])('pixel (%d, %d) is off the grid', (x, y) =>
    expect(screenToTile(screenPoint(x, y), 32, 30, 21)).toBeNull(),
  );

  it('maps a cell to its top-left pixel', () => expect(tileToScreen(tilePoint(3, 5), 32)).toEqual([96, 160]));
});

describe('seatPositions', () => {
  it('puts each seat at the top-left pixel of its chair cell, in desk order', () => {
    expect([...seats.keys()]).toEqual(DEFAULT_OFFICE_LAYOUT.desks.map((d) => d.id));
    expect(seats.get('desk-1')).toEqual([96, 160]); // desk at (3, 4), chair at (3, 5)
    expect(seats.get('desk-15')).toEqual([17 * 32, 16 * 32]);
  });
});

describe('seatAgents', () => {
  // The department pass used to run first, so an agent was drawn away from the desk the panel
  // named, and its seat moved as others came and went.
  it.each([
    ['each agent at its own desk, whatever its department', [agent('a', 'Engineering', 'desk-1'), agent('b', 'Marketing', 'desk-9')], { a: 'desk-1', b: 'desk-9' }],
    ['own desks before departments', [agent('a', 'Engineering'), agent('b', undefined, 'desk-5')], { a: 'desk-1', b: 'desk-5' }],
    ['a taken own desk: the department, any case', [agent('a', undefined, 'desk-5'), agent('b', 'engineering', 'desk-5')], { a: 'desk-5', b: 'desk-6' }],
    ['a taken own desk, no department: the first free seat', [agent('a', undefined, 'desk-9'), agent('b', '', 'desk-9')], { a: 'desk-9', b: 'desk-1' }],
    ['a department no zone has: the first free seat', [agent('a', 'Legal', 'desk-3'), agent('b', 'Legal', 'desk-3')], { a: 'desk-3', b: 'desk-1' }],
    ['an own desk the layout lacks: the department', [agent('a', 'Operations', 'desk-99')], { a: 'desk-13' }],
  ])('%s', (_, agents, expected) => expect(seat(agents)).toEqual(expected));

  it('a full department overflows to the first free desk', () => {
    const ops = ['o1', 'o2', 'o3', 'o4'].map((id) => agent(id, 'Operations', 'desk-14'));
    expect(seat(ops)).toEqual({ o1: 'desk-14', o2: 'desk-13', o3: 'desk-15', o4: 'desk-1' });
  });

  it('leaves the last unseated agent in store order without a seat when every desk is taken', () => {
    const agents = Array.from({ length: 16 }, (_, i) => agent(`a${i}`, 'Marketing', `desk-${i + 1}`));
    const seated = seatAgents(agents, map, seats);
    expect(seated.size).toBe(15);
    expect(seated.has('a15')).toBe(false);
    expect(seated.get('a0')).toBe('desk-1');
  });

  it('matches a desk to a zone by its exact department, the agent by any case', () => {
    const layout: OfficeLayout = {
      ...DEFAULT_OFFICE_LAYOUT,
      desks: [
        { id: 'desk-1', gridX: 3, gridY: 4, department: 'engineering' },
        { id: 'desk-2', gridX: 17, gridY: 4, department: 'Engineering' },
      ],
    };
    const m = buildOfficeTileMap(layout);
    expect(seat([agent('a', 'ENGINEERING', 'desk-3')], m, seatPositions(m))).toEqual({ a: 'desk-2' });
    expect(chooseDesk(layout, new Set(), 'ENGINEERING')).toBe('desk-2');
  });
});

describe('chooseDesk', () => {
  const held = (...ids: string[]) => new Set(ids);
  it.each([
    ['the first free desk of the department, any case', held('desk-5'), 'engineering', 'desk-6'],
    ['the first free desk of the layout without department', held('desk-1'), undefined, 'desk-2'],
    ['the first free desk of the layout for a department no zone has', held(), 'Legal', 'desk-1'],
    ['the first free desk of the layout for a full department', held('desk-13', 'desk-14', 'desk-15'), 'Operations', 'desk-1'],
    ['nothing when every desk is held', held(...DEFAULT_OFFICE_LAYOUT.desks.map((d) => d.id)), 'Research', undefined],
  ])('%s', (_, h, department, desk) => expect(chooseDesk(DEFAULT_OFFICE_LAYOUT, h, department)).toBe(desk));
});
