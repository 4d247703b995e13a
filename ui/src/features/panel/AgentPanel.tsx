// One agent looked after: its identity card with editing and duplication, the shift button,
// today's totals and the Chat, Tasks and Timesheet tabs.

import { useRef, useState, type CSSProperties } from 'react';
import { formatTokensShort } from '../../util/format';
import { capitalise, statusLabel } from './format';
import { duplicateWithWriteThrough, saveIdentityEdit, type IdentityEdit } from './agentActions';
import { drawnDeskOf } from './desk';
import { quiskOff, quiskOn } from './shift';
import { useAppStore } from '../../store/appStore';
import { departmentColour, FONTS, PALETTE, statusColour } from '../../theme';
import { Button, Card, dot, Field, Heading, Text, TextArea, TextInput } from '../../kit';
import { AGENT_ROLES, AGENT_TABS, isAbsent, type AgentState, type AgentTab } from '../../types';
import { ChatTab } from './ChatTab';
import { TasksTab } from './TasksTab';
import { TimesheetCard } from './TimesheetCard';
import { Choice } from './controls';
import { chip, COMPACT_CONTROL, FILL, row, SIDE_BY_SIDE, SMALL_BUTTON } from './look';

export function AgentPanel({ agent }: { agent: AgentState }) {
  const tab = useRequestedTab();
  const shift = useShiftButton(agent);
  // The desk the office draws the agent at, which is the one it keeps unless another holds it.
  const desk = useAppStore((s) => drawnDeskOf(s.agents, s.mapmakerLayout, agent.identity.id)) ?? agent.deskId;
  return (
    <div data-panel="agent-panel" data-agent-id={agent.identity.id} style={{ padding: 16, display: 'flex', flexDirection: 'column', gap: 16 }}>
      {/* Keyed by agent: selecting another agent closes the edit form and drops its values. */}
      <IdentityCard key={agent.identity.id} agent={agent} shift={shift} />
      <Text as="div" size={12} colour={PALETTE.inkSoft} data-panel="agent-totals" style={{ display: 'flex', justifyContent: 'space-between' }}>
        <span>{formatTokensShort(agent.tokensUsedToday)} tokens</span>
        <span>${agent.costToday.toFixed(2)}</span>
        <span>Desk: {desk}</span>
      </Text>
      <div>
        <div role="tablist" style={{ display: 'flex', gap: 4, borderBottom: `1px solid ${PALETTE.wood}`, marginBottom: 12 }}>
          {AGENT_TABS.map((t) => (
            <Button
              key={t}
              variant="plain"
              role="tab"
              aria-selected={t === tab.shown}
              colour={t === tab.shown ? PALETTE.forest : PALETTE.inkSoft}
              onClick={() => tab.show(t)}
              style={{ ...tabLook, borderBottom: `2px solid ${t === tab.shown ? PALETTE.forest : 'transparent'}` }}
            >
              {t}
            </Button>
          ))}
        </div>
        {tab.shown === 'Chat' && <ChatTab agent={agent} />}
        {tab.shown === 'Tasks' && <TasksTab agent={agent} />}
        {tab.shown === 'Timesheet' && <TimesheetCard agent={agent} />}
      </div>
    </div>
  );
}

// A tab is a line of text over its underline.
const tabLook: CSSProperties = { fontSize: 12, fontWeight: 400, padding: '6px 10px', borderRadius: 0 };

// The tab on screen. It starts on the store's requested tab and follows every later request
// (also a repeated one); a click in the strip changes only what is shown.
function useRequestedTab() {
  const requests = useAppStore((s) => s.agentTabRequests);
  const requested = useAppStore((s) => s.activeAgentTab);
  const [shown, show] = useState<AgentTab>(requested);
  const [seenRequests, setSeenRequests] = useState(requests);
  if (requests !== seenRequests) {
    setSeenRequests(requests);
    show(requested);
  }
  return { shown, show };
}

interface ShiftButton {
  starting: boolean;
  stopping: boolean;
  press: () => void;
}

