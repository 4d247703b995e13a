// The Tasks tab: every task of every agent in a column by its derived status. Cards not yet
// finished can be dragged between the Queued and In Progress columns. A column draws only the
// cards in its view and a few either side, so a board of thousands shows at once.

import { type DragEvent, type KeyboardEvent, useLayoutEffect, useMemo, useReducer, useRef, useState } from 'react';
import { acceptsDrop, BOARD_COLUMNS, boardColumns, cardDetail, isMovable, type BoardColumn as Column } from './board';
import { cardWindow } from './cardWindow';
import { useAppStore } from '../../store/appStore';
import { openTaskOfAgent } from '../panel/agentActions';
import { allTasks } from '../../store/transitions';
import { PALETTE } from '../../theme';
import { Card, dot, Text } from '../../kit';
import { DashboardHeading, dashboardDisplay } from './DashboardParts';
import type { BoardStatus, BoardTask } from '../../types';

const NO_DRAG: Record<BoardStatus, boolean> = { queued: false, in_progress: false, completed: false, failed: false };

const COLUMN_HEIGHT = 500;
const CARD_GAP = 8;
// A card of a one-line title, its agent and its detail line, until cards have been measured.
const CARD_ESTIMATE = 72;
const OVERSCAN = 6;

const cardKey = (t: BoardTask) => `${t.agentId}/${t.taskId}`;

export function TaskBoard() {
  const agents = useAppStore((s) => s.agents);
  const tasks = useMemo(() => allTasks(agents), [agents]);
  const columns = useMemo(() => boardColumns(tasks), [tasks]);
  const [dragOver, setDragOver] = useState(NO_DRAG);
  const mark = (status: BoardStatus, over: boolean) => setDragOver((d) => (d[status] === over ? d : { ...d, [status]: over }));

  const drop = (taskId: string, target: BoardStatus) => {
    if (acceptsDrop(tasks, taskId, target)) useAppStore.getState().updateTaskStatus(taskId, target);
  };

  return (
    <section data-dashboard="task-board">
      <DashboardHeading size={10}>TASK BOARD</DashboardHeading>
      <div style={{ display: 'flex', gap: 12, alignItems: 'flex-start' }}>
        {BOARD_COLUMNS.map((c) => (
          <BoardColumn key={c.status} column={c} cards={columns[c.status]} dragOver={dragOver[c.status]} onMark={mark} onDrop={drop} />
        ))}
      </div>
    </section>
  );
}

interface BoardColumnProps {
  column: Column;
  cards: BoardTask[];
  dragOver: boolean;
  onMark: (status: BoardStatus, over: boolean) => void;
  onDrop: (taskId: string, target: BoardStatus) => void;
}

function BoardColumn({ column, cards, dragOver, onMark, onDrop }: BoardColumnProps) {
  const { status, accent } = column;
  // Only the unfinished columns take a drop; elsewhere the browser's default refuses it.
  const dropHandlers = isMovable(status)
    ? {
        onDragOver: (e: DragEvent) => {
          e.preventDefault();
          e.dataTransfer.dropEffect = 'move';
          onMark(status, true);
        },
        onDragLeave: (e: DragEvent) => {
          if (!e.currentTarget.contains(e.relatedTarget as Node | null)) onMark(status, false);
        },
        onDrop: (e: DragEvent) => {
          e.preventDefault();
          onMark(status, false);
          onDrop(e.dataTransfer.getData('taskId'), status);
        },
      }
    : {};
  return (
    <div
      data-dashboard="board-column"
      data-status={status}
      data-drag-over={dragOver || undefined}
      {...dropHandlers}
      style={{
        flex: 1,
        minWidth: 0,
        minHeight: 200,
        background: PALETTE.cream,
        borderRadius: 8,
        overflow: 'hidden',
        border: dragOver ? `2px dashed ${accent}` : '2px solid transparent',
      }}
    >
      <div style={{ height: 4, background: accent }} />
      <div data-dashboard="column-heading" style={{ ...dashboardDisplay(8), padding: '10px 10px 8px' }}>
        {/* One text, so a copy or a screen reader gets the blank too. */}
        {`${column.label.toUpperCase()} (${cards.length})`}
      </div>
      <ColumnCards cards={cards} />
    </div>
  );
}

