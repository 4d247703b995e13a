export function OfficeMapmaker() {
  return null;
}
