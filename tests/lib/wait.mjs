// Helpers shared by every Node test suite (browser and end to end): the repository's root and
// real-time waits. No dependencies, so any suite can import it.
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
// Screenshots and other files a person looks at after a run.
export const ARTIFACTS = path.join(REPO, 'tests', 'artifacts');

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Polls `probe` on real time until it returns a truthy value, which it returns.
export async function waitFor(probe, { timeout = 20000, interval = 50, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(interval);
  }
}

// Lets in-flight fetches and promise chains settle, for checks that something did not happen.
export function settle(ms = 300) {
  return sleep(ms);
}
