// The root of the page: the brand bar above the main area. The flow's screens mount in
// the main area.
export function App() {
  return (
    <div class="app">
      <header class="topbar">
        <img class="brand-logo" src="/logo.svg" alt="" width={28} height={28} />
        <span class="brand-name">Lumbra</span>
      </header>
      <main class="main" />
    </div>
  );
}
