export function App() {
  return (
    <main className="flex h-screen items-center justify-center">
      <h1 className="text-2xl font-semibold">Trelvik</h1>
    </main>
  );
}
