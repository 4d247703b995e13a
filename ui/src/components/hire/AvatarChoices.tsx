// The wizard's look chooser: a plain preview and one row of choices per member. It takes the
// same inputs as the office's AvatarEditor, which can stand in its place.

import type { CSSProperties, ReactNode } from 'react';
import { AVATAR_OPTIONS, hairHex, type LabelledOption, outfitHex, skinHex } from '../../office/geom/avatarLook';
import { FONTS, PALETTE } from '../../theme';
import type { AvatarCustomisation } from '../../types';

interface Props {
  look: AvatarCustomisation;
  onChange: (look: AvatarCustomisation) => void;
}

const caption: CSSProperties = { fontFamily: FONTS.body, fontSize: 12, color: PALETTE.inkSoft, margin: '8px 0 4px' };
const row: CSSProperties = { display: 'flex', flexWrap: 'wrap', gap: 6, alignItems: 'center' };

function Swatch({ hex, title, selected, onPick }: { hex: string; title: string; selected: boolean; onPick: () => void }) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      aria-pressed={selected}
      onClick={onPick}
      style={{
        width: 24,
        height: 24,
        padding: 0,
        borderRadius: '50%',
        background: hex,
        boxSizing: 'border-box',
        border: selected ? `2px solid ${PALETTE.gold}` : `1px solid ${PALETTE.wood}`,
        transform: selected ? 'scale(1.2)' : undefined,
        cursor: 'pointer',
      }}
    />
  );
}

function Choices({ options, value, onPick }: { options: readonly LabelledOption[]; value: string; onPick: (id: string) => void }) {
  return (
    <div style={row}>
      {options.map((o) => (
        <button
          key={o.id}
          type="button"
          aria-pressed={o.id === value}
          onClick={() => onPick(o.id)}
          style={{
            fontFamily: FONTS.body,
            fontSize: 12,
            padding: '3px 8px',
            borderRadius: 4,
            cursor: 'pointer',
            background: o.id === value ? PALETTE.forest : PALETTE.parchment,
            color: o.id === value ? PALETTE.cream : PALETTE.ink,
            border: `1px solid ${o.id === value ? PALETTE.forest : PALETTE.bark}`,
          }}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <div>
      <p style={caption}>{title}</p>
      {children}
    </div>
  );
}

// Head, hair band and body in the look's colours; enough to see what the choices do.
function PlainPreview({ look }: { look: AvatarCustomisation }) {
  return (
    <div
      data-avatar-preview
      style={{
        width: 128,
        height: 160,
        margin: '0 auto',
        borderRadius: 8,
        border: `2px solid ${PALETTE.bark}`,
        background: PALETTE.parchment,
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        justifyContent: 'center',
        boxSizing: 'border-box',
      }}
    >
      <div style={{ width: 44, height: 12, borderRadius: '6px 6px 0 0', background: hairHex(look.hairColor) }} />
      <div style={{ width: 44, height: 40, borderRadius: '0 0 22px 22px', background: skinHex(look.skinTone) }} />
      <div style={{ width: 56, height: 52, marginTop: 4, borderRadius: 8, background: outfitHex(look.outfitColor) }} />
    </div>
  );
}

export function AvatarChoices({ look, onChange }: Props) {
  const set = (patch: Partial<AvatarCustomisation>) => onChange({ ...look, ...patch });
  const hairGroup = (category: 'natural' | 'anime') =>
    AVATAR_OPTIONS.hairColours
      .filter((c) => c.category === category)
      .map((c) => (
        <Swatch key={c.id} hex={c.hex} title={c.id} selected={look.hairColor === c.id} onPick={() => set({ hairColor: c.id })} />
      ));
  return (
    <div data-avatar-editor>
      <PlainPreview look={look} />
      <Section title="Skin Tone">
        <div style={row}>
          {AVATAR_OPTIONS.skinTones.map((t) => (
            <Swatch key={t.id} hex={t.hex} title={t.label} selected={look.skinTone === t.id} onPick={() => set({ skinTone: t.id })} />
          ))}
        </div>
      </Section>
      <Section title="Hair Style">
        <Choices options={AVATAR_OPTIONS.hairStyles} value={look.hairStyle} onPick={(hairStyle) => set({ hairStyle })} />
      </Section>
      <Section title="Hair Colour">
        <p style={{ ...caption, fontSize: 10, margin: '2px 0' }}>Natural</p>
        <div style={row}>{hairGroup('natural')}</div>
        <p style={{ ...caption, fontSize: 10, margin: '4px 0 2px' }}>Anime</p>
        <div style={row}>{hairGroup('anime')}</div>
      </Section>
      <Section title="Outfit">
        <Choices options={AVATAR_OPTIONS.outfits} value={look.outfitType} onPick={(outfitType) => set({ outfitType })} />
      </Section>
      <Section title="Outfit Colour">
        <div style={row}>
          {AVATAR_OPTIONS.outfitColours.map((c) => (
            <Swatch key={c.id} hex={c.hex} title={c.id} selected={look.outfitColor === c.id} onPick={() => set({ outfitColor: c.id })} />
          ))}
        </div>
      </Section>
      <Section title="Accessory">
        <Choices options={AVATAR_OPTIONS.accessories} value={look.accessory} onPick={(accessory) => set({ accessory })} />
      </Section>
    </div>
  );
}
