// The office layout editor. Every edit changes a working copy of the store's layout; Save
// sends it to the host and makes it the store's layout, Reset goes back to the default.
import { useEffect, useRef, useState, type CSSProperties, type KeyboardEvent, type MouseEvent, type ReactNode } from 'react';
import { resetOfficeLayout, saveOfficeLayout } from '../../host/commands';
import { DEFAULT_OFFICE_LAYOUT, deskFootprint, type OfficeLayout } from '../../office/geom/layout';
import {
  MAPMAKER_CELL as CELL,
  MAPMAKER_DEPARTMENTS,
  MAX_DESKS,
  ZONE_COLOUR_CHOICES,
  addDeskAt,
  addZone,
  cellClass,
  deepCopyLayout,
  deleteAt,
  firstZoneAt,
  gridCells,
  hitTest,
  isZoneRectLargeEnough,
  makeZone,
  moveDesk,
  movePunchQuisk,
  rectBetween,
  removeZone,
  setDeskDepartment,
  stepCell,
  type CellClass,
  type CellRect,
  type Hit,
} from '../../office/geom/mapmaker';
import { screenPoint, screenToTile, tilePoint, type TilePoint } from '../../office/geom/units';
import { useAppStore } from '../../store/appStore';
import { FONTS, PALETTE, withAlpha } from '../../theme';
import { nowIso } from '../../util/time';
import { Button, type ButtonProps, Card, Dialog, Field, fieldLabel, Heading, Notice, Text, TextInput } from '../../kit';

type Tool = 'select' | 'addDesk' | 'addZone' | 'delete';
type SaveState = 'idle' | 'saving' | 'saved' | 'error';

interface Drag {
  target: Extract<Hit, { kind: 'desk' } | { kind: 'punch' }>;
  start: TilePoint;
  cell: TilePoint;
}
interface ZoneDrag {
  start: TilePoint;
  current: TilePoint;
}
interface ZoneDialog {
  rect: CellRect;
  label: string;
  color: string;
}

const HINTS: Record<Tool, string> = {
  select: 'Click to select. Drag desks or punch quisk to move. Right-click to delete.',
  addDesk: 'Click an empty floor cell to place a new desk.',
  addZone: 'Click and drag to define a zone rectangle (min 2×2).',
  delete: 'Click a desk or zone to remove it.',
};

const CELL_COLOURS: Record<CellClass, string> = {
  wall: PALETTE.parchment,
  desk: PALETTE.wood,
  chair: PALETTE.bark,
  punch: PALETTE.bark,
  carpet: PALETTE.forest,
  floor: PALETTE.cream,
};

const SAVED_MS = 2000;
const ERROR_MS = 3000;

const sameHit = (a: Hit | null, b: Hit | null) =>
  a !== null && b !== null && a.kind === b.kind && (a.kind === 'punch' || a.id === (b as { id: string }).id);

const inRect = ([col, row]: TilePoint, r: CellRect) => col >= r.x && col < r.x + r.width && row >= r.y && row < r.y + r.height;

const footprintHolds = (x: number, y: number, [col, row]: TilePoint) =>
  deskFootprint(x, y).some((c) => c.x === col && c.y === row);

const cursorFor = (tool: Tool, cls: CellClass): string => {
  if (tool === 'addDesk' && cls === 'floor') return 'crosshair';
  if (tool === 'addZone') return 'crosshair';
  if (tool === 'delete' && (cls === 'desk' || cls === 'chair')) return 'pointer';
  if (cls === 'desk' || cls === 'chair' || cls === 'punch') return 'grab';
  return 'default';
};

// The grid scrolls inside a box that fits the window, so both its scroll bars are in view once the
// box is (at the smallest window the grid is larger than the page shows).
const GRID_VIEW: CSSProperties = { maxWidth: '100%', maxHeight: 'calc(100vh - 160px)', overflow: 'auto', boxSizing: 'border-box' };

// The editor's tool strip and its item panels: a low parchment strip with a wood edge.
const STRIP: CSSProperties = { display: 'flex', alignItems: 'center', borderRadius: 4 };

