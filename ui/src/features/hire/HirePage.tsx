// The Hire page: one-click hires from the ready-made templates, and the way into the custom
// agent wizard (through the vault dialog when the vault is closed).

import './hire.css';
import { useState } from 'react';
import { providerBadge, roleIcon, shortModel } from './cards';
import type { HireDraft } from './draft';
import { hireFromDraft, hireFromTemplate } from './hireActions';
import { type AgentTemplate, HIRE_TEMPLATES } from './templates';
import { vaultExists, vaultIsUnlocked } from '../../host/commands';
import { FONTS, PALETTE } from '../../theme';
import { bodyText, button, displayHeading, dot } from '../../kit';
import { HireWizard } from './HireWizard';
import { VaultLockedDialog } from './VaultLockedDialog';

export function HirePage() {
  const [wizardOpen, setWizardOpen] = useState(false);
  const [ollamaOnly, setOllamaOnly] = useState(false);
  const [vaultDialog, setVaultDialog] = useState(false);
  const [hiringId, setHiringId] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);

  const openWizard = (ollama: boolean) => {
    setOllamaOnly(ollama);
    setWizardOpen(true);
  };

  const hireTemplate = async (t: AgentTemplate) => {
    setNotice(null);
    setHiringId(t.id);
    const failure = await hireFromTemplate(t);
    if (failure !== null) setNotice(failure);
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

  const hireDraft = async (draft: HireDraft) => {
    setNotice(null);
    const failure = await hireFromDraft(draft);
    if (failure !== null) setNotice(failure);
    else setWizardOpen(false);
  };

  return (
    <div data-hire-page style={{ height: '100%', overflowY: 'auto', background: PALETTE.cream, padding: 24, boxSizing: 'border-box' }}>
      {wizardOpen ? (
        <HireWizard
          ollamaOnly={ollamaOnly}
          onComplete={(draft) => void hireDraft(draft)}
          onCancel={() => {
            setWizardOpen(false);
            setOllamaOnly(false);
          }}
        />
      ) : (
        <div style={{ display: 'flex', flexDirection: 'column', gap: 20 }}>
          <h1 style={displayHeading(16)}>HIRE AN AGENT</h1>
          {notice !== null && (
            <div
              role="alert"
              data-hire-notice
              style={{
                display: 'flex',
                alignItems: 'center',
                gap: 10,
                background: PALETTE.parchment,
                border: `1px solid ${PALETTE.gold}`,
                borderRadius: 6,
                padding: '8px 12px',
              }}
            >
              <span>⚠️</span>
              <span data-notice-text style={{ ...bodyText(14), flex: 1 }}>
                {notice}
              </span>
              <button type="button" style={button('transparent', PALETTE.inkSoft)} onClick={() => setNotice(null)}>
                dismiss
              </button>
            </div>
          )}
          <div className="hire-grid">
            {HIRE_TEMPLATES.map((t) => (
              <TemplateCard key={t.id} template={t} hiring={hiringId === t.id} onHire={() => void hireTemplate(t)} />
            ))}
          </div>
          <hr style={{ border: 'none', borderTop: `1px solid ${PALETTE.wood}`, width: '100%', margin: 0 }} />
          <div
            style={{
              background: PALETTE.parchment,
              border: `1px solid ${PALETTE.bark}`,
              borderRadius: 8,
              padding: 20,
              display: 'flex',
              flexDirection: 'column',
              gap: 10,
              alignItems: 'flex-start',
            }}
          >
            <h2 style={displayHeading(12)}>Want something custom?</h2>
            <p style={bodyText(14, PALETTE.inkSoft)}>Build a custom agent with your own name, model, system prompt, and tools.</p>
            <button type="button" style={button(PALETTE.forest)} onClick={() => void openCustom()}>
              Build Custom Agent →
            </button>
          </div>
        </div>
      )}
      {vaultDialog && (
        <VaultLockedDialog
          onUnlocked={() => {
            setVaultDialog(false);
            openWizard(false);
          }}
          onUseOllama={() => {
            setVaultDialog(false);
            openWizard(true);
          }}
          onCancel={() => setVaultDialog(false)}
        />
      )}
    </div>
  );
}

interface TemplateCardProps {
  template: AgentTemplate;
  hiring: boolean;
  onHire: () => void;
}

export function TemplateCard({ template: t, hiring, onHire }: TemplateCardProps) {
  const badge = providerBadge(t.provider);
  return (
    <div
      className="template-card"
      data-template={t.id}
      style={{
        background: PALETTE.parchment,
        border: `1px solid ${PALETTE.bark}`,
        borderRadius: 8,
        padding: 16,
        display: 'flex',
        flexDirection: 'column',
        gap: 8,
      }}
    >
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between' }}>
        <span style={{ fontSize: 24 }}>{roleIcon(t.role)}</span>
        <span style={dot(16, t.avatarColor)} />
      </div>
      <h3 style={displayHeading(10)}>{t.name}</h3>
      <p style={bodyText(13, PALETTE.inkSoft)}>{t.title}</p>
      <p
        style={{
          ...bodyText(13),
          display: '-webkit-box',
          WebkitLineClamp: 2,
          WebkitBoxOrient: 'vertical',
          overflow: 'hidden',
        }}
      >
        {t.description}
      </p>
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, marginTop: 'auto' }}>
        <span
          data-provider-badge
          style={{ ...bodyText(11, '#FFFFFF'), fontWeight: 600, background: badge.colour, borderRadius: 4, padding: '2px 6px' }}
        >
          {badge.label}
        </span>
        <span data-model style={{ fontFamily: FONTS.terminal, fontSize: 11, color: PALETTE.inkSoft }}>
          {shortModel(t.model)}
        </span>
      </div>
      <button
        type="button"
        disabled={hiring}
        style={{ ...button(PALETTE.forest, PALETTE.cream, hiring), width: '100%' }}
        onClick={onHire}
      >
        {hiring ? 'Hiring...' : 'Hire →'}
      </button>
    </div>
  );
}
