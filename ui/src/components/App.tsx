// The root view. Screens mount here as they are built; until then it renders nothing.
export function App() {
  return null;
}
