import { describe, expect, it } from "vitest";
import { displayOnMonitors } from "./HardwareWizard";

describe("the customer display's monitor in the wizard", () => {
  it.each([
    ["the second of two by default", { enabled: false, screenIndex: 1 }, 2, { enabled: false, screenIndex: 1 }],
    ["a listed choice as it was", { enabled: true, screenIndex: 0 }, 3, { enabled: true, screenIndex: 0 }],
    ["the only monitor, the display off", { enabled: true, screenIndex: 1 }, 1, { enabled: false, screenIndex: 0 }],
    ["the only monitor when chosen", { enabled: true, screenIndex: 0 }, 1, { enabled: true, screenIndex: 0 }],
    ["a monitor no longer there: the second", { enabled: true, screenIndex: 3 }, 2, { enabled: true, screenIndex: 1 }],
    ["an index that names none: the second", { enabled: true, screenIndex: -1 }, 2, { enabled: true, screenIndex: 1 }],
    ["nothing known without a list", { enabled: true, screenIndex: 4 }, 0, { enabled: true, screenIndex: 4 }],
  ])("%s", (_, display, monitors, shown) => {
    expect(displayOnMonitors(display, monitors)).toEqual(shown);
  });
});
