import { raise } from "./outcome";

const DATE_TIME =
  /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d+))?)?(?:([Zz])|([+-])(\d{2}):(\d{2}))$/;

/** An ISO 8601 date-time with a zone designator to epoch milliseconds. */
export function parseTimestamp(text: string): number {
  const m = DATE_TIME.exec(text);
  if (!m) raise("TIME_INVALID", { value: text });
  const [year, month, day, hour, minute, second] = [1, 2, 3, 4, 5, 6].map((i) => Number(m[i] ?? "0")) as [
    number, number, number, number, number, number,
  ];
  const millis = Number((m[7] ?? "").slice(0, 3).padEnd(3, "0"));
  const offsetMinutes = m[9] ? (m[9] === "-" ? -1 : 1) * (Number(m[10]) * 60 + Number(m[11])) : 0;
  const base = Date.UTC(year, month - 1, day, hour, minute, second, millis);
  const check = new Date(base);
  const valid =
    check.getUTCFullYear() === year &&
    check.getUTCMonth() === month - 1 &&
    check.getUTCDate() === day &&
    hour < 24 &&
    minute < 60 &&
    second < 60 &&
    Number(m[10] ?? 0) < 24 &&
    Number(m[11] ?? 0) < 60;
  if (!valid) raise("TIME_INVALID", { value: text });
  return base - offsetMinutes * 60_000;
}

const DAY_END = /^([01]\d|2[0-3]):([0-5]\d)$/;

/** Calendar parts of an instant in a time zone, read from formatToParts (never from a locale's text). */
export function zonedDateParts(timestamp: number, timeZone: string): { year: number; month: number; day: number } {
  const parts = new Intl.DateTimeFormat("en-US-u-nu-latn-ca-gregory", {
    timeZone,
    year: "numeric",
    month: "numeric",
    day: "numeric",
  }).formatToParts(timestamp);
  const part = (type: string) => Number(parts.find((p) => p.type === type)?.value);
  return { year: part("year"), month: part("month"), day: part("day") };
}

/** The business day of an instant: a sale before the day end belongs to the previous day. */
export function businessDate(timestamp: number, dayEnd: string, timeZone = "Africa/Algiers"): string {
  const m = DAY_END.exec(dayEnd);
  if (!m) raise("TIME_INVALID", { value: dayEnd });
  if (!Number.isFinite(timestamp)) raise("TIME_INVALID", { value: String(timestamp) });
  const shifted = timestamp - (Number(m[1]) * 60 + Number(m[2])) * 60_000;
  const { year, month, day } = zonedDateParts(shifted, timeZone);
  return `${String(year).padStart(4, "0")}-${String(month).padStart(2, "0")}-${String(day).padStart(2, "0")}`;
}
