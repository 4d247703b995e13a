import { PALETTE } from '../theme';

// A thin wood line across its container, between the parts of a page or a list.
export function Divider() {
  return <hr style={{ border: 'none', borderTop: `1px solid ${PALETTE.wood}`, width: '100%', margin: 0 }} />;
}