export function OfficeMapmaker() {
  const setMapmakerLayout = useAppStore((s) => s.setMapmakerLayout);
  const [layout, setLayout] = useState<OfficeLayout>(() => deepCopyLayout(useAppStore.getState().mapmakerLayout));
  const [tool, setTool] = useState<Tool>('select');
  const [selection, setSelection] = useState<Hit | null>(null);
  const [drag, setDrag] = useState<Drag | null>(null);
  const [zoneDrag, setZoneDrag] = useState<ZoneDrag | null>(null);
  const [saveState, setSaveState] = useState<SaveState>('idle');
  const [dialog, setDialog] = useState<ZoneDialog | null>(null);
  const gridRef = useRef<HTMLDivElement>(null);
  const timerRef = useRef<number | undefined>(undefined);
  const rightPressDeleted = useRef(false);
  // The keyboard's cell, drawn while the grid has focus.
  const [cursor, setCursor] = useState<TilePoint | null>(null);
  const [gridFocused, setGridFocused] = useState(false);

  useEffect(() => () => window.clearTimeout(timerRef.current), []);

  // A release outside the grid ends a drag without moving anything.
  useEffect(() => {
    if (!drag && !zoneDrag) return;
    const end = () => {
      setDrag(null);
      setZoneDrag(null);
    };
    window.addEventListener('mouseup', end);
    return () => window.removeEventListener('mouseup', end);
  }, [drag, zoneDrag]);

  const edit = (next: OfficeLayout) => setLayout({ ...next, modifiedAt: nowIso() });

  const showSaveState = (state: SaveState, backToIdleMs?: number) => {
    window.clearTimeout(timerRef.current);
    setSaveState(state);
    if (backToIdleMs !== undefined) timerRef.current = window.setTimeout(() => setSaveState('idle'), backToIdleMs);
  };

  const cellOf = (e: MouseEvent): TilePoint | null => {
    const box = gridRef.current!.getBoundingClientRect();
    return screenToTile(screenPoint(e.clientX - box.left, e.clientY - box.top), CELL, layout.gridWidth, layout.gridHeight);
  };

  const deleteCell = (cell: TilePoint) => {
    const done = deleteAt(layout, cell);
    if (!done) return;
    edit(done.layout);
    if (sameHit(done.removed, selection)) setSelection(null);
  };

  const chooseTool = (next: Tool) => {
    setTool(next);
    if (next === 'select') setZoneDrag(null);
    else setSelection(null);
  };

  // A left press on `cell`, by the pointer or by Enter or Space.
  const pressAt = (cell: TilePoint) => {
    if (tool === 'delete') {
      deleteCell(cell);
    } else if (tool === 'addDesk') {
      const added = addDeskAt(layout, cell);
      if (!added) return;
      edit(added.layout);
      setSelection({ kind: 'desk', id: added.id });
      setTool('select');
    } else if (tool === 'addZone') {
      setZoneDrag({ start: cell, current: cell });
    } else {
      const hit = hitTest(layout, cell);
      setSelection(hit);
      if (hit && hit.kind !== 'zone') setDrag({ target: hit, start: cell, cell });
    }
  };

  const onMouseDown = (e: MouseEvent) => {
    const cell = cellOf(e);
    rightPressDeleted.current = false;
    if (!cell) return;
    if (e.button === 2) {
      rightPressDeleted.current = true;
      deleteCell(cell);
      return;
    }
    if (e.button !== 0) return;
    pressAt(cell);
  };

  // The context-menu gesture deletes like a right press, but one press deletes one item.
  const onContextMenu = (e: MouseEvent) => {
    e.preventDefault();
    if (rightPressDeleted.current) {
      rightPressDeleted.current = false;
      return;
    }
    const cell = cellOf(e);
    if (cell) deleteCell(cell);
  };

  const moveTo = (cell: TilePoint) => {
    if (zoneDrag && tool === 'addZone') setZoneDrag({ ...zoneDrag, current: cell });
    else if (drag) setDrag({ ...drag, cell });
  };

  const onMouseMove = (e: MouseEvent) => {
    const cell = cellOf(e);
    if (cell) moveTo(cell);
  };

  // The release that ends a press; `cell` is null off the grid.
  const releaseAt = (cell: TilePoint | null) => {
    if (tool === 'addZone' && zoneDrag) {
      if (cell) {
        const rect = rectBetween(zoneDrag.start, cell);
        if (isZoneRectLargeEnough(rect)) setDialog({ rect, label: '', color: PALETTE.gold });
      }
      setZoneDrag(null);
      return;
    }
    // A press and release on one cell only selects: the desk's left cell would otherwise jump
    // to wherever on the desk it was clicked.
    if (drag && cell && !(cell[0] === drag.start[0] && cell[1] === drag.start[1])) {
      const moved = drag.target.kind === 'desk' ? moveDesk(layout, drag.target.id, cell) : movePunchQuisk(layout, cell);
      if (moved) edit(moved);
    }
    setDrag(null);
  };

  const onMouseUp = (e: MouseEvent) => releaseAt(cellOf(e));

  // The keyboard works the grid as the pointer does: the arrows move a cursor cell, Enter or Space
  // presses there and, while a desk is carried or a zone drawn, releases there; Delete removes
  // what lies there and Escape drops what is carried.
  // Until the keys move it, the cursor starts on the punch quisk.
  const keyCell = cursor ?? tilePoint(layout.punchQuisk.gridX, layout.punchQuisk.gridY);
  const onKeyDown = (e: KeyboardEvent) => {
    const at = keyCell;
    const next = stepCell(at, e.key, layout.gridWidth, layout.gridHeight);
    if (next) {
      setCursor(next);
      moveTo(next);
    } else if (e.key === 'Enter' || e.key === ' ') {
      if (drag || zoneDrag) releaseAt(at);
      else pressAt(at);
    } else if (e.key === 'Delete' || e.key === 'Backspace') {
      deleteCell(at);
    } else if (e.key === 'Escape' && (drag || zoneDrag)) {
      setDrag(null);
      setZoneDrag(null);
    } else {
      return;
    }
    e.preventDefault();
    if (!next) setCursor(at);
  };

  const save = async () => {
    if (layout.desks.length === 0) return;
    showSaveState('saving');
    const next = { ...layout, modifiedAt: nowIso() };
    try {
      await saveOfficeLayout(JSON.stringify(next));
      setLayout(next);
      setMapmakerLayout(next);
      showSaveState('saved', SAVED_MS);
    } catch {
      showSaveState('error', ERROR_MS);
    }
  };

  const reset = async () => {
    try {
      await resetOfficeLayout();
      const fresh = { ...deepCopyLayout(DEFAULT_OFFICE_LAYOUT), modifiedAt: nowIso() };
      setLayout(fresh);
      setMapmakerLayout(fresh);
      setSelection(null);
      showSaveState('idle');
    } catch {
      showSaveState('error', ERROR_MS);
    }
  };

  const createZone = () => {
    if (!dialog || dialog.label.trim() === '') return;
    edit(addZone(layout, makeZone(dialog.label, dialog.rect, dialog.color, Date.now())));
    setDialog(null);
    setTool('select');
  };

  const selectedDesk = selection?.kind === 'desk' ? layout.desks.find((d) => d.id === selection.id) : undefined;
  const selectedZone = selection?.kind === 'zone' ? layout.zones.find((z) => z.id === selection.id) : undefined;
  const zoneDragRect = zoneDrag ? rectBetween(zoneDrag.start, zoneDrag.current) : null;
  const atMax = layout.desks.length >= MAX_DESKS;

  const isSelectedCell = (cell: TilePoint) =>
    (selectedDesk && footprintHolds(selectedDesk.gridX, selectedDesk.gridY, cell)) ||
    (selection?.kind === 'punch' && cell[0] === layout.punchQuisk.gridX && cell[1] === layout.punchQuisk.gridY);

  const toolButton = (t: Tool, text: string, activeColour: string, disabled = false) => (
    <MapButton
      disabled={disabled}
      onClick={() => chooseTool(t)}
      colour={tool === t ? activeColour : PALETTE.cream}
      textColour={tool === t ? PALETTE.cream : PALETTE.ink}
      style={disabled ? { opacity: 0.5, cursor: 'not-allowed' } : undefined}
    >
      {text}
    </MapButton>
  );

  const saveLabel = saveState === 'saving' ? 'Saving...' : saveState === 'saved' ? 'Saved!' : 'Save';

  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 10, padding: 12, color: PALETTE.ink }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
        <Heading size={12} style={{ flex: 1, lineHeight: 'normal' }}>
          Office Mapmaker
        </Heading>
        <MapButton
          onClick={() => void save()}
          disabled={saveState === 'saving'}
          colour={PALETTE.forest}
          style={saveState === 'saving' ? { opacity: 0.7, cursor: 'wait' } : undefined}
        >
          {saveLabel}
        </MapButton>
        <MapButton onClick={() => void reset()} colour={PALETTE.parchment} textColour={PALETTE.ink}>
          Reset to Default
        </MapButton>
      </div>

      <Card padding={6} style={{ ...STRIP, gap: 6 }}>
        {toolButton('select', 'Select', PALETTE.forest)}
        {toolButton('addDesk', '+ Desk', PALETTE.sky, atMax)}
        {toolButton('addZone', '+ Zone', PALETTE.royal)}
        {toolButton('delete', 'Delete Mode', PALETTE.brick)}
        <span style={{ marginLeft: 'auto', fontFamily: FONTS.display, fontSize: 8 }}>
          {layout.desks.length}/{MAX_DESKS} desks
        </span>
      </Card>

      <Text size={12} colour={PALETTE.inkSoft}>
        {HINTS[tool]}
      </Text>

      <div data-mapmaker-view style={{ ...GRID_VIEW, border: `2px solid ${PALETTE.bark}`, alignSelf: 'flex-start', userSelect: 'none' }}>
        <div
          ref={gridRef}
          data-mapmaker-grid=""
          tabIndex={0}
          role="application"
          aria-label="Office layout. Arrow keys move the cursor; Enter or Space acts on its cell; Delete removes what is there."
          onKeyDown={onKeyDown}
          onFocus={() => setGridFocused(true)}
          onBlur={() => setGridFocused(false)}
          onMouseDown={onMouseDown}
          onMouseMove={onMouseMove}
          onMouseUp={onMouseUp}
          onContextMenu={onContextMenu}
          style={{ position: 'relative', width: layout.gridWidth * CELL, height: layout.gridHeight * CELL }}
        >
          {gridCells(layout).map((cell) => {
            const cls = cellClass(layout, cell);
            const zone = cls === 'floor' || cls === 'carpet' ? firstZoneAt(layout, cell) : undefined;
            const dragged = drag?.target.kind === 'desk' && footprintHolds(drag.cell[0], drag.cell[1], cell);
            const inZoneDrag = zoneDragRect !== null && inRect(cell, zoneDragRect);
            const monitor = layout.desks.some((d) => d.gridX === cell[0] && d.gridY === cell[1]);
            return (
              <div
                key={`${cell[0]},${cell[1]}`}
                style={{
                  position: 'absolute',
                  left: cell[0] * CELL,
                  top: cell[1] * CELL,
                  width: CELL,
                  height: CELL,
                  boxSizing: 'border-box',
                  background: CELL_COLOURS[cls],
                  borderRight: `1px solid ${withAlpha(PALETTE.wood, 0.2)}`,
                  borderBottom: `1px solid ${withAlpha(PALETTE.wood, 0.2)}`,
                  cursor: cursorFor(tool, cls),
                }}
              >
                {zone && <Fill colour={withAlpha(zone.color, 0.15)} />}
                {dragged && <Fill colour={withAlpha(PALETTE.gold, 0.3)} />}
                {inZoneDrag && <Fill colour={withAlpha(PALETTE.sky, 0.2)} />}
                {monitor && (
                  <div style={{ position: 'absolute', left: 2, top: 2, width: 16, height: 10, background: PALETTE.sky }} />
                )}
                {isSelectedCell(cell) && (
                  <div style={{ position: 'absolute', inset: 0, boxSizing: 'border-box', border: `2px solid ${PALETTE.gold}` }} />
                )}
              </div>
            );
          })}
          {layout.zones.map((z) => (
            <GridText key={z.id} x={(z.gridX + 1) * CELL} y={z.gridY * CELL - 2} size={7} colour={PALETTE.inkSoft}>
              {z.label.toUpperCase()}
            </GridText>
          ))}
          {gridFocused && (
            <div
              data-mapmaker-cursor={keyCell.join(',')}
              style={{
                position: 'absolute',
                left: keyCell[0] * CELL,
                top: keyCell[1] * CELL,
                width: CELL,
                height: CELL,
                boxSizing: 'border-box',
                border: `2px dashed ${PALETTE.ink}`,
                pointerEvents: 'none',
              }}
            />
          )}
          <GridText
            x={layout.punchQuisk.gridX * CELL + 2}
            y={(layout.punchQuisk.gridY + 1) * CELL + 2}
            size={5}
            colour={PALETTE.ink}
          >
            QUISK IN
          </GridText>
        </div>
      </div>

      {selectedDesk && (
        <Panel>
          <PanelTitle>{selectedDesk.id}</PanelTitle>
          <div>
            Position: ({selectedDesk.gridX}, {selectedDesk.gridY})
          </div>
          <label>
            Dept:{' '}
            <select
              value={selectedDesk.department}
              onChange={(e) => edit(setDeskDepartment(layout, selectedDesk.id, e.target.value))}
            >
              {!(MAPMAKER_DEPARTMENTS as readonly string[]).includes(selectedDesk.department) && (
                <option value={selectedDesk.department}>{selectedDesk.department}</option>
              )}
              {MAPMAKER_DEPARTMENTS.map((d) => (
                <option key={d} value={d}>
                  {d}
                </option>
              ))}
            </select>
          </label>
        </Panel>
      )}
      {selection?.kind === 'punch' && (
        <Panel>
          <PanelTitle>Punch Quisk</PanelTitle>
          <div>
            Position: ({layout.punchQuisk.gridX}, {layout.punchQuisk.gridY})
          </div>
        </Panel>
      )}
      {selectedZone && (
        <Panel>
          <PanelTitle>{selectedZone.label || 'Zone'}</PanelTitle>
          <MapButton
            onClick={() => {
              edit(removeZone(layout, selectedZone.id));
              setSelection(null);
            }}
            colour={PALETTE.brick}
          >
            Remove Zone
          </MapButton>
        </Panel>
      )}

      {saveState === 'error' && (
        <Notice>Failed to save layout. Please try again.</Notice>
      )}

      {dialog && (
        <Dialog label="New Zone" title="New Zone" width={280} onDismiss={() => setDialog(null)} shade={0.4} surface={PALETTE.cream} padding={16} gap={10}>
          <Field label="Label">
            <TextInput
              autoFocus
              placeholder="e.g. Marketing"
              value={dialog.label}
              onChange={(e) => {
                const label = e.target.value;
                setDialog((d) => d && { ...d, label });
              }}
            />
          </Field>
          <div>
            <span style={fieldLabel}>Colour</span>
            <div style={{ display: 'flex', gap: 6 }}>
              {ZONE_COLOUR_CHOICES.map((c) => (
                <Button
                  key={c.name}
                  variant="plain"
                  title={c.name}
                  aria-label={c.name}
                  onClick={() => setDialog((d) => d && { ...d, color: c.hex })}
                  style={{
                    width: 24,
                    height: 24,
                    padding: 0,
                    borderRadius: 0,
                    background: c.hex,
                    boxSizing: 'border-box',
                    border: dialog.color === c.hex ? `2px solid ${PALETTE.ink}` : `1px solid ${PALETTE.wood}`,
                  }}
                />
              ))}
            </div>
          </div>
          <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 8 }}>
            <MapButton onClick={() => setDialog(null)} colour={PALETTE.parchment} textColour={PALETTE.ink}>
              Cancel
            </MapButton>
            <MapButton
              disabled={dialog.label.trim() === ''}
              onClick={createZone}
              colour={PALETTE.forest}
              disabledColour={PALETTE.wood}
              style={dialog.label.trim() === '' ? { cursor: 'not-allowed' } : undefined}
            >
              Create
            </MapButton>
          </div>
        </Dialog>
      )}
    </div>
  );
}

