// One task of the Tasks tab; a click expands or collapses its output.

import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { formatCost, formatDuration, formatTokens } from '../../util/format';
import { sanitiseText } from '../../host/sanitise';
import { outputPreview, statusLabel } from './format';
import { PALETTE, TASK_STATUS_COLOURS, TASK_STATUS_ICONS } from '../../theme';
import { Text } from '../../kit';
import { CardButton } from './controls';
import { taskTitle } from '../../store/transitions';
import { chip, FILL, row, WHOLE } from './look';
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
    <CardButton
      ref={card}
      data-task-id={result.taskId}
      data-highlighted={highlighted || undefined}
      aria-expanded={expanded}
      onClick={() => setExpanded((e) => !e)}
      style={{
        display: 'block',
        width: '100%',
        padding: 10,
        border: highlighted ? `2px solid ${PALETTE.forest}` : `1px solid ${PALETTE.wood}`,
        transition: 'border 0.3s',
      }}
    >
      <span style={row(6)}>
        <span aria-hidden>{fromTable(TASK_STATUS_ICONS, result.status, '')}</span>
        <Text as="span" size={14} data-panel="task-title" style={{ ...FILL, fontWeight: 600 }}>
          {taskTitle(result)}
        </Text>
        <span data-panel="task-status" style={chip(fromTable(TASK_STATUS_COLOURS, result.status, PALETTE.inkSoft))}>
          {statusLabel(result.status)}
        </span>
      </span>
      {/* Real blanks between the figures, so a copy or a screen reader keeps them apart. */}
      <Text as="span" size={12} colour={PALETTE.inkSoft} data-panel="task-figures" style={SECOND_LINE}>
        <span style={WHOLE}>{inProgress ? `⏳ ${p}%` : formatDuration(result.duration)}</span>{' '}
        <span style={NEXT_FIGURE}>{formatTokens(result.tokensUsed)} tokens</span>{' '}
        <span style={NEXT_FIGURE}>{formatCost(result.cost)}</span>
      </Text>
      {inProgress && (
        <span style={{ display: 'block', height: 4, background: PALETTE.wood, marginTop: 6, borderRadius: 2, overflow: 'hidden' }}>
          <span data-panel="task-progress" style={{ display: 'block', height: '100%', width: `${p}%`, background: PALETTE.sky, transition: 'width 0.3s ease' }} />
        </span>
      )}
      {!inProgress && result.output !== '' && !expanded && (
        <Text as="span" size={12} colour={PALETTE.inkSoft} data-panel="task-preview" style={{ ...SECOND_LINE, overflowWrap: 'anywhere' }}>
          {outputPreview(result.output)}
        </Text>
      )}
      {expanded && result.output !== '' && (
        <Text
          as="span"
          size={12}
          data-panel="task-output"
          style={{ display: 'block', background: PALETTE.cream, padding: 8, marginTop: 6, whiteSpace: 'pre-wrap', overflowWrap: 'anywhere' }}
        >
          {sanitiseText(result.output)}
        </Text>
      )}
    </CardButton>
  );
}

// The figures and the preview under the title.
const SECOND_LINE: CSSProperties = { display: 'block', marginTop: 4 };
const NEXT_FIGURE: CSSProperties = { ...WHOLE, marginLeft: 6 };
