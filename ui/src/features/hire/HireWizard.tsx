// The four-step form that composes a built-in agent. It writes nothing: the finished draft
// goes to the caller.

import { type CSSProperties, useRef, useState } from 'react';
import {
  avatarLine,
  BUDGET_LIMITS,
  type BudgetKind,
  budgetOf,
  budgetPatch,
  budgetText,
  type DraftErrors,
  type DraftState,
  HIRE_DEPARTMENTS,
  HIRE_TOOL_CHOICES,
  type HireDraft,
  LAST_STEP,
  newHireDraft,
  reviewRows,
  switchBudget,
  toggleTool,
  typedBudget,
  updateDraft,
  validateStep,
  WIZARD_STEPS,
} from './draft';
import { HIRE_ROLE_OPTIONS } from './roles';
import { PALETTE } from '../../theme';
import { Button, Card, Field, Heading, MONO, Notice, Select, Text, TextArea, TextInput, bodyText, fieldLabel, textInput } from '../../kit';
import { ModelPicker } from '../vault/ModelPicker';
import type { DefaultModel } from '../../types';
import { ActionError } from '../shell/ActionError';
import { AvatarEditor } from './AvatarEditor';

export interface HireWizardProps {
  // Answers why the hire failed, or null. The wizard takes no second press of "Create Agent"
  // until then, and shows the failure under its buttons.
  onComplete: (draft: HireDraft) => Promise<string | null>;
  onCancel: () => void;
  ollamaOnly?: boolean;
  // The user's default model, which the Model step starts on.
  defaultModel?: DefaultModel | null;
}

function FieldError({ text }: { text: string | undefined }) {
  return text ? (
    <Notice kind="line" style={{ fontSize: 12, marginTop: 4 }}>
      {text}
    </Notice>
  ) : null;
}

// The wizard's labels take the full width, so an error below a control starts at its left edge.
const BLOCK = { display: 'block' } as const;

export function HireWizard({ onComplete, onCancel, ollamaOnly = false, defaultModel = null }: HireWizardProps) {
  const [state, setState] = useState<DraftState>(() => ({ draft: newHireDraft(ollamaOnly, defaultModel), errors: {} }));
  const [step, setStep] = useState(0);
  const { draft, errors } = state;
  const update = (patch: Partial<HireDraft>) => setState((s) => updateDraft(s, patch));

  // The error map holds this step's errors alone.
  const validate = (): boolean => {
    const found: DraftErrors = validateStep(step, draft);
    setState((s) => ({ ...s, errors: found }));
    return Object.keys(found).length === 0;
  };
  // A double press on "Create Agent" used to hire the agent twice.
  const [creating, setCreating] = useState(false);
  const creatingMark = useRef(false);
  // A failed hire used to say why only on the page behind the wizard, once it was closed.
  const [failure, setFailure] = useState<string | null>(null);
  const next = () => {
    if (creatingMark.current || !validate()) return;
    if (step < LAST_STEP) {
      setStep(step + 1);
      return;
    }
    creatingMark.current = true;
    setCreating(true);
    setFailure(null);
    void onComplete(draft)
      .then(setFailure)
      .finally(() => {
        creatingMark.current = false;
        setCreating(false);
      });
  };

  return (
    <Card data-hire-wizard gap={16} style={{ maxWidth: 560, margin: '0 auto', border: `2px solid ${PALETTE.bark}` }}>
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between' }}>
        <Heading>BUILD CUSTOM AGENT</Heading>
        <Button variant="plain" onClick={onCancel}>
          Cancel
        </Button>
      </div>
      <StepIndicator current={step} onJump={setStep} />
      <div data-wizard-step={WIZARD_STEPS[step]}>
        {step === 0 && <IdentityStep draft={draft} errors={errors} update={update} />}
        {step === 1 && (
          <div>
            <ModelPicker
              provider={draft.provider}
              model={draft.model}
              onSelect={(provider, model) => update({ provider, model })}
              showConnectionTest
              ollamaOnly={ollamaOnly}
            />
            <FieldError text={errors.model} />
          </div>
        )}
        {step === 2 && <PromptStep draft={draft} update={update} />}
        {step === 3 && <BudgetStep draft={draft} update={update} />}
      </div>
      <div style={{ display: 'flex', justifyContent: 'space-between' }}>
        <Button colour={PALETTE.wood} textColour={PALETTE.ink} disabled={step === 0} onClick={() => setStep(step - 1)}>
          Back
        </Button>
        <Button disabled={creating} onClick={next}>
          {step === LAST_STEP ? 'Create Agent' : 'Next →'}
        </Button>
      </div>
      {step === LAST_STEP && <ActionError error={failure} onResolved={() => setFailure(null)} />}
    </Card>
  );
}

