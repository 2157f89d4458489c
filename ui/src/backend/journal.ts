// The one way the front end records a fact: the journal's append loop, and the draft each attempt sends.
import { FactBuildError, type EventDraft, type Fact, type Recorded } from "../domain/facts";
import { ids } from "./clock";
import { PosError } from "./errors";
import type { Backend } from "./types";

/**
 * Records one event against the journal's current head, building the draft afresh at each attempt: another write
 * that moved the head first ("CHAIN_HEAD_MOVED") makes it read the store and try again; any other failure stops.
 */
export async function appendEvent(
  backend: Backend,
  build: (headSeq: number) => EventDraft | Promise<EventDraft>,
  attempts = 3,
): Promise<Recorded> {
  let moved: unknown = new PosError("CHAIN_HEAD_MOVED");
  for (let attempt = 0; attempt < attempts; attempt++) {
    const head = await backend.chainHead();
    const draft = await build(head.seq);
    try {
      return await backend.recordEvent({ ...draft, expected_head_seq: head.seq });
    } catch (e) {
      if (!(e instanceof PosError && e.code === "CHAIN_HEAD_MOVED")) throw e;
      moved = e;
    }
  }
  throw moved;
}

export interface RecordedFact {
  fact: Fact;
  recorded: Recorded;
}

/**
 * Records a fact whose draft carries the signed-in user, or no user at all (a line void or a drawer opening with
 * nobody signed in). The builder runs afresh at each attempt, so a moved chain head rereads the store; the event id
 * is made once, so a retried record is recognised as a replay. `completesCartId` names the parked cart that the same
 * transaction deletes, as a sale does.
 */
export async function recordFactByUserOrNobody(
  backend: Backend,
  userId: string | null,
  builder: () => Fact | Promise<Fact>,
  completesCartId?: string,
): Promise<RecordedFact> {
  const eventId = ids.next();
  let last = null as Fact | null;
  const recorded = await appendEvent(backend, async () => {
    const built = await builder();
    last = built;
    return {
      event_id: eventId,
      type: built.type,
      schema_version: built.schemaVersion,
      user_id: userId,
      payload: built.payload,
      projections: built.projections,
      ...(completesCartId === undefined ? {} : { complete_cart_id: completesCartId }),
    };
  });
  if (last === null) throw new FactBuildError("PAYLOAD_INVALID", { detail: "aucun fait construit" });
  return { fact: last, recorded };
}

/** As `recordFactByUserOrNobody`, for the facts that need their user: without one, or without a back end, nothing is sent. */
export async function recordFactByUser(
  backend: Backend | null,
  userId: string | null,
  builder: () => Fact | Promise<Fact>,
  completesCartId?: string,
): Promise<RecordedFact> {
  if (!backend || !userId) throw new FactBuildError("REGISTER_NOT_ENROLLED");
  return recordFactByUserOrNobody(backend, userId, builder, completesCartId);
}