function Fill({ colour }: { colour: string }) {
  return <div style={{ position: 'absolute', inset: 0, background: colour }} />;
}

function GridText({ x, y, size, colour, children }: { x: number; y: number; size: number; colour: string; children: string }) {
  return (
    <div
      style={{
        position: 'absolute',
        left: x,
        top: y,
        fontFamily: FONTS.display,
        fontSize: size,
        color: colour,
        pointerEvents: 'none',
        whiteSpace: 'nowrap',
      }}
    >
      {children}
    </div>
  );
}

function Panel({ children }: { children: ReactNode }) {
  return (
    <Card padding={8} style={{ ...STRIP, gap: 12, fontSize: 12 }}>
      {children}
    </Card>
  );
}

function PanelTitle({ children }: { children: ReactNode }) {
  return (
    <Heading level={3} size={9} style={{ fontWeight: 400, lineHeight: 'normal' }}>
      {children}
    </Heading>
  );
}

// The editor's buttons are set small in the display face, each with the wood edge.
function MapButton({ style, ...rest }: ButtonProps) {
  return (
    <Button
      style={{ fontFamily: FONTS.display, fontSize: 8, fontWeight: 400, padding: '6px 10px', border: `1px solid ${PALETTE.wood}`, ...style }}
      {...rest}
    />
  );
}
