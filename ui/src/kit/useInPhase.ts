import { type RefObject, useLayoutEffect } from 'react';

// Starts the element's CSS animations at the document timeline's origin whenever `on` turns
// true. A CSS animation starts when its element takes it, so rows that start working at
// different moments would pulse out of step, and a page of them would be drawn at every step of
// each; in step, it is drawn once a step for all of them.
export const useInPhase = (ref: RefObject<HTMLElement | null>, on: boolean) => {
  useLayoutEffect(() => {
    const element = ref.current;
    if (!on || !element || typeof element.getAnimations !== 'function') return;
    for (const animation of element.getAnimations()) animation.startTime = 0;
  }, [ref, on]);
};
