// The agent's chat. A line that reads like a task becomes one; any other line is a chat
// message for an external agent and a task for a built-in one. Agent text is shown only as
// text, after sanitiseText.

import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { formatDuration, formatTimeOfDay, formatTokens } from '../../util/format';
import { sanitiseText } from '../../host/sanitise';
import { findCompletedTask, parseTaskComplete, type TaskCompleteCard as Card } from './taskComplete';
import { sendChatLine } from './work';
import { useAppStore } from '../../store/appStore';
import { FONTS, PALETTE } from '../../theme';
import { isAbsent, type AgentState, type ChatMessage } from '../../types';
import { errorText } from '../../util/errors';
import { ActionError } from '../shell/ActionError';
import { PAGE_HEIGHT, useHover } from '../../kit';

export function ChatTab({ agent }: { agent: AgentState }) {
  const [input, setInput] = useState('');
  const list = useRef<HTMLDivElement>(null);
  const { name, capabilities } = agent.identity;
  const absent = isAbsent(agent.status);
  const messages = agent.chatHistory;

  // Keyed on the newest message, so the list follows also once the oldest drops out at 200.
  const newest = messages[messages.length - 1]?.id;
  useEffect(() => {
    const el = list.current;
    if (el && newest !== undefined) el.scrollTo({ top: el.scrollHeight, behavior: 'smooth' });
  }, [newest]);

  // A failed execute_task is shown under the input, which keeps its text for another try.
  const [error, setError] = useState<string | null>(null);
  const send = () => {
    setError(null);
    sendChatLine(agent, input).then(
      (clear) => {
        if (clear) setInput('');
      },
      (e: unknown) => setError(errorText(e)),
    );
  };

  const canSend = input.trim() !== '' && !absent;
  return (
    <div data-panel="chat-tab" style={{ height: `calc(${PAGE_HEIGHT} - 320px)`, minHeight: 200, display: 'flex', flexDirection: 'column' }}>
      <div ref={list} data-panel="chat-messages" style={{ flex: 1, minHeight: 0, overflowY: 'auto', display: 'flex', flexDirection: 'column', gap: 8, paddingBottom: 8 }}>
        {messages.length === 0 ? (
          <p style={{ fontFamily: FONTS.body, fontSize: 13, color: PALETTE.inkSoft, margin: 0 }}>
            {absent ? `${name} is offline. Click "Quisk On" to start.` : `${name} is ready to chat. Type a message below.`}
          </p>
        ) : (
          messages.map((m) => <ChatLine key={m.id} message={m} agent={agent} />)
        )}
      </div>
      <div style={{ borderTop: `1px solid ${PALETTE.wood}`, paddingTop: 8 }}>
        {capabilities?.includes('read_only') ? (
          <div
            data-panel="observed-notice"
            style={{ fontFamily: FONTS.body, fontSize: 13, background: '#FFF7ED', borderLeft: '4px solid #B45309', padding: '8px 10px' }}
          >
            📡 This is an observed agent. Interact with it directly in your terminal.
          </div>
        ) : (
          <div style={{ display: 'flex', gap: 6 }}>
            <input
              data-panel="chat-input"
              value={input}
              disabled={absent}
              placeholder={absent ? `Quisk on ${name} to chat...` : 'Type a message...'}
              onChange={(e) => setInput(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter' && !e.shiftKey) {
                  e.preventDefault();
                  send();
                }
              }}
              style={{
                flex: 1,
                minWidth: 0,
                fontFamily: FONTS.body,
                fontSize: 13,
                padding: '6px 8px',
                border: `1px solid ${PALETTE.wood}`,
                borderRadius: 4,
                background: PALETTE.cream,
                color: PALETTE.ink,
                opacity: absent ? 0.5 : 1,
              }}
            />
            <button
              type="button"
              disabled={!canSend}
              onClick={send}
              style={{
                fontFamily: FONTS.body,
                fontSize: 13,
                fontWeight: 600,
                padding: '6px 12px',
                border: 'none',
                borderRadius: 4,
                color: PALETTE.cream,
                background: canSend ? PALETTE.forest : PALETTE.wood,
                cursor: canSend ? 'pointer' : 'default',
              }}
            >
              Send
            </button>
          </div>
        )}
        <ActionError error={error} onResolved={() => setError(null)} />
      </div>
    </div>
  );
}

