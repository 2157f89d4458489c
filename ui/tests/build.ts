// Where the tests and benchmarks find the built program (POS_BUILD_DIR, else build/ beside the sources), and the
// word they give when it is not there: without it a missing program shows only as a bare spawn ENOENT.
import { existsSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
export const BUILD_DIR = resolve(process.env.POS_BUILD_DIR ?? join(ROOT, "build"));

/** What the build left at `relative` in the build folder; a clear error naming the build when it is missing. */
export function built(relative: string, buildDir = BUILD_DIR): string {
  const path = join(buildDir, relative);
  if (!existsSync(path)) throw new MissingBuild(path);
  return path;
}

export class MissingBuild extends Error {
  constructor(path: string) {
    super(
      `${path} is missing, and the tests that drive the real till need the build: run \`bash scripts/test.sh\` ` +
        "(it builds everything, then runs every test), or set POS_BUILD_DIR to a build folder.",
    );
    this.name = "MissingBuild";
  }
}
