// The office's activity, newest first. An entry opens its agent on the fitting tab.

import type { KeyboardEvent } from 'react';
import { activityIcon, afterName } from '../panel/activity';
import { openAgentFromActivity } from '../panel/agentActions';
import { formatActivityAge } from '../panel/format';
import { useAppStore } from '../../store/appStore';
import { PALETTE } from '../../theme';
import type { ActivityEntry } from '../../types';
import { Heading, Text, useHover } from '../../kit';

export function ActivityFeed() {
  const feed = useAppStore((s) => s.activityFeed);
  // Ages are taken when the feed is drawn; no timer draws it again.
  const now = Date.now();
  return (
    <section data-panel="activity-feed" style={{ padding: 16 }}>
      <Heading size={10} colour={PALETTE.inkSoft} style={{ margin: '0 0 12px', fontWeight: 400, lineHeight: 'normal' }}>
        ACTIVITY
      </Heading>
      {feed.length === 0 ? (
        <Text size={13} colour={PALETTE.inkSoft}>
          No activity yet
        </Text>
      ) : (
        feed.map((entry) => <FeedEntry key={entry.id} entry={entry} now={now} />)
      )}
    </section>
  );
}

function FeedEntry({ entry, now }: { entry: ActivityEntry; now: number }) {
  const [hovered, hover] = useHover();
  const open = () => openAgentFromActivity(entry);
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== 'Enter' && e.key !== ' ') return;
    e.preventDefault();
    open();
  };
  return (
    <Text
      as="div"
      size={13}
      role="button"
      tabIndex={0}
      data-activity-type={entry.type}
      {...hover}
      onClick={open}
      onKeyDown={onKeyDown}
      style={{
        display: 'flex',
        gap: 8,
        padding: '6px 8px',
        borderRadius: 4,
        cursor: 'pointer',
        background: hovered ? PALETTE.parchment : 'transparent',
      }}
    >
      <span aria-hidden>{activityIcon(entry.type)}</span>
      <span style={{ minWidth: 0, overflowWrap: 'anywhere' }}>
        <span style={{ fontWeight: 700 }}>{entry.agentName}</span>
        <span style={{ color: PALETTE.inkSoft }}>{afterName(entry.agentName, entry.message)}</span>
        <span style={{ display: 'block', fontSize: 11, color: PALETTE.inkSoft }}>{formatActivityAge(entry.timestamp, now)}</span>
      </span>
    </Text>
  );
}
