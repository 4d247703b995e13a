// The desk the office scene draws an agent at, for the agent panel to name.

import type { OfficeLayout } from '../../office/geom/layout';
import { seatAgents, seatPositions } from '../../office/geom/seating';
import { buildOfficeTileMap, type OfficeTileMap } from '../../office/geom/tileMap';
import type { ScreenPoint } from '../../office/geom/units';
import type { AgentMap } from '../../types';

const seatings = new WeakMap<OfficeLayout, { map: OfficeTileMap; seats: Map<string, ScreenPoint> }>();

const seatingOf = (layout: OfficeLayout) => {
  let s = seatings.get(layout);
  if (!s) {
    const map = buildOfficeTileMap(layout);
    s = { map, seats: seatPositions(map) };
    seatings.set(layout, s);
  }
  return s;
};

// The agent's seat as the scene computes it, or its own desk when it has none (the scene then
// draws it there); undefined for an agent the store does not hold.
export const drawnDeskOf = (agents: AgentMap, layout: OfficeLayout, agentId: string): string | undefined => {
  const { map, seats } = seatingOf(layout);
  const list = [...agents.values()].map((a) => ({ id: a.identity.id, department: a.identity.department, deskId: a.deskId }));
  return seatAgents(list, map, seats).get(agentId) ?? agents.get(agentId)?.deskId;
};
