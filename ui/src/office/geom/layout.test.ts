import { describe, expect, it } from 'vitest';
import {
  DEFAULT_OFFICE_LAYOUT,
  acceptStoredLayout,
  allocateDesk,
  isDeskPlacementValid,
  nextDeskId,
  type LayoutDesk,
} from './layout';
import { buildOfficeTileMap } from './tileMap';

const desks = (...ids: string[]): LayoutDesk[] => ids.map((id) => ({ id, gridX: 0, gridY: 0, department: '' }));

describe('nextDeskId', () => {
  it.each([
    ['the default desks', DEFAULT_OFFICE_LAYOUT.desks, 'desk-16'],
    ['a gap and a non-numbered id', desks('desk-3', 'desk-12', 'desk-a'), 'desk-13'],
    ['no numbered id', desks('table', 'desk-', 'desk-1x'), 'desk-1'],
    ['no desks', [], 'desk-1'],
    ['a leading zero', desks('desk-07'), 'desk-8'],
    ['the highest deleted', DEFAULT_OFFICE_LAYOUT.desks.slice(0, 14), 'desk-15'],
    ['a lower one deleted', DEFAULT_OFFICE_LAYOUT.desks.filter((d) => d.id !== 'desk-3'), 'desk-16'],
  ])('%s', (_, list, id) => expect(nextDeskId(list)).toBe(id));
});

describe('isDeskPlacementValid', () => {
  const one: LayoutDesk[] = [{ id: 'desk-1', gridX: 5, gridY: 5, department: 'Marketing' }];
  const quisk = { gridX: 14, gridY: 2 };
  it.each([
    ['inside, clear', 10, 10, [], true],
    ['left cell in the left wall', 0, 10, [], false],
    ['right cell in the right wall (x = W - 2)', 28, 10, [], false],
    ['rightmost valid column (x = W - 3)', 27, 10, [], true],
    ['top rows are wall', 10, 1, [], false],
    ['chair in the bottom wall (y = H - 3)', 10, 18, [], false],
    ['lowest valid row (y = H - 4)', 10, 17, [], true],
    ['on the corridor carpet', 14, 8, [], true],
    ['over the punch quisk', 13, 2, [], false],
    ['chair on the punch quisk', 14, 1, [], false],
    ['one to the right of a desk', 6, 5, one, false],
    ['two to the right of a desk', 7, 5, one, true],
    ['chair onto a desk top', 5, 4, one, false],
  ])('%s', (_, x, y, list, ok) =>
    expect(isDeskPlacementValid(x as number, y as number, list as LayoutDesk[], quisk, 30, 21)).toBe(ok),
  );

  it('ignores the moved desk itself', () => {
    expect(isDeskPlacementValid(6, 5, one, quisk, 30, 21, 'desk-1')).toBe(true);
    expect(isDeskPlacementValid(6, 5, one, quisk, 30, 21, 'desk-9')).toBe(false);
  });
});

describe('allocateDesk', () => {
  it.each([
    [[], 'desk-1'],
    [['desk-1', 'desk-2'], 'desk-3'],
    [['desk-2'], 'desk-1'],
    [DEFAULT_OFFICE_LAYOUT.desks.map((d) => d.id), undefined],
  ])('held %j -> %s', (held, id) => expect(allocateDesk(DEFAULT_OFFICE_LAYOUT, new Set(held))).toBe(id));
});