// A step's number in a circle; the steps ahead are not dimmed, only not pressable.
const STEP_CIRCLE: CSSProperties = { width: 24, height: 24, borderRadius: '50%', padding: 0, fontSize: 12, fontWeight: 400, opacity: 1 };

function StepIndicator({ current, onJump }: { current: number; onJump: (step: number) => void }) {
  return (
    <ol style={{ display: 'flex', alignItems: 'center', listStyle: 'none', margin: 0, padding: 0, gap: 6, flexWrap: 'wrap' }}>
      {WIZARD_STEPS.map((label, i) => {
        const done = i < current;

        return (
          <li key={label} data-step-state={done ? 'done' : i === current ? 'current' : 'later'} style={{ display: 'flex', alignItems: 'center', gap: 6 }}>
            {i > 0 && <span style={{ width: 24, height: 2, background: i <= current ? PALETTE.forest : PALETTE.wood }} />}
            <Button
              colour={done ? PALETTE.forestLight : i === current ? PALETTE.forest : PALETTE.wood}
              disabled={!done}
              style={STEP_CIRCLE}
              onClick={() => onJump(i)}
            >
              {done ? '✓' : i + 1}
            </Button>
            <Text as="span" size={12} style={{ fontWeight: i === current ? 600 : 400 }}>
              {label}
            </Text>
          </li>
        );
      })}
    </ol>
  );
}

interface StepProps {
  draft: HireDraft;
  update: (patch: Partial<HireDraft>) => void;
}

function IdentityStep({ draft, errors, update }: StepProps & { errors: DraftErrors }) {
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 12 }}>
      <div>
        <Field label="Agent Name *" style={BLOCK}>
          <TextInput
            invalid={errors.name !== undefined}
            placeholder="e.g. Ada Lovelace"
            value={draft.name}
            onChange={(e) => update({ name: e.target.value })}
          />
        </Field>
        <FieldError text={errors.name} />
      </div>
      <Field label="Role" style={BLOCK}>
        <Select value={draft.role} onChange={(e) => update({ role: e.target.value })} options={HIRE_ROLE_OPTIONS} />
      </Field>
      <Field label="Title (optional)" style={BLOCK}>
        <TextInput placeholder="e.g. Senior Data Analyst" value={draft.title} onChange={(e) => update({ title: e.target.value })} />
      </Field>
      <Field label="Department" style={BLOCK}>
        <Select value={draft.department} onChange={(e) => update({ department: e.target.value })} options={HIRE_DEPARTMENTS} />
      </Field>
      <div>
        <span style={fieldLabel}>Customise Avatar</span>
        <AvatarEditor look={draft.avatarConfig} onChange={(avatarConfig) => update({ avatarConfig })} />
      </div>
    </div>
  );
}

function PromptStep({ draft, update }: StepProps) {
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 12 }}>
      <Field label="System Prompt" style={BLOCK}>
        <TextArea
          rows={8}
          style={{ ...MONO, resize: 'vertical' }}
          placeholder="e.g. You are a helpful assistant that specialises in..."
          value={draft.systemPrompt}
          onChange={(e) => update({ systemPrompt: e.target.value })}
        />
      </Field>
      <div>
        <span style={fieldLabel}>Tools</span>
        <div style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
          {HIRE_TOOL_CHOICES.map((tool) => {
            const on = draft.tools.includes(tool.id);
            return (
              <label
                key={tool.id}
                data-tool={tool.id}
                style={{
                  display: 'flex',
                  gap: 10,
                  alignItems: 'flex-start',
                  padding: 10,
                  borderRadius: 6,
                  cursor: 'pointer',
                  background: on ? PALETTE.cream : 'transparent',
                  border: `1px solid ${on ? PALETTE.forest : PALETTE.wood}`,
                }}
              >
                <input type="checkbox" checked={on} onChange={(e) => update({ tools: toggleTool(draft.tools, tool.id, e.target.checked) })} />
                <span>
                  <Text as="span" style={{ fontWeight: 600, display: 'block' }}>
                    {tool.label}
                  </Text>
                  <Text as="span" size={12} colour={PALETTE.inkSoft}>
                    {tool.description}
                  </Text>
                </span>
              </label>
            );
          })}
        </div>
      </div>
    </div>
  );
}

