// The Hire page: one-click hires from the ready-made templates, and the way into the custom
// agent wizard (through the vault dialog when the vault is closed).

import './hire.css';
import { useEffect, useState } from 'react';
import { providerBadge, roleIcon, shortModel, VAULT_LOCKED } from './cards';
import type { HireDraft } from './draft';
import { hireFromDraft, hireFromTemplate, keyProviders } from './hireActions';
import { type AgentTemplate, HIRE_TEMPLATES, templateModel } from './templates';
import { loadDefaultModel, vaultExists, vaultIsUnlocked } from '../../host/commands';
import { useAppStore } from '../../store/appStore';
import type { DefaultModel } from '../../types';
import { PALETTE } from '../../theme';
import { Button, Card, dot, Heading, Notice, Text, Divider, MONO } from '../../kit';
import { HireWizard } from './HireWizard';
import { VaultLockedDialog } from './VaultLockedDialog';

export function HirePage() {
  const [wizardOpen, setWizardOpen] = useState(false);
  const [ollamaOnly, setOllamaOnly] = useState(false);
  const [vaultDialog, setVaultDialog] = useState(false);
  const [hiringId, setHiringId] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  // The template whose hire waits for the vault to be unlocked in the dialog.
  const [unlockFor, setUnlockFor] = useState<AgentTemplate | null>(null);
  const fallback = useDefaultModel();
  // Which keys are stored matters to the cards only where a default model may stand in.
  const [keys, setKeys] = useState<string[] | null>(null);
  const refreshKeys = () => {
    if (fallback) void keyProviders().then(setKeys, () => setKeys(null));
  };
  useEffect(refreshKeys, [fallback]);

  const openWizard = (ollama: boolean) => {
    setOllamaOnly(ollama);
    setWizardOpen(true);
  };

  const hireTemplate = async (t: AgentTemplate) => {
    setNotice(null);
    setHiringId(t.id);
    const failure = await hireFromTemplate(t, fallback);
    if (failure !== null) setNotice(failure);
    setUnlockFor(failure === VAULT_LOCKED ? t : null);
    // Another card may have been pressed meanwhile; its mark stays.
    setHiringId((current) => (current === t.id ? null : current));
  };

  const openCustom = async () => {
    try {
      if (!(await vaultExists()) || (await vaultIsUnlocked())) openWizard(false);
      else setVaultDialog(true);
    } catch {
      openWizard(false);
    }
  };

  // A failure is shown in the wizard, which stays open with its draft.
  const hireDraft = async (draft: HireDraft): Promise<string | null> => {
    setNotice(null);
    const failure = await hireFromDraft(draft);
    if (failure === null) setWizardOpen(false);
    return failure;
  };

  return (
    <div data-hire-page style={{ height: '100%', overflowY: 'auto', background: PALETTE.cream, padding: 24, boxSizing: 'border-box' }}>
      {wizardOpen ? (
        <HireWizard
          ollamaOnly={ollamaOnly}
          defaultModel={fallback}
          onComplete={hireDraft}
          onCancel={() => {
            setWizardOpen(false);
            setOllamaOnly(false);
          }}
        />
      ) : (
        <div style={{ display: 'flex', flexDirection: 'column', gap: 20 }}>
          <Heading level={1} size={16}>
            HIRE AN AGENT
          </Heading>
          {notice !== null && (
            <Notice
              kind="note"
              role="alert"
              data-hire-notice
              style={{ display: 'flex', alignItems: 'center', gap: 10, background: PALETTE.parchment }}
            >
              <span style={{ fontSize: 16 }}>⚠️</span>
              <Text as="span" data-notice-text style={{ flex: 1 }}>
                {notice}
              </Text>
              {unlockFor !== null && (
                <Button data-unlock-vault onClick={() => setVaultDialog(true)}>
                  Unlock
                </Button>
              )}
              <Button variant="plain" onClick={() => setNotice(null)}>
                dismiss
              </Button>
            </Notice>
          )}
          <div className="hire-grid">
            {HIRE_TEMPLATES.map((t) => (
              <TemplateCard
                key={t.id}
                template={t}
                model={templateModel(t, keys, fallback) ?? t}
                hiring={hiringId === t.id}
                onHire={() => void hireTemplate(t)}
              />
            ))}
          </div>
          <Divider />
          <Card edge={PALETTE.bark} gap={10} style={{ alignItems: 'flex-start' }}>
            <Heading>Want something custom?</Heading>
            <Text colour={PALETTE.inkSoft}>Build a custom agent with your own name, model, system prompt, and tools.</Text>
            <Button onClick={() => void openCustom()}>Build Custom Agent →</Button>
          </Card>
        </div>
      )}
      {vaultDialog && (
        <VaultLockedDialog
          onUnlocked={() => {
            setVaultDialog(false);
            refreshKeys();
            const waiting = unlockFor;
            setUnlockFor(null);
            if (waiting) void hireTemplate(waiting);
            else openWizard(false);
          }}
          onUseOllama={
            unlockFor
              ? undefined
              : () => {
                  setVaultDialog(false);
                  openWizard(true);
                }
          }
          onCancel={() => setVaultDialog(false)}
        />
      )}
    </div>
  );
}

// The default model of the store, else as the host keeps it (the store learns it at launch and from Settings).
function useDefaultModel(): DefaultModel | null {
  const kept = useAppStore((s) => s.defaultModel);
  const [loaded, setLoaded] = useState<DefaultModel | null>(null);
  useEffect(() => {
    if (kept === null) void loadDefaultModel().then(setLoaded, () => {});
  }, [kept]);
  return kept ?? loaded;
}

interface TemplateCardProps {
  template: AgentTemplate;
  // The model the hire uses: the template's own, or the default model in its place.
  model: DefaultModel;
  hiring: boolean;
  onHire: () => void;
}

export function TemplateCard({ template: t, model, hiring, onHire }: TemplateCardProps) {
  const badge = providerBadge(model.provider);
  return (
    <Card className="template-card" data-template={t.id} edge={PALETTE.bark} padding={16} gap={8}>
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between' }}>
        <span style={{ fontSize: 24 }}>{roleIcon(t.role)}</span>
        <span style={dot(16, t.avatarColor)} />
      </div>
      <Heading level={3} size={10}>
        {t.name}
      </Heading>
      <Text size={13} colour={PALETTE.inkSoft}>
        {t.title}
      </Text>
      <Text size={13} style={{ display: '-webkit-box', WebkitLineClamp: 2, WebkitBoxOrient: 'vertical', overflow: 'hidden' }}>
        {t.description}
      </Text>
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, marginTop: 'auto' }}>
        <Text
          as="span"
          data-provider-badge
          size={11}
          colour="#FFFFFF"
          style={{ fontWeight: 600, background: badge.colour, borderRadius: 4, padding: '2px 6px' }}
        >
          {badge.label}
        </Text>
        <Text as="span" data-model size={11} colour={PALETTE.inkSoft} style={MONO}>
          {shortModel(model.model)}
        </Text>
      </div>
      <Button disabled={hiring} style={{ width: '100%' }} onClick={onHire}>
        {hiring ? 'Hiring...' : 'Hire →'}
      </Button>
    </Card>
  );
}