describe('buildOfficeTileMap of the default layout', () => {
  const map = buildOfficeTileMap(DEFAULT_OFFICE_LAYOUT);
  const count = (type: string) => map.tiles.filter((t) => t.type === type).length;

  it.each([
    ['floor', 480],
    ['wall', 150],
    ['carpet', 38],
    ['zone', 4],
    ['desk', 15],
    ['chair', 15],
    ['monitor', 15],
    ['plant', 4],
    ['water_cooler', 1],
    ['punch_quisk', 1],
  ])('%s tiles: %i', (type, n) => expect(count(type)).toBe(n));

  it('puts every carpet tile on a floor cell and lists layers in order', () => {
    const floor = new Set(map.tiles.filter((t) => t.type === 'floor').map((t) => `${t.x},${t.y}`));
    expect(map.tiles.filter((t) => t.type === 'carpet').every((t) => floor.has(`${t.x},${t.y}`))).toBe(true);
    const order = [...new Set(map.tiles.map((t) => t.type))];
    expect(order).toEqual(['floor', 'wall', 'carpet', 'zone', 'desk', 'chair', 'monitor', 'punch_quisk', 'plant', 'water_cooler']);
    expect(map.tiles.find((t) => t.type === 'desk')).toMatchObject({ id: 'desk-1', width: 2, height: 1 });
  });

  it('labels departments with their desks, matching labels exactly', () => {
    const layout = {
      ...DEFAULT_OFFICE_LAYOUT,
      desks: [...DEFAULT_OFFICE_LAYOUT.desks, { id: 'desk-16', gridX: 10, gridY: 10, department: 'marketing' }],
    };
    const deps = buildOfficeTileMap(layout).departments;
    expect(deps.map((d) => d.name)).toEqual(['MARKETING', 'ENGINEERING', 'RESEARCH', 'OPERATIONS']);
    expect(deps[0]).toEqual({ name: 'MARKETING', labelX: 3, labelY: 3, desks: ['desk-1', 'desk-2', 'desk-3', 'desk-4'] });
    expect(deps[3].desks).toEqual(['desk-13', 'desk-14', 'desk-15']);
  });
});

describe('acceptStoredLayout', () => {
  const good = JSON.stringify(DEFAULT_OFFICE_LAYOUT);
  const edit = (patch: Record<string, unknown>) => JSON.stringify({ ...DEFAULT_OFFICE_LAYOUT, ...patch });

  it.each([
    ['64 × 64 cells at 32 pixels', { gridWidth: 64, gridHeight: 64, tileSize: 32 }],
    ['30 × 21 cells at 68 pixels', { tileSize: 68 }],
  ])('takes the largest that draws: %s', (_, patch) => expect(acceptStoredLayout(edit(patch))).not.toBeNull());

  it('takes a usable document, members in document order', () => {
    const extra = JSON.stringify({ extra: true, ...DEFAULT_OFFICE_LAYOUT });
    expect(JSON.stringify(acceptStoredLayout(extra))).toBe(good);
  });

  it.each([
    ['not text', null],
    ['not JSON', '{"version":1,'],
    ['a list', '[1]'],
    ['version 2', edit({ version: 2 })],
    ['version as text', edit({ version: '1' })],
    ['desks not a list', edit({ desks: {} })],
    ['no desks', edit({ desks: [] })],
    ['a huge grid', edit({ gridWidth: 1e9 })],
    // The bounds' old edge: a canvas too large to draw (blank), or one that took seconds.
    ['200 × 200 cells at 256 pixels', edit({ gridWidth: 200, gridHeight: 200, tileSize: 256 })],
    ['200 × 200 cells at 32 pixels', edit({ gridWidth: 200, gridHeight: 200, tileSize: 32 })],
    ['a grid wider than the editor draws', edit({ gridWidth: 65, tileSize: 4 })],
    ['a scene wider than it draws', edit({ tileSize: 69 })],
    ['a fractional grid', edit({ gridHeight: 20.5 })],
    ['a grid too small for a desk', edit({ gridWidth: 3 })],
    ['no tile size', edit({ tileSize: undefined })],
    ['a desk without id', edit({ desks: [{ gridX: 3, gridY: 4, department: 'x' }] })],
    ['a desk at a fractional cell', edit({ desks: [{ id: 'desk-1', gridX: 3.5, gridY: 4, department: 'x' }] })],
    ['two desks with one id', edit({ desks: [DEFAULT_OFFICE_LAYOUT.desks[0], DEFAULT_OFFICE_LAYOUT.desks[0]] })],
    ['a zone with a bad colour', edit({ zones: [{ ...DEFAULT_OFFICE_LAYOUT.zones[0], color: 'red' }] })],
    ['zones missing', edit({ zones: undefined })],
    ['no punch quisk', edit({ punchQuisk: null })],
  ])('refuses %s', (_, text) => expect(acceptStoredLayout(text)).toBeNull());
});
