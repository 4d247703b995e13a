// The column at the left of every page: the page navigation and the roster of agents.

import { NAV_PAGES, sortRoster } from '../panel/roster';
import { useAppStore } from '../../store/appStore';
import { FONTS, PALETTE, statusColour } from '../../theme';
import type { AgentState, AppPage } from '../../types';
import { useHover } from '../../kit';

export function Sidebar() {
  const currentPage = useAppStore((s) => s.currentPage);
  const agents = useAppStore((s) => s.agents);
  const selectedAgentId = useAppStore((s) => s.selectedAgentId);
  const roster = sortRoster([...agents.values()]);
  return (
    <nav
      data-panel="sidebar"
      style={{
        width: 220,
        flexShrink: 0,
        display: 'flex',
        flexDirection: 'column',
        background: PALETTE.parchment,
        borderRight: `1px solid ${PALETTE.wood}`,
        minHeight: 0,
      }}
    >
      <div style={{ padding: 8, display: 'flex', flexDirection: 'column', gap: 4 }}>
        {NAV_PAGES.map((page) => (
          <NavButton key={page} page={page} current={page === currentPage} />
        ))}
      </div>
      <hr style={{ border: 'none', borderTop: `1px solid ${PALETTE.wood}`, margin: 0, width: '100%' }} />
      <div style={{ fontFamily: FONTS.display, fontSize: 8, color: PALETTE.inkSoft, padding: '12px 12px 6px' }}>ROSTER</div>
      <div data-panel="roster" style={{ flex: 1, minHeight: 0, overflowY: 'auto', padding: '0 8px 8px' }}>
        {roster.map((a) => (
          <RosterRow key={a.identity.id} agent={a} selected={a.identity.id === selectedAgentId} />
        ))}
      </div>
    </nav>
  );
}

function NavButton({ page, current }: { page: AppPage; current: boolean }) {
  const [hovered, hover] = useHover();
  const background = current ? PALETTE.forest : hovered ? PALETTE.forestLight : 'transparent';
  return (
    <button
      type="button"
      {...hover}
      onClick={() => useAppStore.getState().setCurrentPage(page)}
      aria-current={current ? 'page' : undefined}
      style={{
        textAlign: 'left',
        fontFamily: FONTS.body,
        fontSize: 14,
        padding: '8px 12px',
        border: 'none',
        borderRadius: 4,
        cursor: 'pointer',
        background,
        color: current || hovered ? PALETTE.cream : PALETTE.ink,
      }}
    >
      {page}
    </button>
  );
}

function RosterRow({ agent, selected }: { agent: AgentState; selected: boolean }) {
  const [hovered, hover] = useHover();
  const id = agent.identity.id;
  const select = () => {
    const s = useAppStore.getState();
    // A second click on the selected agent clears the selection; the page stays.
    s.selectAgent(s.selectedAgentId === id ? null : id);
  };
  return (
    <button
      type="button"
      {...hover}
      onClick={select}
      data-roster-agent={id}
      aria-pressed={selected}
      style={{
        width: '100%',
        display: 'flex',
        alignItems: 'center',
        gap: 8,
        padding: '6px 8px',
        border: 'none',
        borderRadius: 4,
        cursor: 'pointer',
        textAlign: 'left',
        background: selected ? PALETTE.goldLight : hovered ? PALETTE.cream : 'transparent',
        color: PALETTE.ink,
      }}
    >
      <span
        className={agent.status === 'working' ? 'pulse-dot' : undefined}
        style={{ width: 8, height: 8, borderRadius: '50%', flexShrink: 0, background: statusColour(agent.status) }}
      />
      <span style={{ fontFamily: FONTS.body, fontSize: 13, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
        {agent.identity.name}
      </span>
    </button>
  );
}
