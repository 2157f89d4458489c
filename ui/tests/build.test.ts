// Without the build, the tests that drive the real till say that they need it, instead of a bare spawn ENOENT.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, describe, expect, it, vi } from "vitest";

const NEEDS_THE_BUILD = /pos-harness is missing, and the tests that drive the real till need the build: run `bash scripts\/test\.sh`.*POS_BUILD_DIR/;

describe("a build folder without the program", () => {
  const empty = mkdtempSync(join(tmpdir(), "pos-no-build-"));
  afterEach(() => {
    vi.unstubAllEnvs();
    vi.resetModules();
  });
  afterAll(() => rmSync(empty, { recursive: true, force: true }));

  async function withoutBuild() {
    vi.resetModules();
    vi.stubEnv("POS_BUILD_DIR", empty);
    vi.stubEnv("POS_UI_DIST", undefined);
    return { harness: await import("./harness"), till: await import("./desktop/till"), server: await import("./browser/server") };
  }

  it("stops pos-harness from starting with a word on the build", async () => {
    const { harness } = await withoutBuild();
    const box = harness.sandbox();
    try {
      expect(() => harness.startHarness(box.env, box.env.LOCALAPPDATA!)).toThrow(NEEDS_THE_BUILD);
    } finally {
      box.remove();
    }
  });

  it("stops the desktop bed's till from starting with the same word", async () => {
    const { harness, till } = await withoutBuild();
    const box = harness.sandbox();
    try {
      expect(() => new till.Till(box.env)).toThrow(/src\/testbed\/quillabrook-caisse is missing, .*POS_BUILD_DIR/);
    } finally {
      box.remove();
    }
  });

  it("stops the browser bed's server without the built front end", async () => {
    const { server } = await withoutBuild();
    await expect(server.startServer()).rejects.toThrow(/ui\/dist\/index\.html is missing, .*POS_BUILD_DIR/);
  });
});
