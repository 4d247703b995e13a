// Draws an agent's figure into a container: sprite layers for the office, vector shapes for
// the preview.
import { Container, Sprite } from 'pixi.js';
import type { AvatarCustomisation } from '../../types';
import { AVATAR_SPRITE_SCALE, avatarLayers, vectorAvatarShapes } from '../geom/avatarLook';
import { recolourSprite, spriteOrNone } from './avatarSprites';
import { shapesGraphics } from './shapes';

// Adds the figure's layers, bottom first; a missing sprite leaves its fallback shape (or
// nothing). Sprites must have been preloaded: nothing here waits.
export const composeAvatar = (
  container: Container,
  agentId: string,
  expression: string,
  customisation?: AvatarCustomisation,
): void => {
  for (const layer of avatarLayers(agentId, expression, customisation)) {
    const texture = layer.path === null ? null : spriteOrNone(layer.path);
    if (!texture) {
      if (layer.fallback.length > 0) container.addChild(shapesGraphics(layer.fallback));
      continue;
    }
    const tinted = layer.recolour !== undefined ? recolourSprite(texture, layer.path!, layer.recolour) : null;
    const sprite = new Sprite(tinted ?? texture);
    sprite.anchor.set(layer.anchor[0], layer.anchor[1]);
    sprite.scale.set(AVATAR_SPRITE_SCALE);
    sprite.position.set(0, layer.y);
    container.addChild(sprite);
  }
};

export const drawVectorAvatar = (container: Container, customisation?: AvatarCustomisation, scale = 1): void => {
  container.addChild(shapesGraphics(vectorAvatarShapes(customisation, scale)));
};
