// The real till (its test build, with a driver socket) in a fresh data folder, under its own Xvfb or on a private X
// server with two monitors, its pages driven by evaluating scripts in its windows and by key events of the X
// server; the pages' console is kept for the tests to check.
import { execFile, execFileSync, spawn, type ChildProcess } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync } from "node:fs";
import { createConnection } from "node:net";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { BUILD_DIR, built, ENROLMENT_CODE, ROOT, startHarness, type FakeServer } from "../harness";

const PROGRAM = "src/testbed/quillabrook-caisse";
const TILL = join(BUILD_DIR, PROGRAM);
const DISPLAY_LINE = /^test-display (\S+) ?(\S*)$/;
const ANSWER = /^\{"(ok|err)":/;
// Tells the test which X display the till got, then becomes the till.
const announced = (till: string) => ["sh", "-c", 'echo "test-display $DISPLAY $XAUTHORITY"; exec "$0"', till];

/** The three folders every start of the program points into, made as the till expects them. */
export function makeFolders(env: NodeJS.ProcessEnv): void {
  for (const dir of ["LOCALAPPDATA", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"]) mkdirSync(env[dir]!, { recursive: true, mode: 0o700 });
}

/** Processes below `pid`, depth first. */
function descendants(pid: number): number[] {
  let children: number[] = [];
  try {
    children = readdirSync(`/proc/${pid}/task`).flatMap((task) =>
      readFileSync(`/proc/${pid}/task/${task}/children`, "utf8").split(" ").filter(Boolean).map(Number),
    );
  } catch {
    return [];
  }
  return children.flatMap((child) => [child, ...descendants(child)]);
}

export class Till {
  readonly console: string[] = [];
  private readonly child: ChildProcess;
  private readonly exited: Promise<void>;
  /** The X display the till runs on, for input sent as a keyboard would send it. */
  private readonly x: Promise<{ DISPLAY: string; XAUTHORITY?: string }>;
  /** Callers waiting for the answers of their command lines, in order. */
  private readonly answers: Array<(line: string) => void> = [];

  /** "xvfb": one screen of 1366×768; "two-monitors": 1920×1080 and, to its right, 1280×1024, with a window manager. */
  constructor(
    private readonly env: NodeJS.ProcessEnv,
    private readonly screens: "xvfb" | "two-monitors" = "xvfb",
  ) {
    makeFolders(env);
    const launch = announced(built(PROGRAM));
    const [command, args] =
      screens === "xvfb"
        ? ["xvfb-run", ["--auto-servernum", "--server-args=-screen 0 1366x768x24 -nolisten tcp", ...launch]]
        : ["bash", [join(ROOT, "src/tests/display/two_monitors.sh"), ...launch]];
    // the test build ends with its input: kept open while the till runs, closed at the latest when this process ends
    this.child = spawn(command, args, { env, stdio: ["pipe", "pipe", "pipe"], detached: true });
    let shown: (d: { DISPLAY: string; XAUTHORITY?: string }) => void;
    this.x = new Promise((done) => (shown = done));
    // the web view writes the page's console to one output or the other
    for (const output of [this.child.stdout!, this.child.stderr!])
      createInterface({ input: output }).on("line", (line) => {
        const display = DISPLAY_LINE.exec(line);
        if (display) shown(display[2] ? { DISPLAY: display[1]!, XAUTHORITY: display[2] } : { DISPLAY: display[1]! });
        else if (output === this.child.stdout && ANSWER.test(line) && this.answers.length) this.answers.shift()!(line);
        else this.console.push(line);
      });
    this.exited = new Promise((done) => this.child.once("exit", () => done()));
  }

  /** One command line on the till's input, as pos-harness takes them; its answer line. */
  call(cmd: string, args: Record<string, unknown> = {}): Promise<string> {
    return new Promise((done) => {
      this.answers.push(done);
      this.child.stdin!.write(`${JSON.stringify({ cmd, args })}\n`);
    });
  }

  /** The till's own process, below the X server's launcher. */
  programPid(): number | undefined {
    return descendants(this.child.pid ?? 0).find((p) => {
      try {
        return readFileSync(`/proc/${p}/cmdline`, "utf8").startsWith(TILL);
      } catch {
        return false;
      }
    });
  }

  /** Runs the body of an async function in a window's page ("main" unless told) and answers its result. */
  evaluate<T>(body: string, window = "main"): Promise<T> {
    return new Promise((done, failed) => {
      const socket = createConnection(join(this.env.XDG_RUNTIME_DIR!, "quillabrook-test-driver.sock"));
      let reply = "";
      const target = window === "main" ? "" : `@${window} `;
      socket.on("connect", () => socket.write(`${target}${body.replace(/\n/g, " ")}\n`));
      socket.on("data", (chunk) => (reply += chunk.toString()));
      socket.on("error", failed);
      socket.on("close", () => {
        try {
          const parsed = JSON.parse(reply) as { ok?: T; err?: string };
          if ("ok" in parsed) done(parsed.ok as T);
          else failed(new Error(parsed.err));
        } catch {
          failed(new Error(`no answer: ${reply}`));
        }
      });
    });
  }

  /** Evaluates until the answer satisfies `ready`, the till and its pages being slow to come up under load. */
  async waitFor<T>(body: string, ready: (value: T) => boolean, limitMs = 30_000, window = "main"): Promise<T> {
    const end = Date.now() + limitMs;
    let last: unknown;
    while (Date.now() < end) {
      try {
        const value = await this.evaluate<T>(body, window);
        if (ready(value)) return value;
        last = value;
      } catch (e) {
        last = e;
      }
      await new Promise((r) => setTimeout(r, 200));
    }
    throw new Error(`still waiting: ${JSON.stringify(last) ?? String(last)}`);
  }

  /** Runs xdotool on the till's display: key events as the X server delivers a keyboard's to the focused window. */
  xdotool(...args: string[]): Promise<void> {
    return this.onDisplay("xdotool", args);
  }

  private async onDisplay(program: string, args: string[]): Promise<void> {
    const env = { ...this.env, ...(await this.x) };
    await new Promise<void>((done, failed) => execFile(program, args, { env }, (error) => (error ? failed(error) : done())));
  }

  /** Gives the main window the keyboard focus (under Xvfb there is no window manager to do it). */
  focus(): Promise<void> {
    return this.xdotool("search", "--sync", "--name", "Quillabrook Zozeze", "windowfocus", "--sync");
  }

  /**
   * Types `text` (letters, digits, "-" and blanks) with `delayMs` between key presses, as a scanner (a few ms) or
   * a person (a hundred or more), then Enter when asked, in one run of xdotool so that Enter follows as closely.
   */
  type(text: string, delayMs: number, { enter = false } = {}): Promise<void> {
    const keysyms = [...text].map((ch) => (ch === "-" ? "minus" : ch === " " ? "space" : ch));
    return this.xdotool("key", "--delay", String(delayMs), ...keysyms, ...(enter ? ["Return"] : []));
  }

  /**
   * Scans `code` as a scanner would: its keys and Enter in one burst that the X server stamps within the same
   * moment (xdotool's pauses and waits between keys stretch past the scanner's interval on a loaded machine).
   * Answers once the page has taken it as a scan, whose Enter the decoder keeps from the page; fails otherwise.
   */
  async scan(code: string): Promise<void> {
    // keydowns that reach the page past the scanner's decoder; keyups all do. Heard on the document, so after the
    // decoder on the window, however often it has started listening again.
    await this.evaluate(
      "globalThis.__testKeys = []; if (!globalThis.__testKeysOn) { globalThis.__testKeysOn = true; for (const type of ['keydown', 'keyup']) document.addEventListener(type, (e) => globalThis.__testKeys.push([type, e.key, e.timeStamp]), { capture: true }); } return true;",
    );
    await this.onDisplay(built("src/x_key_burst"), [...code, "Return"]);
    const keys = await this.waitFor<Array<[string, string, number]>>("return globalThis.__testKeys;", (k) =>
      k.some(([type, key]) => type === "keyup" && key === "Enter"),
    );
    if (keys.some(([type, key]) => type === "keydown" && key === "Enter"))
      throw new Error(`the page took a scan for typing: ${JSON.stringify(keys)}`);
  }

  /** Presses named keys ("Return", "F12"). */
  key(...names: string[]): Promise<void> {
    return this.xdotool("key", ...names);
  }

  /** Console lines that report an error or a refused resource. */
  problems(): string[] {
    return this.console.filter((line) => /^CONSOLE/.test(line) && /ERROR|error|Refused/.test(line));
  }

  async stop(): Promise<void> {
    const pid = this.child.pid;
    if (!pid) return;
    // On two monitors the script takes its X server and window manager down itself once the till has ended.
    const till = this.screens === "two-monitors" ? this.programPid() : undefined;
    process.kill(till ?? -pid, "SIGTERM");
    await this.exited;
  }
}

/** The register enrolled against the fake back office in the box's folders, the way the enrolment screen does it. */
export async function enrolFolder(box: { env: NodeJS.ProcessEnv }, server: FakeServer): Promise<Record<string, string>> {
  makeFolders(box.env);
  const harness = startHarness(box.env, box.env.LOCALAPPDATA!, server);
  const answer = JSON.parse(await harness.post({ cmd: "enroll_register", args: { code: ENROLMENT_CODE, registerName: "Caisse 1" } })) as {
    ok?: Record<string, string>;
    err?: unknown;
  };
  await harness.stop();
  if (!answer.ok) throw new Error(`enrolment failed: ${JSON.stringify(answer.err)}`);
  return answer.ok;
}

/** A PIN hash as the back office makes it, by Debian's argon2 command rather than the till's own code. */
export function pinHash(pin: string): string {
  return execFileSync("argon2", ["sel-de-caisse", "-id", "-t", "1", "-k", "64", "-p", "1", "-e"], { input: pin }).toString().trim();
}
