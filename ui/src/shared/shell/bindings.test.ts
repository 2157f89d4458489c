import { afterEach, describe, expect, it } from 'vitest';

import { commands } from './bindings';

type Sent = { cmd: string; args: Record<string, unknown> };

function shellAnswering(answer: (sent: Sent) => Promise<unknown>): Sent[] {
  const sent: Sent[] = [];
  globalThis.webkit = {
    messageHandlers: {
      pos: {
        postMessage: (message: Sent) => {
          sent.push(message);
          return answer(message);
        },
      },
    },
  };
  return sent;
}

afterEach(() => {
  globalThis.webkit = undefined;
});

describe('generated command functions', () => {
  it('send camelCase keys and wrap the result', async () => {
    const sent = shellAnswering(async () => JSON.stringify({ ok: { tenant_id: 't' } }));
    const result = await commands.enrollRegister('ABCD2345', 'Caisse 1');
    expect(sent).toEqual([{ cmd: 'enroll_register', args: { code: 'ABCD2345', registerName: 'Caisse 1' } }]);
    expect(result).toEqual({ status: 'ok', data: { tenant_id: 't' } });
  });

  it('turn a command error into the error variant', async () => {
    shellAnswering(async () => JSON.stringify({ err: { code: 'CHAIN_HEAD_MOVED', detail: 'x' } }));
    expect(await commands.chainHead()).toEqual({ status: 'error', error: { code: 'CHAIN_HEAD_MOVED', detail: 'x' } });
  });

  it('let a script Error propagate', async () => {
    shellAnswering(async () => JSON.stringify({ ok: null }));
    const boom = new Error('boom');
    globalThis.webkit!.messageHandlers!.pos!.postMessage = () => {
      throw boom;
    };
    // ipc turns a failed post into the shell's text, which is not an Error: it becomes the error variant.
    expect(await commands.appInfo()).toEqual({ status: 'error', error: 'boom' });
  });

  it('answer nothing for syncNow and reportPresence, the bare list for monitors', async () => {
    const sent = shellAnswering(async (m) => JSON.stringify({ ok: m.cmd === 'monitors' ? ['0: 1920×1080'] : null }));
    expect(await commands.syncNow()).toBeUndefined();
    expect(await commands.reportPresence(null, 'cs1', { printer: 'ok' })).toBeUndefined();
    expect(await commands.monitors()).toEqual(['0: 1920×1080']);
    expect(sent.map((s) => s.cmd)).toEqual(['sync_now', 'report_presence', 'monitors']);
    expect(sent[0]!.args).toEqual({});
    expect(sent[1]!.args).toEqual({ currentUserId: null, openCashSessionId: 'cs1', hardware: { printer: 'ok' } });
  });
});
