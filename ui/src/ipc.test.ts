import { afterEach, describe, expect, it, vi } from 'vitest';
import { invoke, listen } from './ipc';

// Stands in for the shell's "pos" handler: records each message and answers with the given reply.
function fakeShell(reply: (message: unknown) => Promise<unknown>) {
  const postMessage = vi.fn(reply);
  globalThis.webkit = { messageHandlers: { pos: { postMessage } } };
  return postMessage;
}

afterEach(() => {
  globalThis.webkit = undefined;
});

describe('invoke', () => {
  it('sends the command name and its arguments', async () => {
    const post = fakeShell(async () => '{"ok":null}');
    await invoke('save_cart', { cart: { id: 'c1' } });
    await invoke('sync_now');
    expect(post.mock.calls).toEqual([[{ cmd: 'save_cart', args: { cart: { id: 'c1' } } }], [{ cmd: 'sync_now', args: {} }]]);
  });

  it.each([
    ['an object', '{"ok":{"version":"0.1.2","name":"Quillabrook Zozeze"}}', { version: '0.1.2', name: 'Quillabrook Zozeze' }],
    ['nothing', '{"ok":null}', null],
    ['false', '{"ok":false}', false],
    ['zero', '{"ok":0}', 0],
    ['a list', '{"ok":["HDMI-1"]}', ['HDMI-1']],
  ])('resolves with the result when it is %s', async (_, reply, expected) => {
    fakeShell(async () => reply);
    await expect(invoke('app_info')).resolves.toEqual(expected);
  });

  it.each([
    ['with a detail', '{"err":{"code":"CHAIN_HEAD_MOVED","detail":"attendu 4"}}', { code: 'CHAIN_HEAD_MOVED', detail: 'attendu 4' }],
    ['with a null detail', '{"err":{"code":"NOT_ENROLLED","detail":null}}', { code: 'NOT_ENROLLED', detail: null }],
    ['without a detail', '{"err":{"code":"NOT_ENROLLED"}}', { code: 'NOT_ENROLLED', detail: null }],
  ])('rejects with the command error %s', async (_, reply, expected) => {
    fakeShell(async () => reply);
    await expect(invoke('record_event')).rejects.toStrictEqual(expected);
  });

  it('rejects with the text of a shell refusal', async () => {
    fakeShell(async () => {
      throw new Error('commande inconnue: nope');
    });
    await expect(invoke('nope')).rejects.toBe('commande inconnue: nope');
  });

  it('rejects with a text when a message cannot be posted at all', async () => {
    fakeShell(() => {
      throw new TypeError('DataCloneError');
    });
    await expect(invoke('save_cart', { cart: () => 1 })).rejects.toBe('DataCloneError');
  });

  it.each([['not JSON', 'ok'], ['neither ok nor err', '{}'], ['an error without a code', '{"err":{}}'], ['not a text', { ok: 1 }]])(
    'never takes an unreadable reply (%s) for a success',
    async (_, reply) => {
      fakeShell(async () => reply);
      await expect(invoke('app_info')).rejects.toBe('réponse illisible du canal de commandes');
    },
  );

  it.each([
    ['no webkit object', undefined],
    ['no handlers', {}],
    ['no pos handler', { messageHandlers: {} }],
  ])('rejects outside the shell (%s)', async (_, webkit) => {
    globalThis.webkit = webkit;
    await expect(invoke('app_info')).rejects.toBe('canal de commandes indisponible');
  });
});

describe('listen', () => {
  const emit = (event: string, payload: unknown) => globalThis.__quillabrookEmit!(event, payload);

  it('delivers each payload to the handlers of that event only', () => {
    const sync: unknown[] = [];
    const display: unknown[] = [];
    const stopSync = listen('sync-status', (p) => sync.push(p));
    const stopDisplay = listen('customer-display', (p) => display.push(p));
    emit('sync-status', { state: 'idle' });
    emit('customer-display', null);
    emit('something-else', 1);
    stopSync();
    stopDisplay();
    expect(sync).toEqual([{ state: 'idle' }]);
    expect(display).toEqual([null]);
  });

  it('stops delivering after unlisten, one registration at a time', () => {
    const seen: unknown[] = [];
    const handler = (p: unknown) => seen.push(p);
    const first = listen('sync-status', handler);
    const second = listen('sync-status', handler);
    emit('sync-status', 1);
    first();
    first();
    emit('sync-status', 2);
    second();
    emit('sync-status', 3);
    expect(seen).toEqual([1, 1, 2]);
  });

  it('keeps dispatching when a handler throws or unlistens itself', () => {
    const seen: string[] = [];
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => {});
    const stopOnce: () => void = listen('sync-status', () => {
      seen.push('once');
      stopOnce();
    });
    const stopBroken = listen('sync-status', () => {
      throw new Error('boom');
    });
    const stopLast = listen('sync-status', () => seen.push('last'));
    emit('sync-status', null);
    emit('sync-status', null);
    stopBroken();
    stopLast();
    quiet.mockRestore();
    expect(seen).toEqual(['once', 'last', 'last']);
  });
});
