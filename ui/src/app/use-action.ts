import { useRef, useState } from "preact/hooks";
import { notifyError } from "./notices";

/** One action at a time on a screen: its buttons wait while it runs, and a failure shows its code's error notice. */
export function useAction(): { busy: boolean; run(action: () => Promise<void>): Promise<void> } {
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const run = async (action: () => Promise<void>) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    try {
      await action();
    } catch (e) {
      notifyError(e);
    } finally {
      running.current = false;
      setBusy(false);
    }
  };
  return { busy, run };
}
