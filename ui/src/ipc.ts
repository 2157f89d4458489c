// The page's end of the native shell's command channel. Commands go out through the WebKit script-message handler
// "pos", whose reply is a JSON text; events come in when the shell evaluates `window.__quillabrookEmit(name, payload)`.

/** A command's own failure, as the back end reports it. */
export type CmdError = { code: string; detail: string | null };

type CommandHandler = { postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<unknown> };

declare global {
  // Present only inside the native shell.
  var webkit: { messageHandlers?: { pos?: CommandHandler } } | undefined;
  var __quillabrookEmit: ((event: string, payload: unknown) => void) | undefined;
}

const UNAVAILABLE = 'canal de commandes indisponible';
const UNREADABLE_REPLY = 'réponse illisible du canal de commandes';

/**
 * Calls a back-end command. Resolves with its result (null when it returns nothing); rejects with a `CmdError` when
 * the command fails, or with a text when the shell itself refused the call or is not there.
 */
export async function invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const handler = globalThis.webkit?.messageHandlers?.pos;
  if (!handler) throw UNAVAILABLE;
  let reply: unknown;
  try {
    reply = await handler.postMessage({ cmd: name, args });
  } catch (e) {
    throw e instanceof Error ? e.message : String(e);
  }
  return readReply(reply) as T;
}

function readReply(reply: unknown): unknown {
  let parsed: unknown;
  try {
    parsed = typeof reply === 'string' ? JSON.parse(reply) : undefined;
  } catch {
    parsed = undefined;
  }
  if (parsed !== null && typeof parsed === 'object') {
    if ('ok' in parsed) return parsed.ok ?? null;
    if ('err' in parsed) {
      const err = parsed.err as { code?: unknown; detail?: unknown } | null;
      if (err && typeof err.code === 'string') {
        const cmdError: CmdError = { code: err.code, detail: typeof err.detail === 'string' ? err.detail : null };
        throw cmdError;
      }
    }
  }
  // A reply we cannot read must never pass for a success.
  throw UNREADABLE_REPLY;
}

type Listener = { handler: (payload: unknown) => void };
const listeners = new Map<string, Set<Listener>>();

/** Calls `handler` with every payload of `event` until the returned function is called. */
export function listen<T>(event: string, handler: (payload: T) => void): () => void {
  // Each call gets its own entry, so the same function listened twice is also unlistened one at a time.
  const entry: Listener = { handler: handler as (payload: unknown) => void };
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  set.add(entry);
  return () => {
    set.delete(entry);
    if (set.size === 0 && listeners.get(event) === set) listeners.delete(event);
  };
}

function emit(event: string, payload: unknown): void {
  const set = listeners.get(event);
  if (!set) return;
  // A copy, so that a handler may unlisten during the dispatch; one failing handler does not starve the others.
  for (const entry of [...set]) {
    try {
      entry.handler(payload);
    } catch (e) {
      console.error(`gestionnaire de l'événement ${event}`, e);
    }
  }
}

globalThis.__quillabrookEmit = emit;

/** The shell carries results in the command reply itself; it has no streaming channel objects. */
export type Channel<T> = { onmessage: (response: T) => void };

/** Windows are managed natively; the page sees only their labels. */
export type WebviewWindow = { label: string };
