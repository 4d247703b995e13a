// The avatar record of an identity, read from an agent's message or a stored row.

import type { AgentConfig } from './host/hostTypes';
import { isHexColour } from './theme';
import type { AgentAvatar, AvatarCustomisation } from './types';
import { isObject } from './util/json';

export const DEFAULT_AVATAR_COLOUR = '#2D8B46';

const CUSTOMISATION_KEYS = ['skinTone', 'hairStyle', 'hairColor', 'outfitType', 'outfitColor', 'accessory'] as const;

const readCustomisation = (v: unknown): AvatarCustomisation | undefined => {
  if (!isObject(v) || !CUSTOMISATION_KEYS.every((k) => typeof v[k] === 'string')) return undefined;
  return Object.fromEntries(CUSTOMISATION_KEYS.map((k) => [k, v[k]])) as unknown as AvatarCustomisation;
};

// Absent or unusable parts fall back to the default colour and no customisation, so the
// store always holds an avatar that the scene can draw.
export const readAvatar = (v: unknown): AgentAvatar => {
  if (!isObject(v)) return { color: DEFAULT_AVATAR_COLOUR };
  const color = isHexColour(v.color) ? v.color : DEFAULT_AVATAR_COLOUR;
  const customisation = readCustomisation(v.customisation);
  return customisation ? { color, customisation } : { color };
};

// The look as the `[avatar]` table of an agent's configuration file.
export const avatarTable = (look: AvatarCustomisation): NonNullable<AgentConfig['avatar']> => ({
  skin_tone: look.skinTone,
  hair_style: look.hairStyle,
  hair_color: look.hairColor,
  outfit_type: look.outfitType,
  outfit_color: look.outfitColor,
  accessory: look.accessory,
});
