import { useEffect, useRef, useState } from 'react';
import { testModelConnection, vaultIsUnlocked, vaultListProviders } from '../../host/commands';
import type { ProviderInfo } from '../../host/hostTypes';
import { PALETTE } from '../../theme';
import { errorText } from '../../util/errors';
import { CATALOGUE_PROVIDERS, catalogueEntry, MODEL_CATALOGUE, OLLAMA } from './catalogue';
import {
  canStartTest,
  changeProvider,
  chooseModel,
  failedTest,
  followParentProps,
  initialChoice,
  keyNotice,
  modelUnderTest,
  type PickerChoice,
  type PickerEchoes,
  type PickerReport,
  type PickerStep,
  testResultText,
  typeOllamaModel,
  withEcho,
} from './pickerSteps';
import { onVaultChange } from './vaultChanges';
import { Button, dot, Field, Notice, TextInput, textInput, MONO } from '../../kit';

// The picker's notes sit closer around their text than a standalone note.
const TIGHT_NOTE = { padding: '6px 10px' } as const;

export interface ModelPickerProps {
  provider?: string;
  model?: string;
  onSelect: (provider: string, model: string) => void;
  showConnectionTest?: boolean;
  ollamaOnly?: boolean;
}

export function ModelPicker({ provider, model, onSelect, showConnectionTest = true, ollamaOnly = false }: ModelPickerProps) {
  const [choice, setChoice] = useState<PickerChoice>(() => initialChoice(provider, model).choice);
  const [keys, setKeys] = useState<ProviderInfo[]>([]);
  const [vaultOpen, setVaultOpen] = useState(false);
  const [testing, setTesting] = useState(false);
  // The latest choice for the parent-follow effect, which must not re-run on every change.
  const current = useRef(choice);
  current.current = choice;
  const reportTo = useRef(onSelect);
  reportTo.current = onSelect;

  // What was reported and may still come back through the parent's props.
  const echoes = useRef<PickerEchoes>([]);
  const report = (r: PickerReport) => {
    if (!r) return;
    echoes.current = withEcho(echoes.current, r);
    reportTo.current(r[0], r[1]);
  };

  const apply = (step: PickerStep) => {
    current.current = step.choice;
    setChoice(step.choice);
    report(step.report);
  };

  // The latest look wins: an answer to an earlier one that comes late is dropped.
  const looks = useRef(0);
  const lookAtVault = async () => {
    const look = ++looks.current;
    let open = false;
    let list: ProviderInfo[] = [];
    try {
      open = await vaultIsUnlocked();
      if (open) list = await vaultListProviders();
    } catch {
      list = [];
    }
    if (look !== looks.current) return;
    setVaultOpen(open);
    setKeys(list);
  };

  useEffect(() => {
    report(initialChoice(provider, model).report);
    void lookAtVault();
    // Asked once per display, and again when the vault changes on this page (the key list beside
    // the picker); a vault opened in another window is not followed.
    return onVaultChange(() => void lookAtVault());
  }, []);

  const firstProps = useRef(true);
  useEffect(() => {
    if (firstProps.current) {
      firstProps.current = false;
      return;
    }
    const followed = followParentProps(current.current, echoes.current, provider, model);
    echoes.current = followed.echoes;
    apply(followed.step);
  }, [provider, model]);

  const runTest = async () => {
    if (!canStartTest(choice, keys, testing)) return;
    setTesting(true);
    apply({ choice: { ...choice, result: null }, report: null });
    let result;
    try {
      result = await testModelConnection(choice.provider, modelUnderTest(choice));
    } catch (e) {
      result = failedTest(errorText(e));
    }
    apply({ choice: { ...current.current, result }, report: null });
    setTesting(false);
  };

  const entry = catalogueEntry(choice.provider);
  const notice = keyNotice(choice.provider, vaultOpen, keys);
  const testable = canStartTest(choice, keys, testing);
  const result = choice.result;

  return (
    <div data-model-picker style={{ display: 'flex', flexDirection: 'column', gap: 10 }}>
      <Field label="Provider">
        <span style={{ position: 'relative', display: 'block', opacity: ollamaOnly ? 0.6 : 1 }}>
          <span
            style={{
              ...dot(10, entry?.colour ?? PALETTE.inkSoft),
              position: 'absolute',
              left: 10,
              top: '50%',
              transform: 'translateY(-50%)',
              pointerEvents: 'none',
            }}
          />
          <select
            aria-label="Provider"
            style={{ ...textInput, paddingLeft: 28 }}
            value={choice.provider}
            disabled={ollamaOnly}
            onChange={(e) => apply(changeProvider(current.current, e.target.value))}
          >
            {CATALOGUE_PROVIDERS.map((p) => (
              <option key={p} value={p}>
                {MODEL_CATALOGUE[p].label}
              </option>
            ))}
          </select>
        </span>
      </Field>
      {notice && (
        <Notice kind="note" role="note" colour={PALETTE.gold} style={{ ...TIGHT_NOTE, fontSize: 12, background: PALETTE.parchment }}>
          {notice}
        </Notice>
      )}
      <Field label="Model">
        {choice.provider === OLLAMA ? (
          <TextInput
            aria-label="Model"
            style={MONO}
            placeholder="e.g. llama3, codellama, mistral"
            value={choice.ollamaModel}
            onChange={(e) => apply(typeOllamaModel(current.current, e.target.value))}
          />
        ) : (
          <select
            aria-label="Model"
            style={{ ...textInput, ...MONO }}
            value={choice.model}
            onChange={(e) => apply(chooseModel(current.current, e.target.value))}
          >
            {/* A given model outside the list stays the current one until another is chosen. */}
            {entry && !entry.models.includes(choice.model) && <option value={choice.model}>{choice.model}</option>}
            {(entry?.models ?? []).map((m) => (
              <option key={m} value={m}>
                {m}
              </option>
            ))}
          </select>
        )}
      </Field>
      {showConnectionTest && (
        <div style={{ display: 'flex', flexDirection: 'column', gap: 8, alignItems: 'flex-start' }}>
          <Button colour={testable ? PALETTE.sky : PALETTE.wood} disabled={!testable} onClick={() => void runTest()}>
            {testing ? 'Testing...' : 'Test Connection'}
          </Button>
          {result && (
            <Notice
              kind="note"
              colour={result.success ? PALETTE.forest : PALETTE.brick}
              data-test-result={result.success ? 'success' : 'failure'}
              style={TIGHT_NOTE}
            >
              {result.success ? '✅' : '❌'} {testResultText(result)}
            </Notice>
          )}
        </div>
      )}
    </div>
  );
}