const bubbleLabel: CSSProperties = { fontFamily: FONTS.display, fontSize: 7, color: PALETTE.inkSoft, marginBottom: 3 };
const bubbleTime: CSSProperties = { fontFamily: FONTS.body, fontSize: 11, color: PALETTE.inkSoft, marginTop: 2 };

function ChatLine({ message, agent }: { message: ChatMessage; agent: AgentState }) {
  if (message.sender === 'system') {
    const card = parseTaskComplete(message.message);
    if (card) return <TaskCompleteCard card={card} agent={agent} />;
    return (
      <div data-chat-sender="system" style={{ textAlign: 'center', fontStyle: 'italic', fontSize: 11, color: PALETTE.inkSoft, fontFamily: FONTS.body }}>
        {message.message}
      </div>
    );
  }
  const mine = message.sender === 'ceo';
  return (
    <div data-chat-sender={message.sender} style={{ display: 'flex', flexDirection: 'column', alignItems: mine ? 'flex-end' : 'flex-start' }}>
      <div style={bubbleLabel}>{mine ? 'You' : agent.identity.name}</div>
      <div
        data-panel="chat-bubble"
        style={{
          maxWidth: '85%',
          fontFamily: FONTS.body,
          fontSize: 13,
          padding: '6px 10px',
          borderRadius: 8,
          overflowWrap: 'anywhere',
          whiteSpace: 'pre-wrap',
          background: mine ? PALETTE.forest : PALETTE.parchment,
          color: mine ? PALETTE.cream : PALETTE.ink,
        }}
      >
        {mine ? message.message : sanitiseText(message.message)}
      </div>
      <div style={bubbleTime}>{formatTimeOfDay(message.timestamp)}</div>
    </div>
  );
}

function TaskCompleteCard({ card, agent }: { card: Card; agent: AgentState }) {
  const [hovered, hover] = useHover();
  const open = () => {
    const task = findCompletedTask(agent.taskHistory, card);
    if (!task) return;
    const s = useAppStore.getState();
    s.setHighlightedTaskId(task.taskId);
    s.setActiveAgentTab('Tasks');
  };
  return (
    <button
      type="button"
      data-panel="task-complete-card"
      {...hover}
      onClick={open}
      style={{
        display: 'flex',
        alignItems: 'flex-start',
        gap: 8,
        textAlign: 'left',
        padding: '8px 10px',
        border: `1px solid ${PALETTE.wood}`,
        borderRadius: 6,
        background: hovered ? '#EDE3CC' : PALETTE.parchment,
        color: PALETTE.ink,
        cursor: 'pointer',
        fontFamily: FONTS.body,
      }}
    >
      <span style={{ color: PALETTE.forest }}>✔</span>
      <span style={{ minWidth: 0 }}>
        <span style={{ display: 'block', fontWeight: 700, fontSize: 13 }}>Task completed</span>
        {/* Real blanks between the parts (a copy and a screen reader keep them); a part wraps
            only as a whole, never inside a figure. */}
        <span data-panel="task-complete-detail" style={{ display: 'block', fontSize: 12, color: PALETTE.inkSoft }}>
          <span style={{ whiteSpace: 'nowrap' }}>{formatDuration(card.duration)}</span>
          {' · '}
          <span style={{ whiteSpace: 'nowrap' }}>{formatTokens(card.tokens)} tokens</span>
          {card.title !== '' && (
            <>
              {' · '}
              <span
                style={{ display: 'inline-block', maxWidth: 140, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap', verticalAlign: 'bottom' }}
              >
                {card.title}
              </span>
            </>
          )}
        </span>
      </span>
    </button>
  );
}
