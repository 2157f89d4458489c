// The till to try without a back office: the built front end served as the browser bed serves it, where it runs on
// its simulated back end with demonstration data, opened in a browser when there is a display. Ctrl-C stops it.
// scripts/try.sh builds the front end and starts this with POS_UI_DIST, and POS_TRY_PORT when a port is given.
import { spawn } from "node:child_process";
import { startServer } from "./server";

const server = await startServer(undefined, Number(process.env.POS_TRY_PORT ?? 0));
const url = `${server.url}/`;
console.log(`The till on its simulated back end, with demonstration data: ${url}`);
console.log(`${url}?sim-fresh starts it not enrolled. Ctrl-C stops it.`);

/** The first of the openers that starts; xdg-open hands the page to the desktop's browser. */
function open(openers: string[][]): void {
  const [first, ...rest] = openers;
  if (!first) return void console.log("No browser could be started: open the address in one.");
  const child = spawn(first[0]!, [...first.slice(1), url], { stdio: "ignore" });
  child.once("error", () => open(rest));
  child.once("exit", (code) => code !== 0 && code !== null && open(rest));
}
if (process.env.DISPLAY || process.env.WAYLAND_DISPLAY) open([["xdg-open"], ["chromium"]]);
else console.log("No display here: open the address in a browser.");

for (const signal of ["SIGINT", "SIGTERM"] as const)
  process.once(signal, () => void server.close().then(() => process.exit(0)));
