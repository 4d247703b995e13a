// Which agent of the office a registering agent stands for, and the desk a new one is given.

import type { OfficeLayout } from '../office/geom/layout';
import { chooseDesk } from '../office/geom/seating';
import { runnerSlugOf } from '../store/runnerSlugs';
import type { AgentMap } from '../types';

// The command-line hire that a registering agent is the bridge runner of: the hire of that id,
// or the hire whose slug it registers under (a runner that was not told its agent's id goes by
// the slug). Such a registration is the hire coming online, not a second agent.
export const hireOfRunner = (agents: AgentMap, reportedId: string): string | undefined => {
  if (agents.get(reportedId)?.connectionType === 'cli_agent') return reportedId;
  for (const a of agents.values()) {
    if (a.connectionType === 'cli_agent' && runnerSlugOf(a.identity) === reportedId) return a.identity.id;
  }
  return undefined;
};

// The desk for a registering agent: the one it already has while that is free and in the
// layout, else a free desk of its department, else the first free desk; undefined when every
// desk is held. The desks of every other agent count as held, those of in-app hires too, so that
// no two agents are drawn at one desk.
export const bridgeDeskFor = (
  agents: AgentMap,
  layout: Pick<OfficeLayout, 'desks' | 'zones'>,
  bridgeDesks: ReadonlyMap<string, string>,
  identity: { id: string; department?: string },
): string | undefined => {
  const held = new Set<string>();
  for (const [id, desk] of bridgeDesks) if (id !== identity.id) held.add(desk);
  for (const a of agents.values()) if (a.identity.id !== identity.id) held.add(a.deskId);
  const own = agents.get(identity.id)?.deskId ?? bridgeDesks.get(identity.id);
  if (own !== undefined && !held.has(own) && layout.desks.some((d) => d.id === own)) return own;
  return chooseDesk(layout, held, identity.department);
};
