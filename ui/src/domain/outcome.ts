/** A failure a screen can show: an upper snake case code and the values its message needs. */
export interface DomainError {
  code: string;
  params?: Record<string, unknown>;
}

export type Outcome<T> = { ok: true; value: T } | { ok: false; error: DomainError };

export class DomainException extends Error {
  readonly error: DomainError;

  constructor(code: string, params?: Record<string, unknown>) {
    super(code);
    this.name = "DomainException";
    this.error = params === undefined ? { code } : { code, params };
  }
}

export function ok<T>(value: T): Outcome<T> {
  return { ok: true, value };
}

export function fail<T = never>(code: string, params?: Record<string, unknown>): Outcome<T> {
  return { ok: false, error: params === undefined ? { code } : { code, params } };
}

export function raise(code: string, params?: Record<string, unknown>): never {
  throw new DomainException(code, params);
}

/** Runs `fn`, turning a raised DomainException into a failed outcome; other errors pass through. */
export function guarded<T>(fn: () => T): Outcome<T> {
  try {
    return ok(fn());
  } catch (e) {
    if (e instanceof DomainException) return { ok: false, error: e.error };
    throw e;
  }
}
