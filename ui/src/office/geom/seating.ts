// Which desk each agent sits at in the office scene. Department desks come first, then the
// agent's own desk, then any free one.

import type { OfficeTileMap } from './tileMap';
import { screenPoint, type ScreenPoint } from './units';

// An agent as the seating sees it.
export interface SeatingAgent {
  id: string;
  department?: string;
  deskId: string;
}

// Desk id -> the top-left pixel of its chair cell, in desk order.
export const seatPositions = (map: OfficeTileMap): Map<string, ScreenPoint> => {
  const seats = new Map<string, ScreenPoint>();
  for (const t of map.tiles) {
    if (t.type === 'desk' && t.id !== undefined && !seats.has(t.id)) {
      seats.set(t.id, screenPoint(t.x * map.tileSize, (t.y + 1) * map.tileSize));
    }
  }
  return seats;
};

// Agent id -> desk id for every agent that finds a seat; agents take part in store order.
export const seatAgents = (
  agents: readonly SeatingAgent[],
  map: OfficeTileMap,
  seats: ReadonlyMap<string, ScreenPoint>,
): Map<string, string> => {
  const byDepartment = new Map<string, string[]>();
  for (const d of map.departments) byDepartment.set(d.name.toLowerCase(), [...d.desks]);

  const seated = new Map<string, string>();
  const taken = new Set<string>();
  const seat = (agentId: string, deskId: string) => {
    seated.set(agentId, deskId);
    taken.add(deskId);
  };
  const free = (deskId: string) => !taken.has(deskId) && seats.has(deskId);

  for (const a of agents) {
    const department = (a.department ?? '').toLowerCase();
    const desk = department === '' ? undefined : byDepartment.get(department)?.find(free);
    if (desk !== undefined) seat(a.id, desk);
  }
  for (const a of agents) {
    if (seated.has(a.id)) continue;
    const desk = free(a.deskId) ? a.deskId : [...seats.keys()].find(free);
    if (desk !== undefined) seat(a.id, desk);
  }
  return seated;
};
