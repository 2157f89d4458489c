// Every kind of fact the builders make, recorded through the till's own journal on the real program (pos-harness,
// enrolled with the fake back office): the front end's tables, columns and payloads and the journal's checks
// cannot drift apart unseen.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { ENROLMENT_CODE, sandbox, startFakeServer, startHarness, type FakeServer, type Harness } from "../../tests/harness";
import { cashier, SAMPLES } from "../domain/fact-samples.fixture";
import { createDesktopBackend, queryRows } from "./desktop";
import { recordFactByUser } from "./journal";
import type { Backend } from "./types";

describe("facts recorded through the till's journal", () => {
  const box = sandbox();
  let server: FakeServer;
  let harness: Harness;
  let backend: Backend;

  beforeAll(async () => {
    server = await startFakeServer(box.dir);
    harness = startHarness(box.env, box.env.LOCALAPPDATA!, server);
    harness.install();
    backend = createDesktopBackend();
    await backend.enroll(ENROLMENT_CODE, "Caisse des faits");
  });
  afterAll(async () => {
    await harness.stop();
    server.stop();
    globalThis.webkit = undefined;
    box.remove();
  });

  it.each(SAMPLES)("%s", async (_name, build) => {
    const { fact, recorded } = await recordFactByUser(backend, cashier, build);
    expect(recorded.replayed).toBe(false);
    for (const { table, row } of fact.projections) {
      const stored = await queryRows.rows(table, { eq: { id: row.id as string } });
      expect(stored, `${table} ${String(row.id)}`).toHaveLength(1);
      expect(stored[0], table).toMatchObject({ event_id: recorded.event_id, event_seq: recorded.seq, user_id: cashier });
    }
  });

  it("holds them in one chain, one event each", async () => {
    expect((await backend.chainHead()).seq).toBe(SAMPLES.length);
  });
});
