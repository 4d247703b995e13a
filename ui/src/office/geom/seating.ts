// Which desk each agent sits at in the office scene, and which desk a new agent is given. An
// agent is drawn at its own desk, so the desk it keeps is the desk it is seen at; the
// department's desks and then any free one only take in an agent whose own desk is gone or
// taken.

import type { OfficeLayout } from './layout';
import type { OfficeTileMap } from './tileMap';
import { screenPoint, type ScreenPoint } from './units';

// The desk for an agent that joins the office: the first free desk of its department's zone,
// else the first free desk of the layout; undefined when every desk is held.
export const chooseDesk = (
  layout: Pick<OfficeLayout, 'desks' | 'zones'>,
  held: ReadonlySet<string>,
  department?: string,
): string | undefined => {
  // Matched as `seatAgents` matches it: the zone's label as the tile map files it, any case.
  const key = (department ?? '').toLowerCase();
  const zone = key === '' ? undefined : layout.zones.findLast((z) => z.label.toUpperCase().toLowerCase() === key);
  const free = (id: string) => !held.has(id);
  const inZone = zone && layout.desks.find((d) => d.department === zone.label && free(d.id));
  return (inZone || layout.desks.find((d) => free(d.id)))?.id;
};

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

  for (const a of agents) if (free(a.deskId)) seat(a.id, a.deskId);
  for (const a of agents) {
    if (seated.has(a.id)) continue;
    const department = (a.department ?? '').toLowerCase();
    const desk = (department === '' ? undefined : byDepartment.get(department)?.find(free)) ?? [...seats.keys()].find(free);
    if (desk !== undefined) seat(a.id, desk);
  }
  return seated;
};