// The column's scrolled list: the drawn cards between spacers as tall as the cards left out.
function ColumnCards({ cards }: { cards: BoardTask[] }) {
  const scroller = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);
  // Measured card heights by card, kept while the column is shown.
  const heights = useRef(new Map<string, number>());
  const [scrollTop, setScrollTop] = useState(0);
  const [viewport, setViewport] = useState(COLUMN_HEIGHT);
  const [, measured] = useReducer((n: number) => n + 1, 0);

  const known = heights.current;
  let estimate = CARD_ESTIMATE;
  if (known.size > 0) {
    let sum = 0;
    for (const h of known.values()) sum += h;
    estimate = sum / known.size;
  }
  const w = cardWindow({
    count: cards.length,
    heightOf: (i) => known.get(cardKey(cards[i])),
    estimate,
    gap: CARD_GAP,
    scrollTop,
    viewport,
    overscan: OVERSCAN,
  });
  const drawn = cards.slice(w.start, w.end);

  // Drawn cards whose height differs from what the window counted draw the window again.
  useLayoutEffect(() => {
    const items = list.current?.children;
    let changed = false;
    drawn.forEach((t, i) => {
      const h = (items?.[i] as HTMLElement | undefined)?.getBoundingClientRect().height;
      if (h !== undefined && h > 0 && known.get(cardKey(t)) !== h) {
        known.set(cardKey(t), h);
        changed = true;
      }
    });
    const view = scroller.current?.clientHeight;
    if (view && view !== viewport) setViewport(view);
    if (changed) measured();
  });

  return (
    <div
      ref={scroller}
      data-dashboard="column-cards"
      onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}
      style={{ maxHeight: COLUMN_HEIGHT, overflowY: 'auto', padding: '0 8px 8px' }}
    >
      {w.before > 0 && <div style={{ height: w.before }} />}
      <div ref={list} style={{ display: 'flex', flexDirection: 'column', gap: CARD_GAP }}>
        {drawn.map((t) => (
          <BoardCard key={cardKey(t)} task={t} />
        ))}
      </div>
      {w.after > 0 && <div style={{ height: w.after }} />}
    </div>
  );
}

function BoardCard({ task }: { task: BoardTask }) {
  const movable = isMovable(task.status);
  const detail = cardDetail(task);
  const dragStart = (e: DragEvent) => {
    e.dataTransfer.setData('taskId', task.taskId);
    e.dataTransfer.setData('fromColumn', task.status);
    e.dataTransfer.effectAllowed = 'move';
  };
  // A card opens its task in the agent's panel, by pointer or from the keyboard.
  const open = () => openTaskOfAgent(task.agentId, task.taskId);
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== 'Enter' && e.key !== ' ') return;
    e.preventDefault();
    open();
  };
  return (
    <Card
      data-dashboard="board-card"
      data-task-id={task.taskId}
      role="button"
      tabIndex={0}
      onClick={open}
      onKeyDown={onKeyDown}
      draggable={movable}
      onDragStart={movable ? dragStart : undefined}
      edge={PALETTE.bark}
      padding={8}
      style={{ borderRadius: 6, cursor: movable ? 'grab' : 'pointer' }}
    >
      <Text as="div" data-dashboard="card-title" size={13} style={{ overflowWrap: 'anywhere' }}>
        {task.title}
      </Text>
      <Text as="div" data-dashboard="card-agent" size={11} style={{ display: 'flex', alignItems: 'center', gap: 6, marginTop: 4 }}>
        <span style={dot(8, task.agentColor)} />
        {task.agentName}
      </Text>
      {detail !== null && (
        <Text as="div" data-dashboard="card-detail" size={11} colour={PALETTE.inkSoft} style={{ marginTop: 4 }}>
          {detail}
        </Text>
      )}
    </Card>
  );
}
