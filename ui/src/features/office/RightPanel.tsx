// The column at the right of the Office page: the selected agent's panel, else the feed.

import { useAppStore } from '../../store/appStore';
import { PALETTE } from '../../theme';
import { ActivityFeed } from './ActivityFeed';
import { AgentPanel } from '../panel/AgentPanel';

export function RightPanel() {
  const agent = useAppStore((s) => (s.selectedAgentId === null ? undefined : s.agents.get(s.selectedAgentId)));
  return (
    <aside
      data-panel="right-panel"
      style={{
        width: 300,
        flexShrink: 0,
        overflowY: 'auto',
        background: PALETTE.cream,
        borderLeft: `1px solid ${PALETTE.wood}`,
        boxSizing: 'border-box',
      }}
    >
      {agent ? <AgentPanel agent={agent} /> : <ActivityFeed />}
    </aside>
  );
}
