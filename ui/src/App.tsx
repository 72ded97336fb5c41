// The window's frame. Until the screens arrive it shows only its loading state.
export function App() {
  return (
    <div class="app">
      <h1>Ostrel × Vantora</h1>
      <p class="muted">Загрузка…</p>
    </div>
  );
}
