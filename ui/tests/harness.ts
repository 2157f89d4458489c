// The real till without a window, for tests and benchmarks in Node: pos-harness (the till's set-up and command
// dispatcher) in a fresh data folder, reached through the same script bridge the shell gives the page, and the
// fake back office on loopback for enrolment.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { afterAll, beforeAll } from "vitest";
import { built, ROOT } from "./build";

export { BUILD_DIR, built, ROOT } from "./build";
export const ENROLMENT_CODE = "ABCD2345";

function lines(child: ChildProcess, onLine: (line: string) => void): void {
  createInterface({ input: child.stdout! }).on("line", onLine);
}

/** A fresh folder with the three variables every test of the program points into it. */
export function sandbox(): { dir: string; env: NodeJS.ProcessEnv; remove(): void } {
  const dir = mkdtempSync(join(tmpdir(), "pos-ui-"));
  const env = {
    ...process.env,
    LOCALAPPDATA: join(dir, "local"),
    XDG_CONFIG_HOME: join(dir, "config"),
    XDG_RUNTIME_DIR: join(dir, "runtime"),
  };
  return { dir, env, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

export interface FakeServer {
  url: string;
  caFile: string;
  /** One command of the server's control channel ({"op": …}) and its answer. */
  control(command: Record<string, unknown>): Promise<Record<string, unknown>>;
  stop(): void;
}

export async function startFakeServer(dir: string): Promise<FakeServer> {
  const caFile = join(dir, "ca.pem");
  const child = spawn("python3", [join(ROOT, "core/tests/fake_server/fake_server.py"), "--ca-out", caFile, "--code", ENROLMENT_CODE], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  // the first line is the port, then one answer per command, in order
  const answers: Array<(line: string) => void> = [];
  const port = await new Promise<string>((done, failed) => {
    lines(child, (line) => (answers.length ? answers.shift()!(line) : done(line)));
    child.once("exit", (code) => failed(new Error(`fake server exited with ${code}`)));
  });
  return {
    url: `https://127.0.0.1:${port.trim()}`,
    caFile,
    control: (command) =>
      new Promise((done) => {
        answers.push((line) => done(JSON.parse(line) as Record<string, unknown>));
        child.stdin!.write(`${JSON.stringify(command)}\n`);
      }),
    stop: () => child.stdin!.end(),
  };
}

export interface Harness {
  /** The harness's process, for the benchmarks that read its memory. */
  readonly pid: number;
  /** Answers one command as the shell's script bridge does: the reply text, or a rejection with the shell's text. */
  post(message: { cmd: string; args: Record<string, unknown> }): Promise<string>;
  /** Makes this harness the page's bridge (`window.webkit.messageHandlers.pos`). */
  install(): void;
  stop(): Promise<void>;
}

export function startHarness(env: NodeJS.ProcessEnv, dataDir: string, server?: FakeServer): Harness {
  const child = spawn(built("src/pos-harness"), [dataDir], {
    stdio: ["pipe", "pipe", "inherit"],
    env: { ...env, ...(server ? { POS_HARNESS_SERVER_URL: server.url, POS_HARNESS_CA_FILE: server.caFile } : {}) },
  });
  const waiting: Array<{ done: (text: string) => void; failed: (e: Error) => void }> = [];
  lines(child, (line) => {
    const parsed = JSON.parse(line) as { ok?: unknown; err?: unknown; event?: string };
    if (parsed.event !== undefined) {
      globalThis.__quillabrookEmit?.(parsed.event, null);
      return;
    }
    const next = waiting.shift();
    if (!next) return;
    // A refusal of the shell arrives as a bare text; the real bridge rejects with it.
    if (typeof parsed.err === "string") next.failed(new Error(parsed.err));
    else next.done(line);
  });
  const exited = new Promise<void>((done) => child.once("exit", () => done()));
  const harness: Harness = {
    pid: child.pid!,
    post(message) {
      return new Promise((done, failed) => {
        waiting.push({ done, failed });
        child.stdin!.write(`${JSON.stringify(message)}\n`);
      });
    },
    install() {
      globalThis.webkit = { messageHandlers: { pos: { postMessage: (m) => harness.post(m) } } };
    },
    async stop() {
      child.stdin!.end();
      await exited;
    },
  };
  return harness;
}

/**
 * For a suite that talks to the real till: a fresh pos-harness installed as the page's bridge before the suite and
 * stopped after it. `server` points it at a fake back office.
 */
export function harnessForSuite(server?: () => FakeServer) {
  const box = sandbox();
  let harness: Harness | null = null;
  beforeAll(() => {
    harness = startHarness(box.env, box.env.LOCALAPPDATA!, server?.());
    harness.install();
  });
  afterAll(async () => {
    await harness?.stop();
    globalThis.webkit = undefined;
    box.remove();
  });
  return box;
}
