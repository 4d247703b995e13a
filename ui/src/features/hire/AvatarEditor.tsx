// The swatch panel that chooses a look: the preview, then one row of choices per member.
// Each choice hands back a copy of the look with that one member replaced.
import type { CSSProperties, ReactNode } from 'react';
import { AVATAR_OPTIONS, type LabelledOption } from '../../office/geom/avatarLook';
import { PALETTE } from '../../theme';
import { bodyText, Button } from '../../kit';
import type { AvatarCustomisation } from '../../types';
import { AvatarPreview } from './AvatarPreview';

interface Props {
  look: AvatarCustomisation;
  onChange: (look: AvatarCustomisation) => void;
}

const caption: CSSProperties = { ...bodyText(12, PALETTE.inkSoft), margin: '8px 0 4px' };
const groupCaption: CSSProperties = { ...caption, fontSize: 10, margin: '4px 0 2px' };
const row: CSSProperties = { display: 'flex', flexWrap: 'wrap', gap: 6, alignItems: 'center' };

function Swatch({ hex, title, selected, onPick }: { hex: string; title: string; selected: boolean; onPick: () => void }) {
  return (
    <Button
      colour={hex}
      title={title}
      aria-label={title}
      aria-pressed={selected}
      onClick={onPick}
      style={{
        width: 24,
        height: 24,
        padding: 0,
        borderRadius: '50%',
        boxSizing: 'border-box',
        border: selected ? `2px solid ${PALETTE.gold}` : `1px solid ${PALETTE.wood}`,
        transform: selected ? 'scale(1.2)' : undefined,
      }}
    />
  );
}

function TextChoice({ option, selected, onPick }: { option: LabelledOption; selected: boolean; onPick: () => void }) {
  return (
    <Button
      colour={selected ? PALETTE.forest : PALETTE.parchment}
      textColour={selected ? PALETTE.cream : PALETTE.ink}
      aria-pressed={selected}
      onClick={onPick}
      style={{ fontSize: 12, fontWeight: 400, padding: '3px 8px', border: `1px solid ${selected ? PALETTE.forest : PALETTE.bark}` }}
    >
      {option.label}
    </Button>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <div>
      <div style={caption}>{title}</div>
      {children}
    </div>
  );
}

export function AvatarEditor({ look, onChange }: Props) {
  const set = <K extends keyof AvatarCustomisation>(key: K, value: AvatarCustomisation[K]) => onChange({ ...look, [key]: value });
  const hairGroup = (category: 'natural' | 'anime') =>
    AVATAR_OPTIONS.hairColours
      .filter((c) => c.category === category)
      .map((c) => <Swatch key={c.id} hex={c.hex} title={c.id} selected={look.hairColor === c.id} onPick={() => set('hairColor', c.id)} />);
  const texts = (options: readonly LabelledOption[], key: 'hairStyle' | 'outfitType' | 'accessory') =>
    options.map((o) => <TextChoice key={o.id} option={o} selected={look[key] === o.id} onPick={() => set(key, o.id)} />);

  return (
    <div>
      <AvatarPreview look={look} />
      <Section title="Skin Tone">
        <div style={row}>
          {AVATAR_OPTIONS.skinTones.map((t) => (
            <Swatch key={t.id} hex={t.hex} title={t.label} selected={look.skinTone === t.id} onPick={() => set('skinTone', t.id)} />
          ))}
        </div>
      </Section>
      <Section title="Hair Style">
        <div style={row}>{texts(AVATAR_OPTIONS.hairStyles, 'hairStyle')}</div>
      </Section>
      <Section title="Hair Colour">
        <div style={groupCaption}>Natural</div>
        <div style={row}>{hairGroup('natural')}</div>
        <div style={groupCaption}>Anime</div>
        <div style={row}>{hairGroup('anime')}</div>
      </Section>
      <Section title="Outfit">
        <div style={row}>{texts(AVATAR_OPTIONS.outfits, 'outfitType')}</div>
      </Section>
      <Section title="Outfit Colour">
        <div style={row}>
          {AVATAR_OPTIONS.outfitColours.map((c) => (
            <Swatch key={c.id} hex={c.hex} title={c.id} selected={look.outfitColor === c.id} onPick={() => set('outfitColor', c.id)} />
          ))}
        </div>
      </Section>
      <Section title="Accessory">
        <div style={row}>{texts(AVATAR_OPTIONS.accessories, 'accessory')}</div>
      </Section>
    </div>
  );
}
