// Files the agent's workspace produced while the Tasks tab was open.

import { fileTypeIcon, formatFileAge, formatFileSize } from './format';
import type { WorkspaceFileEvent } from './workProducts';
import { FONTS, PALETTE } from '../../theme';

export function WorkProductsList({ products }: { products: readonly WorkspaceFileEvent[] }) {
  const now = Date.now();
  return (
    <section data-panel="work-products">
      <div style={{ fontFamily: FONTS.display, fontSize: 8, color: PALETTE.ink, margin: '8px 0 6px' }}>Work Products</div>
      {products.map((p) => (
        <div
          key={p.filePath}
          title={p.filePath}
          data-panel="work-product"
          style={{ display: 'flex', alignItems: 'center', gap: 6, fontFamily: FONTS.body, fontSize: 12, padding: '3px 0' }}
        >
          <span aria-hidden>{fileTypeIcon(p.fileName)}</span>
          <span style={{ flex: 1, minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{p.fileName}</span>
          <span style={{ color: PALETTE.inkSoft }}>{formatFileSize(p.fileSize)}</span>
          <span style={{ color: PALETTE.inkSoft }}>{formatFileAge(p.modifiedAt, now)}</span>
        </div>
      ))}
    </section>
  );
}
