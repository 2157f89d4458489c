// Where the test beds keep the screenshots they take, for a person to look at after a run: one folder in the build.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { BUILD_DIR } from "./harness";

export const SCREENSHOT_DIR = join(BUILD_DIR, "screenshots");

/** The path of the PNG file kept under this name; its folder exists. */
export function screenshotPath(name: string): string {
  mkdirSync(SCREENSHOT_DIR, { recursive: true });
  return join(SCREENSHOT_DIR, `${name}.png`);
}
