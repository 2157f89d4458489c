// The timing loop the benchmarks share: a few unmeasured runs, then each run timed alone.

/** The time below which p per cent of the sorted times lie. */
export function percentile(sorted: number[], p: number): number {
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))]!;
}

/** `runs` times of `read` in ms, sorted, after `warmUps` runs left untimed. */
export async function timings(runs: number, warmUps: number, read: () => Promise<unknown>): Promise<number[]> {
  for (let i = 0; i < warmUps; i++) await read();
  const ms: number[] = [];
  for (let i = 0; i < runs; i++) {
    const start = performance.now();
    await read();
    ms.push(performance.now() - start);
  }
  return ms.sort((a, b) => a - b);
}
