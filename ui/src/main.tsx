import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { commands } from './shared/shell/bindings';
import './styles/app.css';

function describe(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error && typeof error === 'object' && typeof (error as { code?: unknown }).code === 'string')
    return (error as { code: string }).code;
  return String(error);
}

function App() {
  const [version, setVersion] = useState('…');
  useEffect(() => {
    commands.appInfo().then(
      (result) => setVersion(result.status === 'ok' ? result.data.version : describe(result.error)),
      (error: unknown) => setVersion(describe(error)),
    );
  }, []);
  return (
    <main>
      <h1>Quillabrook Zozeze</h1>
      <p>{version}</p>
    </main>
  );
}

render(<App />, document.getElementById('root')!);
