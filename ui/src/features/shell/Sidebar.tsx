// The column at the left of every page: the page navigation and the roster of agents.

import { Fragment, memo, type RefObject, useLayoutEffect, useRef, useState } from 'react';
import { heldOrder, NAV_PAGES, rosterClick, rosterRank, rosterRuns, sortRoster } from '../panel/roster';
import { useAppStore } from '../../store/appStore';
import { PALETTE, statusColour } from '../../theme';
import type { AgentStatus, AppPage } from '../../types';
import { Button, Heading, Text, dot, useHover, useInPhase } from '../../kit';
import { edgeStrip } from './TopBar';

// The sidebar's rows are buttons that read as lines of a list, not as the kit's labelled buttons.
const listRow = { textAlign: 'left', fontWeight: 400 } as const;

export function Sidebar() {
  const currentPage = useAppStore((s) => s.currentPage);
  const agents = useAppStore((s) => s.agents);
  const selectedAgentId = useAppStore((s) => s.selectedAgentId);
  // While the pointer is over the roster its rows keep their places; the order catches up when it leaves.
  const [pointerIn, setPointerIn] = useState(false);
  const held = useRef<string[]>([]);
  // Each row's run in the last drawing: held rows keep theirs, so holding re-creates no row.
  const runOf = useRef(new Map<string, string>());
  // The agent whose row had the focus when it was re-created in another run.
  const refocus = useRef<string | null>(null);
  const sorted = sortRoster([...agents.values()]);
  const roster = pointerIn ? heldOrder(held.current, sorted) : sorted;
  held.current = roster.map((a) => a.identity.id);
  const runs = rosterRuns(roster, pointerIn ? (a) => runOf.current.get(a.identity.id) ?? 'new' : (a) => String(rosterRank(a.status)));
  runOf.current = new Map(runs.flatMap((run) => run.rows.map((a) => [a.identity.id, run.key])));
  // After the rows' own effects: a row that left without coming back hands the focus to no one later.
  useLayoutEffect(() => {
    refocus.current = null;
  });
  return (
    <nav
      data-panel="sidebar"
      style={{ ...edgeStrip({ width: 220 }, PALETTE.parchment), flexDirection: 'column', borderRight: `1px solid ${PALETTE.wood}`, minHeight: 0 }}
    >
      <div style={{ padding: 8, display: 'flex', flexDirection: 'column', gap: 4 }}>
        {NAV_PAGES.map((page) => (
          <NavButton key={page} page={page} current={page === currentPage} />
        ))}
      </div>
      <hr style={{ border: 'none', borderTop: `1px solid ${PALETTE.wood}`, margin: 0, width: '100%' }} />
      <Heading size={8} colour={PALETTE.inkSoft} style={{ padding: '12px 12px 6px', lineHeight: 'normal', fontWeight: 400 }}>
        ROSTER
      </Heading>
      <div
        data-panel="roster"
        onPointerEnter={() => setPointerIn(true)}
        onPointerLeave={() => setPointerIn(false)}
        style={{ flex: 1, minHeight: 0, overflowY: 'auto', padding: '0 8px 8px' }}
      >
        {runs.map((run) => (
          <Fragment key={run.key}>
            {run.rows.map((a) => (
              <RosterRow
                key={a.identity.id}
                id={a.identity.id}
                name={a.identity.name}
                status={a.status}
                selected={a.identity.id === selectedAgentId}
                refocus={refocus}
              />
            ))}
          </Fragment>
        ))}
      </div>
    </nav>
  );
}

function NavButton({ page, current }: { page: AppPage; current: boolean }) {
  const [hovered, hover] = useHover();
  return (
    <Button
      variant="plain"
      colour={current || hovered ? PALETTE.cream : PALETTE.ink}
      {...hover}
      onClick={() => useAppStore.getState().setCurrentPage(page)}
      aria-current={current ? 'page' : undefined}
      style={{ ...listRow, fontSize: 14, padding: '8px 12px', background: current ? PALETTE.forest : hovered ? PALETTE.forestLight : 'transparent' }}
    >
      {page}
    </Button>
  );
}

// A row is drawn again only when what it shows changes: with a hundred agents, one agent's
// change would otherwise draw every row.
const RosterRow = memo(function RosterRow({
  id,
  name,
  status,
  selected,
  refocus,
}: {
  id: string;
  name: string;
  status: AgentStatus;
  selected: boolean;
  refocus: RefObject<string | null>;
}) {
  const [hovered, hover] = useHover();
  const ref = useRef<HTMLButtonElement>(null);
  const pulse = useRef<HTMLSpanElement>(null);
  useInPhase(pulse, status === 'working');
  // A row re-created in its new run takes the focus its old one had.
  useLayoutEffect(() => {
    const button = ref.current;
    if (refocus.current === id) button?.focus({ preventScroll: true });
    return () => {
      if (button !== null && button === document.activeElement) refocus.current = id;
    };
  }, [id, refocus]);
  const select = () => {
    const s = useAppStore.getState();
    const next = rosterClick(s.currentPage, s.selectedAgentId, id);
    if (next.page !== s.currentPage) s.setCurrentPage(next.page);
    s.selectAgent(next.selected);
  };
  return (
    <Button
      variant="plain"
      colour={PALETTE.ink}
      {...hover}
      ref={ref}
      onClick={select}
      data-roster-agent={id}
      aria-pressed={selected}
      style={{
        ...listRow,
        width: '100%',
        display: 'flex',
        alignItems: 'center',
        gap: 8,
        padding: '6px 8px',
        background: selected ? PALETTE.goldLight : hovered ? PALETTE.cream : 'transparent',
      }}
    >
      <span ref={pulse} className={status === 'working' ? 'pulse-dot' : undefined} style={dot(8, statusColour(status))} />
      <Text as="span" size={13} style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
        {name}
      </Text>
    </Button>
  );
});