// One running mark each for Quisk On and Quisk Off: a second press while one runs is ignored.
function useShiftButton(agent: AgentState): ShiftButton {
  const [starting, setStarting] = useState(false);
  const [stopping, setStopping] = useState(false);
  const marks = useRef({ on: false, off: false });
  const run = async (which: 'on' | 'off', mark: (v: boolean) => void) => {
    if (marks.current[which]) return;
    marks.current[which] = true;
    mark(true);
    try {
      await (which === 'on' ? quiskOn(agent) : quiskOff(agent));
    } finally {
      marks.current[which] = false;
      mark(false);
    }
  };
  const press = () => void (isAbsent(agent.status) ? run('on', setStarting) : run('off', setStopping));
  return { starting, stopping, press };
}

const iconButton: CSSProperties = { width: 22, height: 22, padding: 0, borderRadius: 3, background: PALETTE.cream, fontSize: 12, fontWeight: 400, lineHeight: '20px' };

function IdentityCard({ agent, shift }: { agent: AgentState; shift: ShiftButton }) {
  const [form, setForm] = useState<IdentityEdit | null>(null);
  const { identity } = agent;
  if (form) return <EditForm form={form} setForm={setForm} save={() => (saveIdentityEdit(agent, form), setForm(null))} />;

  const absent = isAbsent(agent.status);
  const busy = absent ? shift.starting : shift.stopping;
  const label = absent ? (shift.starting ? 'Starting...' : 'Quisk On') : shift.stopping ? 'Stopping...' : 'Quisk Off';
  return (
    <Card as="section" data-panel="identity-card" padding={12} gap={8}>
      <div style={row(6)}>
        <Heading size={10} data-panel="agent-name" style={FILL}>
          {identity.name}
        </Heading>
        <Button
          variant="outline"
          colour={PALETTE.ink}
          title="Edit agent"
          aria-label="Edit agent"
          style={iconButton}
          onClick={() =>
            setForm({
              name: identity.name,
              title: identity.title,
              role: identity.role,
              department: identity.department,
              systemPrompt: identity.systemPrompt ?? '',
            })
          }
        >
          ✎
        </Button>
        <Button variant="outline" colour={PALETTE.ink} title="Duplicate agent" aria-label="Duplicate agent" style={iconButton} onClick={() => duplicateWithWriteThrough(agent)}>
          ⎘
        </Button>
      </div>
      <Text as="div" size={13}>
        {capitalise(identity.role)} — {identity.title}
      </Text>
      <Text as="div" size={13} style={row(6)}>
        <span style={dot(6, departmentColour(identity.department))} />
        {identity.department}
      </Text>
      <div style={row(8)}>
        <span data-panel="status-chip" style={chip(statusColour(agent.status))}>
          {statusLabel(agent.status)}
        </span>
        <Button data-panel="shift-button" colour={absent ? PALETTE.forest : PALETTE.brick} disabledColour={PALETTE.wood} disabled={busy} onClick={shift.press} style={SMALL_BUTTON}>
          {label}
        </Button>
      </div>
    </Card>
  );
}

const ROLES = AGENT_ROLES.map((r) => [r, capitalise(r)] as const);

interface EditFormProps {
  form: IdentityEdit;
  setForm: (form: IdentityEdit | null) => void;
  save: () => void;
}

function EditForm({ form, setForm, save }: EditFormProps) {
  const set = (key: keyof IdentityEdit) => (e: { target: { value: string } }) => setForm({ ...form, [key]: e.target.value });
  return (
    <Card as="section" data-panel="identity-edit" padding={12} gap={8}>
      <Field label="Name">
        <TextInput style={{ ...COMPACT_CONTROL, fontFamily: FONTS.display, fontSize: 10 }} value={form.name} onChange={set('name')} />
      </Field>
      <Field label="Title">
        <TextInput style={COMPACT_CONTROL} value={form.title} onChange={set('title')} />
      </Field>
      <Choice label="Role" value={form.role} options={ROLES} onChange={set('role')} />
      <Field label="Department">
        <TextInput style={COMPACT_CONTROL} value={form.department} onChange={set('department')} />
      </Field>
      <Field label="System Prompt">
        <TextArea style={{ ...COMPACT_CONTROL, resize: 'vertical' }} rows={3} value={form.systemPrompt} onChange={set('systemPrompt')} />
      </Field>
      <div style={SIDE_BY_SIDE}>
        <Button onClick={save} style={COMPACT_CONTROL}>
          Save
        </Button>
        <Button variant="outline" colour={PALETTE.ink} onClick={() => setForm(null)} style={COMPACT_CONTROL}>
          Cancel
        </Button>
      </div>
    </Card>
  );
}
