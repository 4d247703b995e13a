// The agent's chat. A line that reads like a task becomes one; any other line is a chat
// message for an external agent and a task for a built-in one. Agent text is shown only as
// text, after sanitiseText.

import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { formatDuration, formatTimeOfDay, formatTokens } from '../../util/format';
import { sanitiseText } from '../../host/sanitise';
import {
  findCompletedTask,
  findFailedTask,
  parseTaskComplete,
  parseTaskFailed,
  type TaskCompleteCard as Card,
  type TaskFailedCard as FailedCard,
} from './taskComplete';
import { sendChatLine } from './work';
import { useAppStore } from '../../store/appStore';
import { FONTS, PALETTE } from '../../theme';
import { isAbsent, type AgentState, type ChatMessage } from '../../types';
import { errorText } from '../../util/errors';
import { ActionError } from '../shell/ActionError';
import { Button, Notice, Text, TextInput, useHover } from '../../kit';
import { CardButton } from './controls';
import { CLIPPED, SCROLLING_COLUMN, TAB_BODY, WHOLE } from './look';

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
    <div data-panel="chat-tab" style={TAB_BODY}>
      <div ref={list} data-panel="chat-messages" style={{ ...SCROLLING_COLUMN, paddingBottom: 8 }}>
        {messages.length === 0 ? (
          <Text size={13} colour={PALETTE.inkSoft}>
            {absent ? `${name} is offline. Click "Quisk On" to start.` : `${name} is ready to chat. Type a message below.`}
          </Text>
        ) : (
          messages.map((m) => <ChatLine key={m.id} message={m} agent={agent} />)
        )}
      </div>
      <div style={{ borderTop: `1px solid ${PALETTE.wood}`, paddingTop: 8 }}>
        {capabilities?.includes('read_only') ? (
          <Notice kind="note" colour={OBSERVED} data-panel="observed-notice" style={{ background: '#FFF7ED' }}>
            📡 This is an observed agent. Interact with it directly in your terminal.
          </Notice>
        ) : (
          <div style={{ display: 'flex', gap: 6 }}>
            <TextInput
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
              style={{ flex: 1, minWidth: 0, fontSize: 13, padding: '6px 8px', opacity: absent ? 0.5 : 1 }}
            />
            <Button disabled={!canSend} disabledColour={PALETTE.wood} onClick={send} style={{ padding: '6px 12px' }}>
              Send
            </Button>
          </div>
        )}
        <ActionError error={error} onResolved={() => setError(null)} />
      </div>
    </div>
  );
}

// The edge and text of the note under an observed agent's chat.
const OBSERVED = '#B45309';

const bubbleLabel: CSSProperties = { fontFamily: FONTS.display, fontSize: 7, color: PALETTE.inkSoft, marginBottom: 3 };

function ChatLine({ message, agent }: { message: ChatMessage; agent: AgentState }) {
  if (message.sender === 'system') {
    const card = parseTaskComplete(message.message);
    if (card) return <TaskCompleteCard card={card} agent={agent} />;
    const failed = parseTaskFailed(message.message);
    if (failed) return <TaskFailedCard card={failed} agent={agent} />;
    return (
      <Text as="div" size={11} colour={PALETTE.inkSoft} data-chat-sender="system" style={{ textAlign: 'center', fontStyle: 'italic' }}>
        {message.message}
      </Text>
    );
  }
  const mine = message.sender === 'ceo';
  return (
    <div data-chat-sender={message.sender} style={{ display: 'flex', flexDirection: 'column', alignItems: mine ? 'flex-end' : 'flex-start' }}>
      <div style={bubbleLabel}>{mine ? 'You' : agent.identity.name}</div>
      <Text
        as="div"
        size={13}
        colour={mine ? PALETTE.cream : PALETTE.ink}
        data-panel="chat-bubble"
        style={{
          maxWidth: '85%',
          padding: '6px 10px',
          borderRadius: 8,
          overflowWrap: 'anywhere',
          whiteSpace: 'pre-wrap',
          background: mine ? PALETTE.forest : PALETTE.parchment,
        }}
      >
        {mine ? message.message : sanitiseText(message.message)}
      </Text>
      <Text as="div" size={11} colour={PALETTE.inkSoft} style={{ marginTop: 2 }}>
        {formatTimeOfDay(message.timestamp)}
      </Text>
    </div>
  );
}

// Shows the task in the Tasks tab.
const openTask = (taskId: string | undefined) => {
  if (taskId === undefined) return;
  const s = useAppStore.getState();
  s.setHighlightedTaskId(taskId);
  s.setActiveAgentTab('Tasks');
};

const TITLE_PART: CSSProperties = { ...CLIPPED, display: 'inline-block', maxWidth: 140, verticalAlign: 'bottom' };

// The frame of a task's card in the chat: its mark, and a click that opens the task.
function ChatTaskCard({ panel, mark, markColour, onOpen, children }: {
  panel: string;
  mark: string;
  markColour: string;
  onOpen: () => void;
  children: ReactNode;
}) {
  const [hovered, hover] = useHover();
  return (
    <CardButton
      data-panel={panel}
      {...hover}
      onClick={onOpen}
      style={{ display: 'flex', alignItems: 'flex-start', gap: 8, padding: '8px 10px', background: hovered ? '#EDE3CC' : PALETTE.parchment }}
    >
      <span style={{ color: markColour }}>{mark}</span>
      <span style={{ minWidth: 0 }}>{children}</span>
    </CardButton>
  );
}

function TaskCompleteCard({ card, agent }: { card: Card; agent: AgentState }) {
  return (
    <ChatTaskCard
      panel="task-complete-card"
      mark="✔"
      markColour={PALETTE.forest}
      onOpen={() => openTask(findCompletedTask(agent.taskHistory, card)?.taskId)}
    >
      <Text as="span" size={13} style={{ display: 'block', fontWeight: 700 }}>
        Task completed
      </Text>
      {/* Real blanks between the parts (a copy and a screen reader keep them); a part wraps
          only as a whole, never inside a figure. */}
      <Text as="span" size={12} colour={PALETTE.inkSoft} data-panel="task-complete-detail" style={{ display: 'block' }}>
        <span style={WHOLE}>{formatDuration(card.duration)}</span>
        {' · '}
        <span style={WHOLE}>{formatTokens(card.tokens)} tokens</span>
        {card.title !== '' && (
          <>
            {' · '}
            <span style={TITLE_PART}>{card.title}</span>
          </>
        )}
      </Text>
    </ChatTaskCard>
  );
}

// A failed task's card says why it failed, in the agent's words (shown only as text).
function TaskFailedCard({ card, agent }: { card: FailedCard; agent: AgentState }) {
  return (
    <ChatTaskCard
      panel="task-failed-card"
      mark="✖"
      markColour={PALETTE.brick}
      onOpen={() => openTask(findFailedTask(agent.taskHistory, card)?.taskId)}
    >
      <Text as="span" size={13} style={{ display: 'block', fontWeight: 700 }}>
        Task failed
        {card.title !== '' && (
          <>
            {' · '}
            <span style={{ ...TITLE_PART, fontWeight: 400 }}>{card.title}</span>
          </>
        )}
      </Text>
      {card.reason !== '' && (
        <Text
          as="span"
          size={12}
          colour={PALETTE.inkSoft}
          data-panel="task-failed-reason"
          style={{ display: 'block', overflowWrap: 'anywhere', whiteSpace: 'pre-wrap' }}
        >
          {sanitiseText(card.reason)}
        </Text>
      )}
    </ChatTaskCard>
  );
}