// Mounted afresh each time the step is entered, so the typed-value inputs start closed.
function BudgetStep({ draft, update }: StepProps) {
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 14 }}>
      <BudgetField kind="tokens" label="Daily Token Budget" draft={draft} update={update} />
      <BudgetField kind="cost" label="Daily Cost Budget" draft={draft} update={update} />
      <div>
        <span style={fieldLabel}>Working Hours (optional)</span>
        <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
          <TextInput
            type="time"
            aria-label="Working hours start"
            value={draft.workingHoursStart}
            onChange={(e) => update({ workingHoursStart: e.target.value })}
          />
          <Text as="span" size={13}>
            to
          </Text>
          <TextInput
            type="time"
            aria-label="Working hours end"
            value={draft.workingHoursEnd}
            onChange={(e) => update({ workingHoursEnd: e.target.value })}
          />
        </div>
      </div>
      <Card data-review padding={12} style={{ background: PALETTE.cream, borderRadius: 6 }}>
        <Heading level={3} size={10} style={{ marginBottom: 8 }}>
          REVIEW
        </Heading>
        <dl style={{ display: 'grid', gridTemplateColumns: 'auto 1fr', gap: '4px 12px', margin: 0 }}>
          {reviewRows(draft).map(([label, value]) => (
            <div key={label} data-review-row={label} style={{ display: 'contents' }}>
              <dt style={bodyText(12, PALETTE.inkSoft)}>{label}</dt>
              <dd style={bodyText(12)}>{value}</dd>
            </div>
          ))}
        </dl>
        <Text data-review-avatar size={12} colour={PALETTE.inkSoft} style={{ marginTop: 8 }}>
          {avatarLine(draft.avatarConfig)}
        </Text>
      </Card>
    </div>
  );
}

function BudgetField({ kind, label, draft, update }: StepProps & { kind: BudgetKind; label: string }) {
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState('');
  const value = budgetOf(draft, kind);
  const limits = BUDGET_LIMITS[kind];
  // Set when Enter commits the typed value: focus goes back to the value, so the keyboard goes on from there.
  const refocus = useRef(false);
  const commit = () => {
    update(budgetPatch(kind, typedBudget(kind, text, value)));
    setEditing(false);
  };
  const startTyping = () => {
    setText(String(value));
    setEditing(true);
  };
  return (
    <div data-budget={kind}>
      <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center' }}>
        <span style={fieldLabel}>{label}</span>
        <label style={bodyText(12)}>
          <input type="checkbox" checked={value !== null} onChange={(e) => update(switchBudget(draft, kind, e.target.checked))} /> Set budget
        </label>
      </div>
      {value === null ? (
        <div style={{ ...textInput, color: PALETTE.inkSoft }}>Unlimited</div>
      ) : (
        // A fixed height, so that opening or closing the typed input does not move what lies
        // below it under the pointer (a press on "Back" would land elsewhere).
        <div style={{ display: 'flex', alignItems: 'center', gap: 10, height: 40 }}>
          <input
            type="range"
            aria-label={`${label} slider`}
            min={limits.min}
            max={limits.max}
            step={limits.step}
            value={Math.min(value, limits.max)}
            onChange={(e) => update(budgetPatch(kind, Number(e.target.value)))}
            style={{ flex: 1 }}
          />
          {editing ? (
            <TextInput
              type="number"
              aria-label={`${label} value`}
              autoFocus
              step={kind === 'cost' ? '0.01' : undefined}
              style={{ ...MONO, width: 120 }}
              value={text}
              onChange={(e) => setText(e.target.value)}
              onBlur={commit}
              onKeyDown={(e) => {
                if (e.key !== 'Enter') return;
                refocus.current = true;
                commit();
              }}
            />
          ) : (
            <span
              role="button"
              tabIndex={0}
              data-budget-text
              ref={(el) => {
                if (el && refocus.current) {
                  refocus.current = false;
                  el.focus();
                }
              }}
              title="Click to type a custom value"
              style={{ ...bodyText(13), ...MONO, borderBottom: `1px dashed ${PALETTE.inkSoft}`, cursor: 'text' }}
              onClick={startTyping}
              onKeyDown={(e) => {
                if (e.key !== 'Enter' && e.key !== ' ') return;
                e.preventDefault();
                startTyping();
              }}
            >
              {budgetText(kind, value)}
            </span>
          )}
        </div>
      )}
    </div>
  );
}
