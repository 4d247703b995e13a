import { describe, expect, it } from 'vitest';
import { DEFAULT_OFFICE_LAYOUT } from '../../office/geom/layout';
import { withRegistered } from '../../store/transitions';
import type { AgentState } from '../../types';
import { drawnDeskOf } from './desk';

const T = '2026-03-01T00:00:00.000Z';
const office = (...agents: Array<[id: string, department: string, desk: string]>) =>
  agents.reduce<Map<string, AgentState>>(
    (m, [id, department, desk]) => withRegistered(m, { id, name: id, role: 'coder', title: 'T', department }, desk, 'builtin', T),
    new Map(),
  );

describe('drawnDeskOf', () => {
  // The panel named the stored desk while the scene drew the agent at a department desk.
  it.each([
    ['its own desk, outside its department', office(['a', 'Engineering', 'desk-1']), 'a', 'desk-1'],
    ['a desk its department has, when another agent holds its own', office(['a', 'Marketing', 'desk-2'], ['b', 'Engineering', 'desk-2']), 'b', 'desk-5'],
    ['a free desk for a desk the layout lacks', office(['a', 'Legal', 'desk-99']), 'a', 'desk-1'],
    ['nothing for an agent the store does not hold', office(['a', 'Marketing', 'desk-1']), 'ghost', undefined],
  ])('%s', (_, agents, id, desk) => expect(drawnDeskOf(agents, DEFAULT_OFFICE_LAYOUT, id)).toBe(desk));

  it('names its own desk for an agent left without a seat, where the scene draws it', () => {
    const full = office(...DEFAULT_OFFICE_LAYOUT.desks.map((d, i) => [`a${i}`, '', d.id] as [string, string, string]), ['late', '', 'desk-3']);
    expect(drawnDeskOf(full, DEFAULT_OFFICE_LAYOUT, 'late')).toBe('desk-3');
  });
});
