// One task of the Tasks tab; a click expands or collapses its output.

import { useEffect, useRef, useState } from 'react';
import { formatCost, formatDuration, formatTokens } from '../../util/format';
import { sanitiseText } from '../../host/sanitise';
import { outputPreview, statusLabel } from './format';
import { FONTS, PALETTE, TASK_STATUS_COLOURS, TASK_STATUS_ICONS } from '../../theme';
import type { TaskResult } from '../../types';

const HIGHLIGHT_MS = 2000;

const fromTable = (table: Readonly<Record<string, string>>, key: string, fallback: string) =>
  Object.prototype.hasOwnProperty.call(table, key) ? table[key] : fallback;

interface TaskCardProps {
  result: TaskResult;
  progress?: number;
  highlighted: boolean;
  onHighlightSeen: () => void;
}

export function TaskCard({ result, progress, highlighted, onHighlightSeen }: TaskCardProps) {
  const [expanded, setExpanded] = useState(false);
  const card = useRef<HTMLButtonElement>(null);
  const seen = useRef(onHighlightSeen);
  seen.current = onHighlightSeen;

  // A highlighted card opens and comes into view; the highlight counts as seen after 2 s
  // unless it ends, or the card goes, before then.
  useEffect(() => {
    if (!highlighted) return;
    setExpanded(true);
    card.current?.scrollIntoView({ behavior: 'smooth', block: 'nearest' });
    const timer = setTimeout(() => seen.current(), HIGHLIGHT_MS);
    return () => clearTimeout(timer);
  }, [highlighted]);

  const inProgress = result.status === 'in_progress';
  const p = progress ?? 0;
  return (
    <button
      ref={card}
      type="button"
      data-task-id={result.taskId}
      data-highlighted={highlighted || undefined}
      aria-expanded={expanded}
      onClick={() => setExpanded((e) => !e)}
      style={{
        display: 'block',
        width: '100%',
        textAlign: 'left',
        padding: 10,
        borderRadius: 6,
        cursor: 'pointer',
        background: PALETTE.parchment,
        color: PALETTE.ink,
        border: highlighted ? `2px solid ${PALETTE.forest}` : `1px solid ${PALETTE.wood}`,
        transition: 'border 0.3s',
        fontFamily: FONTS.body,
      }}
    >
      <span style={{ display: 'flex', alignItems: 'center', gap: 6 }}>
        <span aria-hidden>{fromTable(TASK_STATUS_ICONS, result.status, '')}</span>
        <span data-panel="task-title" style={{ flex: 1, minWidth: 0, fontSize: 14, fontWeight: 600, overflowWrap: 'anywhere' }}>
          {result.title || result.taskId}
        </span>
        <span
          data-panel="task-status"
          style={{ fontSize: 11, padding: '2px 8px', borderRadius: 10, color: PALETTE.cream, background: fromTable(TASK_STATUS_COLOURS, result.status, PALETTE.inkSoft) }}
        >
          {statusLabel(result.status)}
        </span>
      </span>
      {/* Real blanks between the figures, so a copy or a screen reader keeps them apart. */}
      <span data-panel="task-figures" style={{ display: 'block', fontSize: 12, color: PALETTE.inkSoft, marginTop: 4 }}>
        <span style={{ whiteSpace: 'nowrap' }}>{inProgress ? `⏳ ${p}%` : formatDuration(result.duration)}</span>{' '}
        <span style={{ whiteSpace: 'nowrap', marginLeft: 6 }}>{formatTokens(result.tokensUsed)} tokens</span>{' '}
        <span style={{ whiteSpace: 'nowrap', marginLeft: 6 }}>{formatCost(result.cost)}</span>
      </span>
      {inProgress && (
        <span style={{ display: 'block', height: 4, background: PALETTE.wood, marginTop: 6, borderRadius: 2, overflow: 'hidden' }}>
          <span data-panel="task-progress" style={{ display: 'block', height: '100%', width: `${p}%`, background: PALETTE.sky, transition: 'width 0.3s ease' }} />
        </span>
      )}
      {!inProgress && result.output !== '' && !expanded && (
        <span data-panel="task-preview" style={{ display: 'block', fontSize: 12, color: PALETTE.inkSoft, marginTop: 4, overflowWrap: 'anywhere' }}>
          {outputPreview(result.output)}
        </span>
      )}
      {expanded && result.output !== '' && (
        <span
          data-panel="task-output"
          style={{ display: 'block', background: PALETTE.cream, padding: 8, marginTop: 6, fontSize: 12, whiteSpace: 'pre-wrap', overflowWrap: 'anywhere' }}
        >
          {sanitiseText(result.output)}
        </span>
      )}
    </button>
  );
}
