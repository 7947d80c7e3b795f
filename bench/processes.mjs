// Process-tree helpers of the benchmarks: a program's descendants (its web and network
// processes) and their proportional set sizes, read from /proc.
import fs from 'node:fs';

export function descendants(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) {
    try {
      const children = fs.readFileSync(`/proc/${all[i]}/task/${all[i]}/children`, 'utf8');
      for (const c of children.trim().split(/\s+/).filter(Boolean)) all.push(Number(c));
    } catch {}
  }
  return all;
}

// One process's PSS in KiB; 0 once it has gone.
export function pssOf(pid) {
  try {
    return Number(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m)[1]);
  } catch {
    return 0;
  }
}

// The whole tree's PSS in KiB.
export function pssKiB(pid) {
  return descendants(pid).reduce((sum, p) => sum + pssOf(p), 0);
}
