import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { invoke, type CmdError } from './ipc';
import './styles/app.css';

type AppInfo = { version: string };

function describe(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error && typeof error === 'object' && typeof (error as CmdError).code === 'string') return (error as CmdError).code;
  return String(error);
}

function App() {
  const [version, setVersion] = useState('…');
  useEffect(() => {
    invoke<AppInfo>('app_info').then(
      (info) => setVersion(info.version),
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
