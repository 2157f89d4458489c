import { createPortal } from "preact/compat";
import { errorNotice, useLanguage } from "./language";
import { appStore } from "./store";
import { useAppState } from "./use-app";

/** A failure's notice: its code's error text. */
export function notifyError(error: unknown): void {
  const notice = errorNotice(error);
  appStore.notify("error", notice.key, notice.params);
}

/** Short messages near the bottom of the screen, above any open dialog; a click dismisses one. */
export function Notices() {
  const { notices, noticePlaces } = useAppState();
  const { tSafe } = useLanguage();
  const place = noticePlaces.at(-1);
  const list = (
    <div class="notices">
      {notices.map((n) => (
        <button
          key={n.id}
          type="button"
          class={`notice notice-${n.tone}`}
          role={n.tone === "error" ? "alert" : "status"}
          onClick={() => appStore.dismiss(n.id)}
        >
          {tSafe(n.key, n.params)}
        </button>
      ))}
    </div>
  );
  return place ? createPortal(list, place) : list;
}
