import { useState } from 'react';

// Whether the pointer is over an element, for the hover colours inline styles cannot express.
export const useHover = () => {
  const [hovered, setHovered] = useState(false);
  return [hovered, { onMouseEnter: () => setHovered(true), onMouseLeave: () => setHovered(false) }] as const;
};
